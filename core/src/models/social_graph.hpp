// Social graphs over agents as compressed adjacency: node v's neighbours are
// neighbors[neighbor_starts[v] .. neighbor_starts[v + 1]), ascending, without
// duplicates or v itself; every edge is stored in both directions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane::models {

struct SocialGraphCsr {
    std::vector<std::uint64_t> neighbor_starts;  // n_nodes + 1 offsets
    std::vector<std::uint64_t> neighbors;
};

// The undirected simple graph of the first min(|srcs|, |dsts|) pairs: pairs
// with an id at or above n_nodes and self-loops are skipped, repeats and both
// directions of an edge count once. Two stable counting passes (by
// destination, then by source) leave every list sorted. MemoryError-kind
// errors when n_nodes + 1 offsets cannot be held.
SocialGraphCsr edges_to_csr(std::span<const std::uint64_t> srcs, std::span<const std::uint64_t> dsts,
                            std::uint64_t n_nodes);

// n_nodes points in the unit square from one generator seeded with `seed` (all
// x coordinates, then all y), i and j linked when radius^2 >= dx*dx + dy*dy.
// Pairs are found through a grid of cells at least `radius` wide, so only
// neighbouring cells are compared; the lists equal those of the all-pairs loop.
SocialGraphCsr random_geometric_graph(std::uint64_t n_nodes, std::uint64_t seed, double radius);

}  // namespace korvane::models
