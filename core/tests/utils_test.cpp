/*
 * Tests the numeric and text helpers through their results on fixed and generated inputs. The
 * helpers covered are the median, seconds-to-milliseconds rounding, consecutive haversine
 * distances, checked arithmetic, floor-based epoch days, the ordered parallel row fold and plain
 * decimal formatting. Where a helper rejects input, the tests check the exception type: Panic for
 * bad row ranges, InvalidInput for mismatched batch columns, and std::bad_alloc for overflow.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "in_arena.hpp"
#include "utils/checked.hpp"
#include "utils/days.hpp"
#include "utils/errors.hpp"
#include "utils/haversine.hpp"
#include "utils/median.hpp"
#include "utils/ordered_fold.hpp"
#include "utils/text.hpp"
#include "utils/time_units.hpp"

namespace korvane {
namespace {

// The median of a copy, compared bit for bit (any NaN matching any NaN).
void expect_median(std::vector<double> values, double expected) {
    const double got = median_f64(values);
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got));
    } else {
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is compared separately.
        EXPECT_EQ(std::signbit(got), std::signbit(expected));
        EXPECT_EQ(got, expected);
    }
}

TEST(Median, Cases) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // An empty input is expected to give NaN rather than throw.
    expect_median({}, nan);
    expect_median({5}, 5);
    expect_median({4, 1, 3, 2}, 2.5);
    expect_median({9, 1, 2}, 2);
    expect_median({2, 1}, 1.5);
    // An even count averages the two middle values, so opposite infinities give NaN.
    expect_median({-inf, inf}, nan);  // (-inf + inf) * 0.5
    expect_median({1, inf, inf}, inf);
    // NaN sorts above +inf (or, negative, below -inf) and is passed over by the maximum
    // below the middle.
    expect_median({nan, 1, 2}, 2);
    expect_median({nan, 1}, nan);
    expect_median({-nan, 1}, -inf);  // a negative NaN sorts first: nothing but NaN below the middle
    expect_median({-nan, -nan, 1, 3}, -inf);
    expect_median({-nan, 3, 1, 5}, 2);
    // (-0.0 + 0.0) * 0.5 is +0.0, which the sign check distinguishes from -0.0.
    expect_median({-0.0, 0.0}, 0.0);
    // With an odd count the middle element is returned unaveraged, so a -0.0 there keeps its sign.
    expect_median({0.0, -0.0, -0.0}, -0.0);
}

TEST(Median, MatchesSortingOnRandomData) {
    std::vector<double> values;
    std::uint64_t state = 7;
    for (int n = 1; n < 60; ++n) {
        values.clear();
        for (int i = 0; i < n; ++i) {
            // The values are 24-bit integers times 0.25, so every average of two of them is exact
            // and EXPECT_EQ can compare against the sorted reference without tolerance.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            values.push_back(static_cast<double>(state >> 40) * 0.25);
        }
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        // Odd n takes the middle element, even n the mean of the two middle ones; for n = 4 that
        // is (sorted[1] + sorted[2]) * 0.5.
        const double expected = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
        EXPECT_EQ(median_f64(values), expected);
    }
}

TEST(SecondsToMs, RoundsHalfAwayAndSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    // The expected values show halves rounded away from zero: 1.0005 s is 1000.5 ms, giving 1001,
    // and -1.0005 s gives -1001.
    EXPECT_EQ(seconds_to_ms_saturating(1.0005), 1001);
    EXPECT_EQ(seconds_to_ms_saturating(-1.0005), -1001);
    EXPECT_EQ(seconds_to_ms_saturating(0.0004), 0);
    EXPECT_EQ(seconds_to_ms_saturating(1700000000.123), 1700000000123);
    // NaN maps to 0, while infinities and out-of-range values clamp to the int64 limits.
    EXPECT_EQ(seconds_to_ms_saturating(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(seconds_to_ms_saturating(inf), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(seconds_to_ms_saturating(-inf), std::numeric_limits<std::int64_t>::min());
    // 9223372036854775.807 seconds is the int64 maximum 9223372036854775807 in milliseconds, so
    // this input sits at the edge of the range.
    EXPECT_EQ(seconds_to_ms_saturating(9223372036854775.807), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(seconds_to_ms_saturating(-9223372036854775.808), std::numeric_limits<std::int64_t>::min());
}

TEST(ConsecutiveDistances, LengthsAndOrder) {
    const std::vector<double> lat{0, 0, 1, 1, 2}, lon{0, 1, 1, 2, 2};
    // A range [begin, end) yields end - begin - 1 distances, so an empty range or a single row
    // gives none.
    EXPECT_TRUE(consecutive_distances_km(lat, lon, 2, 2).empty());
    EXPECT_TRUE(consecutive_distances_km(lat, lon, 2, 3).empty());
    // Rows 1 and 2 are (0, 1) and (1, 1), hence the single expected distance.
    const auto two = consecutive_distances_km(lat, lon, 1, 3);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0], haversine_km(0, 1, 1, 1));
    const auto all = consecutive_distances_km(lat, lon, 0, 5);
    ASSERT_EQ(all.size(), 4u);
    for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(all[j], haversine_km(lat[j], lon[j], lat[j + 1], lon[j + 1]));
}

TEST(ConsecutiveDistances, RangeOutsideColumnsIsPanic) {
    const std::vector<double> lat{0, 1}, lon{0, 1};
    // An end past the column length and a begin after the end both raise Panic.
    EXPECT_THROW(consecutive_distances_km(lat, lon, 0, 3), Panic);
    EXPECT_THROW(consecutive_distances_km(lat, lon, 2, 1), Panic);
    std::vector<double> out(3);
    // The range 0..2 yields one distance, so an output of length 3 is rejected.
    EXPECT_THROW(fill_consecutive_distances_km(lat, lon, 0, 2, out), Panic);
}

TEST(Haversine, MetresAreKilometresTimesThousand) {
    EXPECT_EQ(haversine_m(10, 20, 30, 40), haversine_km(10, 20, 30, 40) * 1000.0);
    EXPECT_TRUE(std::isnan(haversine_km(NAN, 0, 0, 0)));
    // Mismatched batch column lengths raise InvalidInput, not Panic.
    EXPECT_THROW(haversine_m_batch(std::vector<double>{1}, std::vector<double>{1}, std::vector<double>{1},
                                   std::vector<double>{}),
                 InvalidInput);
}

TEST(Checked, OverflowIsBadAlloc) {
    EXPECT_EQ(checked_mul<std::uint64_t>(1 << 20, 1 << 20), std::uint64_t{1} << 40);
    // 2^40 times 2^30 is 2^70, which does not fit in 64 bits.
    EXPECT_THROW(checked_mul<std::uint64_t>(std::uint64_t{1} << 40, std::uint64_t{1} << 30), std::bad_alloc);
    EXPECT_THROW(checked_add<std::uint32_t>(std::numeric_limits<std::uint32_t>::max(), 1u), std::bad_alloc);
}

TEST(EpochDay, FloorsTowardNegativeInfinity) {
    struct Case {
        std::int64_t ticks, per_day, day, remainder;
    };
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // C++ division truncates toward zero, so for negative ticks the expected day is one lower than
    // ticks / per_day and the remainder is shifted up by per_day. For example, -1 ms gives day -1
    // and remainder kMillisecondsPerDay - 1, and kMin is handled the same way.
    const Case cases[] = {
        {0, kMillisecondsPerDay, 0, 0},
        {-1, kMillisecondsPerDay, -1, kMillisecondsPerDay - 1},
        {kMillisecondsPerDay - 1, kMillisecondsPerDay, 0, kMillisecondsPerDay - 1},
        {-kMillisecondsPerDay, kMillisecondsPerDay, -1, 0},
        {kMicrosecondsPerDay, kMicrosecondsPerDay, 1, 0},
        {-kMicrosecondsPerDay - 1, kMicrosecondsPerDay, -2, kMicrosecondsPerDay - 1},
        {kMin, kMillisecondsPerDay, kMin / kMillisecondsPerDay - 1, kMin % kMillisecondsPerDay + kMillisecondsPerDay},
        {kMax, kMillisecondsPerDay, kMax / kMillisecondsPerDay, kMax % kMillisecondsPerDay},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(epoch_day(c.ticks, c.per_day), c.day) << c.ticks;
        EXPECT_EQ(floor_mod(c.ticks, c.per_day), c.remainder) << c.ticks;
    }
}

// A merge that is not commutative (concatenation) shows any range folded out
// of order or merged the wrong way round.
TEST(FoldRowRanges, KeepsRowOrderForAnySplit) {
    // Each range appends its row numbers in order, and the merge appends the later result to the
    // earlier one, so the output equals 0..n-1 only if ranges are folded and merged in row order.
    const auto fold_all = [](std::uint64_t n, std::uint64_t grain) {
        return fold_row_ranges<std::vector<std::uint64_t>>(
            n, grain,
            [](std::vector<std::uint64_t>& acc, std::uint64_t begin, std::uint64_t end) {
                for (std::uint64_t r = begin; r < end; ++r) acc.push_back(r);
            },
            [](std::vector<std::uint64_t>&& earlier, std::vector<std::uint64_t>&& later) {
                earlier.insert(earlier.end(), later.begin(), later.end());
                return std::move(earlier);
            });
    };
    // Zero rows are expected to give an empty result.
    EXPECT_TRUE(fold_all(0, 16).empty());
    for (const int threads : {1, 3, 8}) {
        // 100003 is not a multiple of 7 or 4096, so these grains leave a partial last range; grain
        // 0 is included to cover that value too.
        for (const std::uint64_t grain : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{4096}}) {
            // Each case runs under in_arena with the given thread count.
            const auto rows = in_arena(threads, [&] { return fold_all(100'003, grain); });
            ASSERT_EQ(rows.size(), 100'003u);
            for (std::uint64_t r = 0; r < rows.size(); ++r) ASSERT_EQ(rows[r], r) << threads << " " << grain;
        }
    }
}

}  // namespace
}  // namespace korvane

// The cases expect no exponent even for 1e21 and 1e-7, a kept sign on -0, and the spellings NaN,
// inf and -inf.
TEST(PlainDecimal, ShortestDigitsWithoutExponent) {
    const std::pair<double, const char*> cases[] = {
        {5.0, "5"},          {2.5, "2.5"},       {-0.0, "-0"},          {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"}, {-123.456, "-123.456"}, {0.1, "0.1"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(korvane::plain_decimal(value), text);
}
