// Calendar days of epoch timestamps: the floor of the quotient, so that an
// instant before 1970-01-01 falls on a negative day (-1 ms is day -1) rather
// than being truncated toward day 0.
#pragma once

#include <cstdint>

namespace korvane {

inline constexpr std::int64_t kMillisecondsPerDay = 86'400'000;
inline constexpr std::int64_t kMicrosecondsPerDay = 86'400'000'000;

// value / divisor rounded toward negative infinity; divisor > 0.
constexpr std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    const std::int64_t q = value / divisor;
    return value % divisor < 0 ? q - 1 : q;
}

// The remainder that goes with floor_div: in [0, divisor).
constexpr std::int64_t floor_mod(std::int64_t value, std::int64_t divisor) {
    const std::int64_t r = value % divisor;
    return r < 0 ? r + divisor : r;
}

// The UTC day (days since 1970-01-01) of an instant counted in ticks of which
// `ticks_per_day` make one day.
constexpr std::int64_t epoch_day(std::int64_t ticks, std::int64_t ticks_per_day) {
    return floor_div(ticks, ticks_per_day);
}

}  // namespace korvane
