// Contraction hierarchy of a directed graph with integer weights: prepared
// once, then read by any number of path calculators at the same time.
//
// Nodes are contracted in rounds of non-adjacent nodes, each below its
// neighbours by priority (edge difference, contracted neighbours, level; see
// contraction.cpp); a shortcut is left out only when a witness search finds a
// path at most as heavy that avoids the node, and a search stopped by its
// limit adds the shortcut, so surplus shortcuts may appear but no shortest
// path is lost. A large dense remainder is ordered by nested dissection and
// eliminated without searches (core_elimination.hpp). A query is a bidirectional search over upward arcs whose
// meeting path is unpacked into the input edges. Nothing depends on hashing or
// on the number of threads that prepare it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "road/ch/distance_heap.hpp"
#include "utils/uninitialized.hpp"

namespace korvane::road::ch {

// An arc of the upward search graphs: toward a node of higher rank.
struct UpArc {
    std::uint32_t head;  // rank of the other end
    std::uint32_t id;    // input edge index, or the shortcut's index + the edge count
    std::uint64_t weight;
};

// When a contraction hands the nodes it has left to the core elimination
// (core_elimination.hpp): once they are at least `min_nodes` and keep at least
// `arcs_per_node` out-arcs each on average. On road graphs the last nodes stay
// sparse and few; on a lattice without road classes they do not, and their
// witness searches would cost more than the elimination.
struct CoreSwitch {
    double arcs_per_node = 4.5;
    std::uint32_t min_nodes = 16384;
};

class Hierarchy {
public:
    Hierarchy() = default;

    // Prepares the hierarchy of the directed edges (tails[i], heads[i],
    // weights[i]), given in strictly increasing (tail, head) order, without
    // self-loops and with weights of at least 1; edge i of a path is this
    // index i. The node count is the largest endpoint plus one (0 without
    // edges). Memory grows with the edges, not with the largest node id.
    // Throws SizeOverflow when the arcs cannot be numbered in 32 bits.
    static Hierarchy prepare(std::span<const std::uint64_t> tails, std::span<const std::uint64_t> heads,
                             std::span<const std::uint64_t> weights, CoreSwitch core = {});

    std::uint64_t node_count() const { return node_count_; }
    // Number of shortcuts the preparation added.
    std::uint64_t shortcut_count() const { return shortcut_children_.size(); }

    // Rank of a node id, or none for an id without edges.
    std::optional<std::uint32_t> rank_of(std::uint64_t id) const;
    std::uint32_t ranked_node_count() const { return static_cast<std::uint32_t>(fwd_first_.size() - 1); }
    // Rank of the first node of the eliminated core; the ranked node count
    // when the contraction searched to the end.
    std::uint32_t core_begin() const { return core_begin_; }

    std::span<const UpArc> forward_arcs(std::uint32_t rank) const {
        return {fwd_arcs_.data() + fwd_first_[rank], fwd_arcs_.data() + fwd_first_[rank + 1]};
    }
    std::span<const UpArc> backward_arcs(std::uint32_t rank) const {
        return {bwd_arcs_.data() + bwd_first_[rank], bwd_arcs_.data() + bwd_first_[rank + 1]};
    }

    // Appends the input edges that arc `id` stands for, in path order.
    void unpack(std::uint32_t id, std::vector<std::uint32_t>& edges, std::vector<std::uint32_t>& stack) const;

private:
    std::uint64_t node_count_ = 0;
    std::uint64_t edge_count_ = 0;
    // Ids of the nodes with edges, ascending; rank_by_position_ gives their ranks.
    std::vector<std::uint64_t> ids_;
    std::vector<std::uint32_t> rank_by_position_;
    // Upward arcs by rank: forward (rank -> higher) and backward (higher -> rank).
    std::vector<std::uint64_t> fwd_first_{0}, bwd_first_{0};
    UninitVector<UpArc> fwd_arcs_, bwd_arcs_;
    // The two arcs of shortcut k, in path order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shortcut_children_;
    std::uint32_t core_begin_ = 0;
};

// Scratch state of shortest-path queries for one thread at a time; reset
// after each query through the list of nodes it touched.
class PathCalculator {
public:
    explicit PathCalculator(const Hierarchy& hierarchy);

    // The total weight of a shortest path from `source` to `target`, with the
    // indices of its input edges in path order in `edges`; none when the
    // target cannot be reached or an id is at or beyond the node count. A node
    // below the node count reaches itself with no edge.
    std::optional<std::uint64_t> shortest_path(std::uint64_t source, std::uint64_t target,
                                               std::vector<std::uint32_t>& edges);

private:
    struct Label {
        std::uint64_t dist;
        std::uint32_t parent;  // rank of the previous node
        std::uint32_t arc;     // arc id from the parent
    };
    struct Side {
        std::vector<Label> labels;
        std::vector<std::uint32_t> touched;
        DistanceHeap heap;
    };

    const Hierarchy* hierarchy_;
    Side forward_, backward_;
    std::vector<std::uint32_t> arcs_, stack_;

    std::optional<std::uint32_t> meet(std::uint32_t s, std::uint32_t t, std::uint64_t& best);
    void reset();
};

}  // namespace korvane::road::ch
