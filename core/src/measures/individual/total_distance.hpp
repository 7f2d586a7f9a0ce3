// Total distance: the sum in km of the steps between consecutive used rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "measures/individual/groups.hpp"

namespace korvane {

// Rows [start, end) all used, summed in row order; 0.0 for fewer than two rows.
double user_total_distance_presorted(std::span<const double> lat, std::span<const double> lng, std::uint64_t start,
                                     std::uint64_t end);

// Indexed groups (validated grouping), rows kept by mask and finite
// coordinates; 0.0 with fewer than two kept rows.
std::vector<double> total_distance_indexed(std::span<const double> lat, std::span<const double> lng,
                                           std::span<const std::uint64_t> indices,
                                           std::span<const std::uint64_t> ends, RowMask mask);

// Checks the lengths and the ends first (throws InvalidInput).
std::vector<double> compute_total_distance_presorted(std::span<const double> lat, std::span<const double> lng,
                                                     std::span<const std::uint64_t> ends);

}  // namespace korvane
