// Waiting times: differences in seconds between consecutive usable timestamps
// of each user (later minus earlier; no sign test).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "measures/individual/groups.hpp"
#include "measures/individual/per_user_values.hpp"

namespace korvane {

// Presorted groups, every row used (NaN propagates). `ends` is validated.
PerUserValues waiting_times_presorted(std::span<const double> seconds, std::span<const std::uint64_t> ends);

// Indexed groups, rows kept when the mask allows them and their seconds are
// finite. The grouping is validated.
PerUserValues waiting_times_indexed(std::span<const double> seconds, std::span<const std::uint64_t> indices,
                                    std::span<const std::uint64_t> ends, RowMask mask);

}  // namespace korvane
