// How the clustering of a contact graph builds up window by window, and the
// restriction of event graphs to the edges of the least significant class.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "social/event_graphs.hpp"

namespace korvane {

// Entry w is the mean local clustering coefficient over the nodes
// 0..node_count-1 of the union of windows 0..w (a simple graph: a pair held by
// several windows is one edge), summed in node order; all zeros when
// node_count is 0. Every node id must be below node_count. The coefficients of
// each window run in parallel on the current arena.
std::vector<double> cumulative_clustering_profile(std::uint64_t node_count, std::span<const WindowPairs> windows);

// The same values, bit for bit, computed on the calling task alone: for use
// inside tasks that already run in parallel.
std::vector<double> cumulative_clustering_profile_serial(std::uint64_t node_count,
                                                         std::span<const WindowPairs> windows);

// Per position of the first profile: the mean over the profiles and the
// population standard deviation (divisor R), each sum taken in profile order.
// Every profile must be at least as long as the first. Empty results when
// there are no profiles or the first is empty.
std::pair<std::vector<double>, std::vector<double>> mean_and_std_by_window(
    std::span<const std::vector<double>> profiles);

// A copy of the event graphs whose windows keep only the pairs that the
// classification (parallel columns, read up to the shortest) puts in class 3:
// neither weight nor overlap above its threshold.
EventGraphs restrict_to_class3_edges(const EventGraphs& graphs, std::span<const std::uint32_t> edge_from,
                                     std::span<const std::uint32_t> edge_to, std::span<const std::uint8_t> edge_class);

}  // namespace korvane
