// Conversions between the time units of the module's columns.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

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

}  // namespace korvane
