// Social graphs over agents as compressed adjacency: node v's neighbours are
// neighbors[neighbor_starts[v] .. neighbor_starts[v + 1]), ascending, without
// duplicates or v itself; every edge is stored in both directions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "utils/memory_budget.hpp"

namespace korvane::models {

struct SocialGraphCsr {
    std::vector<std::uint64_t> neighbor_starts;  // n_nodes + 1 offsets
    std::vector<std::uint64_t> neighbors;
};

// Both builders charge their result to `budget` before allocating it, at
// result_bytes_per_entry bytes per offset and per neighbour: what an entry
// takes once the caller has converted it, its 8 bytes here included. Too
// large a graph is a MemoryError-kind error (SizeOverflow) before its lists
// are written.

// The undirected simple graph of the first min(|srcs|, |dsts|) pairs: pairs
// with an id at or above n_nodes and self-loops are skipped, repeats and both
// directions of an edge count once. Two stable counting passes (by
// destination, then by source) leave every list sorted.
SocialGraphCsr edges_to_csr(std::span<const std::uint64_t> srcs, std::span<const std::uint64_t> dsts,
                            std::uint64_t n_nodes, MemoryBudget& budget, std::uint64_t result_bytes_per_entry);

// n_nodes points in the unit square from one generator seeded with `seed` (all
// x coordinates, then all y), i and j linked when radius^2 >= dx*dx + dy*dy;
// the lists equal those of the all-pairs loop. A radius across the points'
// bounding box links every pair at once; otherwise a grid of cells (about
// as many cells visited per node as points tested) gives each node's
// candidates, whole cells within the radius counting without a test, and
// every list is counted and charged before any is written.
SocialGraphCsr random_geometric_graph(std::uint64_t n_nodes, std::uint64_t seed, double radius, MemoryBudget& budget,
                                      std::uint64_t result_bytes_per_entry);

}  // namespace korvane::models
