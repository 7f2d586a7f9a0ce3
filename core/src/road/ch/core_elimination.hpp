// The last, dense part of a contraction: once the nodes left are few and
// richly linked, witness searches among them cost more than they save. The
// core is ordered by nested dissection instead and every node is eliminated
// in that order without a search: each pair of its higher neighbours gets an
// arc as heavy as the lightest path through lower nodes. Exact distances
// between all neighbours then tell which of those arcs no shortest path needs;
// those stay only as parts of other shortcuts.
#pragma once

#include <cstdint>
#include <span>

#include "road/ch/contraction.hpp"
#include "road/ch/flat_adjacency.hpp"

namespace korvane::road::ch {

// Eliminates the nodes `core` (ascending ids, all arcs of their lists in `out`
// and `in` between them) of a graph of `node_count` nodes and `edge_count`
// input edges, and adds them to `graph`: ranks from first_rank in elimination
// order, their kept arcs (heads as node ids) and the new shortcuts (ids after
// the edges and the shortcuts already there). False, with `graph` unchanged,
// when the arcs the elimination adds would not fit in memory or its triangles
// would pass `work_per_arc` per arc of the core (a core without small
// separators). Throws SizeOverflow when the shortcuts cannot be numbered in 32
// bits.
bool eliminate_core(std::span<const std::uint32_t> core, const FlatAdjacency& out, const FlatAdjacency& in,
                    std::uint32_t node_count, std::uint32_t edge_count, std::uint32_t first_rank, double work_per_arc,
                    ContractedGraph& graph);

}  // namespace korvane::road::ch
