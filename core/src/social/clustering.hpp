// Local clustering coefficients of the nodes of an undirected contact graph.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "social/contact_adjacency.hpp"

namespace korvane {

// 2T / (k (k - 1)) for node x of degree k >= 2, else 0.0. T adds, for every
// entry w of the list of x (repeats included), the entries that the part of
// that list above w shares with the part of w's own list above w: for a
// simple graph, the edges between neighbours of x, each counted once.
double local_clustering_coefficient(const ContactAdjacency& adj, std::uint64_t x);

// The coefficient of every node, computed in parallel on the current arena.
// For a simple graph (no self loop, no repeated edge) T is counted from the
// neighbours of higher rank (degree, then id) of each neighbour, which finds
// the same edges between neighbours with far less work around hubs; any
// other graph takes local_clustering_coefficient node by node. Either way the
// values are exactly those of local_clustering_coefficient.
std::vector<double> local_clustering_coefficients(const ContactAdjacency& adj);

// The same values, computed on the calling task alone.
std::vector<double> local_clustering_coefficients_serial(const ContactAdjacency& adj);

// Builds the adjacency (endpoints must be below node_count), then the above.
std::vector<double> local_clustering_coefficients(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                                                  std::span<const std::uint32_t> edge_to);

}  // namespace korvane
