/*
 * Checks the civil-calendar conversions against a naive calendar that steps one date at a time,
 * and against the exact ends of the supported range. expect_date checks a day count in both
 * directions: civil_from_days must give the stated date and weekday, and days_from_civil must map
 * that date back to the same count. Dates off the ends must come back as nullopt.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "utils/civil_calendar.hpp"

namespace korvane {
namespace {

// Gregorian rule, so 1900 is not a leap year and 2000 is. It also holds for negative years,
// because C++ % gives zero exactly when the year divides evenly.
bool leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Months are 1-based, so kDays is indexed with month - 1.
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

void expect_date(std::int64_t days, std::int64_t year, unsigned month, unsigned day, unsigned weekday) {
    const auto date = civil_from_days(days);
    ASSERT_TRUE(date.has_value()) << days;
    EXPECT_EQ(date->year, year) << days;
    EXPECT_EQ(date->month, month) << days;
    EXPECT_EQ(date->day, day) << days;
    EXPECT_EQ(date->weekday, weekday) << days;
    EXPECT_EQ(days_from_civil(year, month, day), days);
}

// Day by day from 1970-01-01, 800 years forward and back, against a naive
// calendar that steps one date at a time.
TEST(CivilCalendar, AgreesWithSteppingDateByDate) {
    std::int64_t year = 1970;
    unsigned month = 1, day = 1, weekday = 3;  // a Thursday
    // 800 * 366 days is more than 800 years of days, so the loop covers at least 800 full years.
    for (std::int64_t days = 0; days < 800 * 366; ++days) {
        expect_date(days, year, month, day, weekday);
        weekday = (weekday + 1) % 7;
        if (++day > days_in_month(year, month)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    }
    year = 1969, month = 12, day = 31, weekday = 2;
    // Starts at -1 because the forward loop already checked day 0.
    for (std::int64_t days = -1; days > -800 * 366; --days) {
        expect_date(days, year, month, day, weekday);
        // Adding 6 modulo 7 steps back one weekday without unsigned wrap-around at 0.
        weekday = (weekday + 6) % 7;
        if (--day == 0) {
            if (--month == 0) {
                month = 12;
                --year;
            }
            // Runs after the month and year have been stepped back, so the new month's length (29
            // for February of a leap year) is used.
            day = days_in_month(year, month);
        }
    }
}

TEST(CivilCalendar, RangeEndsAtTheSupportedYears) {
    // NumPy's datetime64 counts -262143-01-01 and 262142-12-31 the same way.
    EXPECT_EQ(kMinCivilDay, -96'465'292);
    EXPECT_EQ(kMaxCivilDay, 95'026'236);
    const auto first = civil_from_days(kMinCivilDay), last = civil_from_days(kMaxCivilDay);
    ASSERT_TRUE(first && last);
    EXPECT_EQ(first->year, kMinCivilYear);
    EXPECT_EQ(first->month * 100 + first->day, 101);
    EXPECT_EQ(last->year, kMaxCivilYear);
    EXPECT_EQ(last->month * 100 + last->day, 1231);
    // One day past each end and both int64 extremes must be refused, not overflow.
    for (const std::int64_t outside : {kMinCivilDay - 1, kMaxCivilDay + 1, std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_FALSE(civil_from_days(outside).has_value()) << outside;
    }
}

// A 400-year era holds 146,097 days, a whole number of weeks: shifting by eras
// keeps month, day and weekday, also at the far ends of the range.
TEST(CivilCalendar, ErasRepeat) {
    // The last start is 306 days below kMaxCivilDay minus one era, so days + 146'097 stays within
    // the range.
    for (const std::int64_t days : {kMinCivilDay, kMinCivilDay + 59, kMinCivilDay + 424, std::int64_t{-719'468},
                                    std::int64_t{11'016}, kMaxCivilDay - 146'097 - 306}) {
        const auto date = civil_from_days(days), later = civil_from_days(days + 146'097);
        ASSERT_TRUE(date && later) << days;
        EXPECT_EQ(later->year, date->year + 400);
        EXPECT_EQ(later->month, date->month);
        EXPECT_EQ(later->day, date->day);
        EXPECT_EQ(later->weekday, date->weekday);
        EXPECT_EQ(days_from_civil(date->year, date->month, date->day), days);
    }
}

}  // namespace
}  // namespace korvane
