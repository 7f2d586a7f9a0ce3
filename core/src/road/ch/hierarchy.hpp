// Contraction hierarchy of a directed graph with integer weights: prepared
// once, then read by any number of path calculators at the same time.
//
// Nodes are contracted in rounds of non-adjacent nodes, each below its
// neighbours by priority (edge difference, contracted neighbours, level; see
// contraction.cpp); a shortcut is left out only when a witness search finds a
// path at most as heavy that avoids the node, and a search stopped by its
// limit adds the shortcut, so surplus shortcuts may appear but no shortest
// path is lost. A large dense remainder is ordered by nested dissection and
// eliminated without searches (core_elimination.hpp), or, when that would
// cost too much, left to the queries' searches. A query is a bidirectional
// search over upward arcs whose meeting path is unpacked into the input edges.
// Nothing depends on hashing or on the number of threads that prepare it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "road/ch/distance_heap.hpp"
#include "utils/uninitialized.hpp"

namespace korvane::road::ch {

// An arc of the upward search graphs as the queries read it, toward a node of
// higher rank; its id is kept apart, read only to unpack a path.
struct SearchArc {
    std::uint32_t head;    // rank of the other end
    std::uint32_t weight;  // kHeavyArc when the weight needs more bits: Hierarchy::heavy_weight
};
constexpr std::uint32_t kHeavyArc = 0xffffffff;

struct ContractedGraph;  // as the preparation leaves it (contraction.hpp)

// Throws the SizeOverflow of a graph whose edges and shortcuts would need arc
// ids past 32 bits.
[[noreturn]] void refuse_arcs_past_32_bits();

// When a contraction hands the nodes it has left to the core elimination
// (core_elimination.hpp): once they keep at least `arcs_per_node` out-arcs each
// on average and are at least `min_nodes` and `share` of the nodes, or once
// they are at least `dense_min_nodes` with `dense_arcs_per_node` each. On a
// lattice without road classes half the nodes stay dense, and their witness
// searches would cost more than the elimination; on a road network the dense
// top is a small share, and its witness searches give far smaller search
// spaces than a dissection order. A small remainder as dense as a clique is
// eliminated whatever its share. The elimination is declined when its
// triangles would pass `work_per_arc` per arc of the core (a graph without
// small separators): the core is then left to the queries' searches.
struct CoreSwitch {
    double arcs_per_node = 4.5;
    std::uint32_t min_nodes = 16384;
    double share = 0.25;
    double dense_arcs_per_node = 32;
    std::uint32_t dense_min_nodes = 256;
    double work_per_arc = 20000;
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
    std::uint32_t ranked_node_count() const { return static_cast<std::uint32_t>(blocks_.size()); }
    // Rank of the first node of the core; the ranked node count when the
    // contraction searched to the end. An eliminated core's arcs all climb; a
    // searched one keeps all arcs among its nodes, which the queries search in
    // both directions.
    std::uint32_t core_begin() const { return core_begin_; }
    bool core_searched() const { return core_searched_; }

    // Upward arcs by rank: forward (rank -> higher) and backward (higher ->
    // rank). Both lists of a rank lie side by side, forward first, and every
    // arc has a position among all arcs: the list's first is at
    // arcs_begin(forward, rank).
    std::span<const SearchArc> forward_arcs(std::uint32_t rank) const { return arcs(true, rank); }
    std::span<const SearchArc> backward_arcs(std::uint32_t rank) const { return arcs(false, rank); }
    std::span<const SearchArc> arcs(bool forward, std::uint32_t rank) const {
        const Block& b = blocks_[rank];
        return {arcs_.data() + b.first + (forward ? 0 : b.forward), forward ? b.forward : b.backward};
    }
    std::uint64_t arcs_begin(bool forward, std::uint32_t rank) const {
        return blocks_[rank].first + (forward ? 0 : blocks_[rank].forward);
    }
    // Asks the cache for the place of a rank's lists, and for the lists
    // themselves, ahead of a search's use.
    void prefetch_block(std::uint32_t rank) const { __builtin_prefetch(&blocks_[rank]); }
    void prefetch_arcs(std::uint32_t rank) const { __builtin_prefetch(arcs_.data() + blocks_[rank].first); }
    // The id of the arc at `position`.
    std::uint32_t arc_id(std::uint64_t position) const { return arc_ids_[position]; }
    // The weight of the arc at `position`, which is marked kHeavyArc.
    std::uint64_t heavy_weight(std::uint64_t position) const;

