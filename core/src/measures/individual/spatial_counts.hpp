// Number of distinct locations (LocationKey) per user.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "measures/individual/groups.hpp"

namespace korvane {

// Indexed group: distinct keys among the rows the filter keeps.
std::uint64_t user_location_count_indexed(std::span<const double> lat, std::span<const double> lng,
                                          const CheckedPositions& positions, const RowFilter& filter);

// Rows [start, end), every row used (non-finite coordinates form keys).
std::uint64_t user_location_count_presorted(std::span<const double> lat, std::span<const double> lng,
                                            std::uint64_t start, std::uint64_t end);

std::vector<std::uint64_t> number_of_locations_indexed(std::span<const double> lat, std::span<const double> lng,
                                                       std::span<const std::uint64_t> indices,
                                                       std::span<const std::uint64_t> ends, RowMask mask);

// Checks the lengths and the ends first (throws InvalidInput).
std::vector<std::uint64_t> compute_number_of_locations_presorted(std::span<const double> lat,
                                                                 std::span<const double> lng,
                                                                 std::span<const std::uint64_t> ends);

}  // namespace korvane
