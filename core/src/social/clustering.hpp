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

// The coefficient of every node 0..node_count-1, computed in parallel.
// Endpoints must be below node_count.
std::vector<double> local_clustering_coefficients(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                                                  std::span<const std::uint32_t> edge_to);

// The same for an adjacency already built.
std::vector<double> local_clustering_coefficients(const ContactAdjacency& adj);

}  // namespace korvane
