// Conversions between the time units of the module's columns.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "utils/huge_pages.hpp"

namespace korvane {

// Seconds as epoch milliseconds: v * 1000 rounded to the nearest integer,
// halves away from zero, saturating at the int64 range; NaN gives 0. For
// seconds that came from whole milliseconds this gives those milliseconds back.
inline std::int64_t seconds_to_ms_saturating(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    if (std::isnan(ms)) return 0;
    // 2^63 is exact in double; every double below it converts without overflow.
    if (ms >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (ms < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

// Epoch milliseconds as float64 seconds; the smallest int64 (a missing time)
// becomes NaN. Every reader of a millisecond column that needs seconds takes
// them from here, so a gather that converts while it reads gives the same
// doubles as a converted column.
inline double seconds_from_ms(std::int64_t ms) {
    return ms == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<double>::quiet_NaN()
                                                          : static_cast<double>(ms) / 1000.0;
}

// seconds_from_ms of every row, a long column on the pool, into huge pages.
UninitHugeVector<double> seconds_from_ms(std::span<const std::int64_t> millis);

}  // namespace korvane
