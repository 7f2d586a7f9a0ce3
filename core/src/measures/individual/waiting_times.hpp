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
// finite. When there is no mask and every listed timestamp is finite the
// layout comes from `ends` alone and no per-group list is built; both ways give
// the same values. The grouping is validated.
PerUserValues waiting_times_indexed(std::span<const double> seconds, std::span<const std::uint64_t> indices,
                                    std::span<const std::uint64_t> ends, RowMask mask);

// The kept-row differences of one indexed group.
std::vector<double> user_waiting_times_indexed(std::span<const double> seconds,
                                               std::span<const std::uint64_t> positions, const RowFilter& filter);

}  // namespace korvane
