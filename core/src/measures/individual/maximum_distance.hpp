// Maximum distance: the longest step in km between consecutive used rows (not
// the largest distance between any two rows). A NaN step is ignored; fewer than
// two used rows give NaN.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "measures/individual/groups.hpp"

namespace korvane {

std::vector<double> maximum_distance_indexed(std::span<const double> lat, std::span<const double> lng,
                                             std::span<const std::uint64_t> indices,
                                             std::span<const std::uint64_t> ends, RowMask mask);

// Checks the ends and then the lengths and ranges (throws InvalidInput).
std::vector<double> compute_maximum_distance_presorted(std::span<const double> lat, std::span<const double> lng,
                                                       std::span<const std::uint64_t> ends);

}  // namespace korvane
