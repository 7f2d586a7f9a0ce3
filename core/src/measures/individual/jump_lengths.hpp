// Jump lengths: great-circle distances in km between consecutive usable points
// of each user.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "measures/individual/groups.hpp"
#include "measures/individual/per_user_values.hpp"

namespace korvane {

// One trajectory: n - 1 jumps for n points (none for fewer than two),
// computed in parallel. lat and lng have equal length.
std::vector<double> compute_jump_lengths_km(std::span<const double> lat, std::span<const double> lng);

// Every group of an indexed grouping, rows filtered by the mask and by finite
// coordinates. Checks the lengths, the grouping and the mask first (throws
// InvalidInput). With KORVANE_PROFILE_JUMP_LENGTHS in the environment it
// writes three phase timings to standard error.
PerUserValues compute_jump_lengths_indexed(std::span<const double> lat, std::span<const double> lng,
                                           std::span<const std::uint64_t> indices,
                                           std::span<const std::uint64_t> ends, RowMask mask);

// Every group of presorted rows, every row used. Checks the ends and lengths
// first (throws InvalidInput).
PerUserValues compute_jump_lengths_presorted(std::span<const double> lat, std::span<const double> lng,
                                             std::span<const std::uint64_t> ends);

}  // namespace korvane