    // Appends the input edges that arc `id` stands for, in path order.
    void unpack(std::uint32_t id, std::vector<std::uint32_t>& edges, std::vector<std::uint32_t>& stack) const;

private:
    void take_arcs(ContractedGraph& graph);

    std::uint64_t node_count_ = 0;
    std::uint64_t edge_count_ = 0;
    // Ids of the nodes with edges, ascending; rank_by_position_ gives their ranks.
    std::vector<std::uint64_t> ids_;
    std::vector<std::uint32_t> rank_by_position_;
    struct Block {
        std::uint64_t first;
        std::uint32_t forward, backward;  // arcs of each direction
    };
    std::vector<Block> blocks_;  // by rank
    UninitVector<SearchArc> arcs_;
    UninitVector<std::uint32_t> arc_ids_;
    UninitVector<std::pair<std::uint64_t, std::uint64_t>> heavy_;  // (position, weight), ascending
    // The two arcs of shortcut k, in path order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shortcut_children_;
    std::uint32_t core_begin_ = 0;
    bool core_searched_ = false;
};

// What a calculator's searches did, summed over its queries: nodes settled
// (below the core taken from a queue with their final distance, in it
// scanned in rank order), arcs relaxed, and arcs scanned for stalls.
struct SearchSpace {
    std::uint64_t settled = 0, relaxed = 0, stall_scanned = 0;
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

    const SearchSpace& search_space() const { return space_; }

private:
    struct Via {
        std::uint32_t parent;  // rank of the previous node
        std::uint32_t arc;     // position of the arc from the parent
    };
    // Both sides' labels of a node together: a search that settles a node
    // reads the other side's distance from the same cache line.
    struct alignas(32) Label {
        std::uint64_t dist[2];  // forward, backward
        Via via[2];
    };
    struct Side {
        int index;  // 0 forward, 1 backward
        std::vector<std::uint32_t> touched;
        DistanceHeap heap;
        bool forward() const { return index == 0; }
    };

    const Hierarchy* hierarchy_;
    std::vector<Label> labels_;
    Side forward_, backward_;
    // Core nodes with a label not yet scanned, one bit each from core_begin,
    // and the lowest and highest of them. Nodes below `queued_below_` join the
    // queues instead.
    std::vector<std::uint64_t> core_marks_;
    std::uint32_t core_lowest_, core_highest_;
    std::uint32_t queued_below_;
    std::vector<std::uint32_t> arcs_, stack_;
    SearchSpace space_;

    std::uint64_t& dist(const Side& side, std::uint32_t node) { return labels_[node].dist[side.index]; }
    void reach(Side& side, std::uint32_t node, std::uint64_t d, std::uint32_t parent, std::uint32_t arc);
    void relax(Side& side, std::uint32_t u, std::uint64_t d, std::uint64_t& best, std::optional<std::uint32_t>& top,
               bool meet_on_arcs);
    std::optional<std::uint32_t> meet(std::uint32_t s, std::uint32_t t, std::uint64_t& best);
    template <class Visit>
    void take_core_marks(Visit&& visit);
    void scan_eliminated_core(std::uint64_t& best, std::optional<std::uint32_t>& top);
    void search_core(std::uint64_t& best, std::optional<std::uint32_t>& top);
    void reset();
};

}  // namespace korvane::road::ch
