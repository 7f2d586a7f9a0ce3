// The local searches of a contraction: whether a path u -> v -> x through the
// node v being contracted has a witness, a path from u to x that avoids v and
// is at most as heavy.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "road/ch/distance_heap.hpp"
#include "road/ch/flat_adjacency.hpp"

namespace korvane::road::ch {

// Where a search gives up: after this many settled nodes, or once this many
// arcs have been scanned (the source's arcs always are). A search that gives
// up leaves the remaining paths without a witness, which costs a shortcut,
// never a distance.
struct SearchLimit {
    std::uint32_t settled;
    std::uint32_t scanned;
};

// One search per thread at a time. A search touches few nodes, so its labels
// live in a small open-addressing table that stays in the cache, whatever the
// size of the graph.
class WitnessSearch {
public:
    WitnessSearch();

    // Searches from the tail u of `in` (an arc u -> v) over the arcs of `out`
    // for witnesses of the paths u -> v -> x, one per arc of `outs` (v's
    // outgoing arcs). It never enters v, and enters a node z with order[z] > 0
    // only when order[z] < order[v]: nodes contracted together are numbered
    // from 1, and each one's witnesses may pass only through those numbered
    // before it, so no two of them rely on each other. It stops once every
    // path has a witness or no open path can get one within its weight.
    void run(const FlatAdjacency& out, std::span<const std::uint32_t> order, std::uint32_t v, const Arc& in,
             std::span<const Arc> outs, SearchLimit limit);

    // After run(): whether the path to x, the head of one of v's arcs, has a
    // witness; always for x = u, which needs no shortcut.
    bool witnessed(std::uint32_t x) const { return table_[find(x)].need == kWitnessed; }

private:
    static constexpr std::uint64_t kWitnessed = 0;  // no path weighs 0
    static constexpr std::uint32_t kEmpty = 0xffffffff;
    struct Label {
        std::uint32_t node = kEmpty;
        bool target = false;
        std::uint64_t dist = 0;  // best path found so far
        std::uint64_t need = 0;  // a target's weight through v, kWitnessed once a witness is found
    };
    std::vector<Label> table_;  // a power of two in size, at most half full
    std::uint32_t shift_;       // 32 - log2 of the table size
    std::vector<std::uint32_t> used_;
    std::vector<Arc> open_;
    DistanceHeap heap_;

    // The slot of a node in the table: its label, or the empty slot where it belongs.
    std::uint32_t find(std::uint32_t node) const {
        const auto mask = static_cast<std::uint32_t>(table_.size() - 1);
        std::uint32_t i = (node * 0x9e3779b1u) >> shift_;
        while (table_[i].node != node && table_[i].node != kEmpty) i = (i + 1) & mask;
        return i;
    }
    // The label of a node, made unreached when absent; may move every label.
    Label& label(std::uint32_t node);
};

}  // namespace korvane::road::ch
