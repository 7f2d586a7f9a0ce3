// Cluster labels from dense H3 cells: per group, the cells holding at least
// min_samples points, joined when they touch, numbered by size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane::preprocessing {

// Root of dense index i, compressing the whole path onto it.
std::uint64_t union_find_root(std::vector<std::uint64_t>& parents, std::uint64_t i);

// Labels of one group's rows: the cluster number (0 for the largest cluster,
// ties to the one whose first point comes first) or -1 for a sparse cell.
std::vector<std::int32_t> user_h3_cluster_labels(std::span<const std::uint64_t> cells, std::uint64_t min_samples);

// Checks the columns (InvalidInput with the caller's messages), assigns cells
// and labels every group on the worker pool.
std::vector<std::int32_t> h3_cluster_labels(std::span<const double> latitudes, std::span<const double> longitudes,
                                            std::span<const std::uint64_t> group_ends, std::uint8_t resolution,
                                            std::uint64_t min_samples);

}  // namespace korvane::preprocessing
