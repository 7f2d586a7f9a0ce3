// The proleptic Gregorian calendar over day counts since 1970-01-01 (UTC):
// civil dates and weekdays, for the years -262,143 to 262,142.
#pragma once

#include <cstdint>
#include <optional>

#include "utils/days.hpp"

namespace korvane {

struct CivilDate {
    std::int64_t year = 1970;  // astronomical numbering: year 0 is 1 BC
    std::uint8_t month = 1;    // 1 to 12
    std::uint8_t day = 1;      // 1 to 31
    std::uint8_t weekday = 3;  // 0 = Monday to 6 = Sunday
};

inline constexpr std::int64_t kMinCivilYear = -262'143;
inline constexpr std::int64_t kMaxCivilYear = 262'142;

// The day count of a civil date (any year; months 1-12, days 1-31). Works in
// whole 400-year eras of 146,097 days, with the year starting on March 1 so
// that the leap day ends it.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t year_of_era = y - era * 400;  // [0, 399]
    const std::int64_t shifted_month = month > 2 ? month - 3 : month + 9;  // March = 0
    const std::int64_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;  // [0, 365]
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146'097 + day_of_era - 719'468;  // 719,468: days from 0000-03-01 to 1970-01-01
}

inline constexpr std::int64_t kMinCivilDay = days_from_civil(kMinCivilYear, 1, 1);
inline constexpr std::int64_t kMaxCivilDay = days_from_civil(kMaxCivilYear, 12, 31);

// Monday = 0; 1970-01-01 was a Thursday.
constexpr std::uint8_t weekday_from_days(std::int64_t days) {
    return static_cast<std::uint8_t>((floor_mod(days, 7) + 3) % 7);
}

// The civil date of a day count, or nothing outside the supported years.
constexpr std::optional<CivilDate> civil_from_days(std::int64_t days) {
    if (days < kMinCivilDay || days > kMaxCivilDay) return std::nullopt;
    const std::int64_t z = days + 719'468;
    const std::int64_t era = floor_div(z, 146'097);
    const std::int64_t day_of_era = z - era * 146'097;  // [0, 146096]
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;  // [0, 399]
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // March = 0
    const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    return CivilDate{year_of_era + era * 400 + (month <= 2 ? 1 : 0), static_cast<std::uint8_t>(month),
                     static_cast<std::uint8_t>(day), weekday_from_days(days)};
}

}  // namespace korvane
