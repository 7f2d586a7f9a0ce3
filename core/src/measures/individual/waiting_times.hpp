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

// The same over epoch milliseconds, each converted by seconds_from_ms (the
// smallest int64 is NaN) as it is read: the values of the seconds form over a
// converted column.
PerUserValues waiting_times_presorted(std::span<const std::int64_t> millis, std::span<const std::uint64_t> ends);

// Indexed groups over epoch milliseconds, rows kept when the mask allows them
// and their time is not the smallest int64 (seconds_from_ms gives NaN). The
// gaps are the differences of those seconds. Checks the grouping against the
// rows (throws InvalidInput, the messages of validate_indexed_ranges).
PerUserValues waiting_times_indexed(std::span<const std::int64_t> millis, std::span<const std::uint64_t> indices,
                                    std::span<const std::uint64_t> ends, RowMask mask);

}  // namespace korvane
