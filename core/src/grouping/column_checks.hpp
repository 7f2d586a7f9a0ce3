// Whether columns meet the preconditions of the presorted computations, which
// read every row without filtering. Each answers a bool; failing data is no error.
#pragma once

#include <cstdint>
#include <span>

namespace korvane {

// Every value is neither NaN nor infinite (an empty column passes).
bool all_finite(std::span<const double> values);

// t[i] >= t[i-1] over the whole column (signed; a null, stored as the smallest
// value, is earlier than everything).
bool timestamps_non_decreasing(std::span<const std::int64_t> timestamps);

// The last end does not exceed the column and the timestamps never decrease
// inside any run [ends[g-1], ends[g]). A run reaching past the column fails
// instead of being read.
bool timestamps_non_decreasing_within_ends(std::span<const std::int64_t> timestamps,
                                           std::span<const std::uint64_t> ends);

}  // namespace korvane
