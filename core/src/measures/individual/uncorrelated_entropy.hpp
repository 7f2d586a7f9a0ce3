// Uncorrelated entropy: the Shannon entropy in bits of the visit frequencies of
// a user's distinct locations, optionally divided by its maximum log2(k).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "measures/individual/groups.hpp"

namespace korvane {

// Indexed group, rows kept by mask and finite coordinates. The terms are added
// in order of the locations' first appearance, so the bits never depend on
// hashing. 0.0 without kept rows or with one location.
double user_uncorrelated_entropy_indexed(std::span<const double> lat, std::span<const double> lng,
                                         const CheckedPositions& positions, const RowFilter& filter,
                                         bool normalize);

std::vector<double> uncorrelated_entropy_indexed(std::span<const double> lat, std::span<const double> lng,
                                                 std::span<const std::uint64_t> indices,
                                                 std::span<const std::uint64_t> ends, RowMask mask,
                                                 bool normalize);

}  // namespace korvane
