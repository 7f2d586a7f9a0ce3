// The last, dense part of a contraction: once the nodes left are few and
// richly linked, witness searches among them cost more than they save. The
// core is ordered by nested dissection instead and every node is eliminated
// in that order without a search: each pair of its higher neighbours gets an
// arc as heavy as the lightest path through lower nodes. Exact distances
// between all neighbours then tell which of those arcs no shortest path needs;
// those stay only as parts of other shortcuts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "road/ch/flat_adjacency.hpp"
#include "road/ch/hierarchy.hpp"
#include "utils/uninitialized.hpp"

namespace korvane::road::ch {

struct EliminatedCore {
    std::vector<std::uint32_t> order;  // the core's nodes, lowest rank first
    // For the i-th node of `order`: its arcs to higher nodes (forward) and
    // from them (backward), with heads as node ids, in CSR form.
    std::vector<std::uint64_t> fwd_first, bwd_first;
    UninitVector<UpArc> fwd_arcs, bwd_arcs;
    // The two arcs of each new shortcut, in path order; shortcut k has id
    // first_id + k.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shortcut_children;
};

// Eliminates the nodes `core` (ascending ids, all arcs of their lists in `out`
// and `in` between them) of a graph of `node_count` nodes; none when the
// arcs the elimination adds would not fit in memory (a core without small
// separators), and the witness searches go on. Throws SizeOverflow
// when the shortcuts cannot be numbered in 32 bits from first_id.
std::optional<EliminatedCore> eliminate_core(std::span<const std::uint32_t> core, const FlatAdjacency& out,
                                             const FlatAdjacency& in, std::uint32_t node_count,
                                             std::uint32_t first_id);

}  // namespace korvane::road::ch
