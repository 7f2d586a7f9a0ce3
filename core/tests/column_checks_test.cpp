/*
 * Tests the column checks used by grouping: finiteness of doubles, timestamps that never decrease
 * over a whole column, and timestamps that never decrease within each run that a list of ends
 * marks out.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "grouping/column_checks.hpp"
#include "grouping/time_ordering.hpp"

namespace korvane {
namespace {

using Times = std::vector<std::int64_t>;
using Positions = std::vector<std::uint64_t>;

TEST(AllFinite, Values) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(all_finite(std::vector<double>{}));
    EXPECT_TRUE(all_finite(std::vector<double>{-0.0, 5e-324, std::numeric_limits<double>::max(), -1e308}));
    EXPECT_FALSE(all_finite(std::vector<double>{1.0, inf}));
    EXPECT_FALSE(all_finite(std::vector<double>{-inf}));
    // A NaN with its sign bit set is still not finite.
    EXPECT_FALSE(all_finite(std::vector<double>{-NAN}));
    std::vector<double> many(100000, 1.5);
    EXPECT_TRUE(all_finite(many));
    // A single NaN at the very last of 100,000 values must still be found.
    many[99999] = NAN;
    EXPECT_FALSE(all_finite(many));
}

TEST(TimestampsNonDecreasing, SequentialAndChunked) {
    EXPECT_TRUE(timestamps_non_decreasing(Times{}));
    EXPECT_TRUE(timestamps_non_decreasing(Times{4}));
    EXPECT_TRUE(timestamps_non_decreasing(Times{2, 2, 2}));
    // A null timestamp is accepted before later values but refused after them.
    EXPECT_TRUE(timestamps_non_decreasing(Times{kNullTimestamp, 1, 2}));
    EXPECT_FALSE(timestamps_non_decreasing(Times{1, kNullTimestamp}));
    Times rising(40000);
    for (std::size_t i = 0; i < rising.size(); ++i) rising[i] = static_cast<std::int64_t>(i);
    EXPECT_TRUE(timestamps_non_decreasing(rising));
    // A decrease exactly across the first chunk border.
    for (std::size_t border : {32767u, 32768u, 8192u, 39999u}) {
        Times t = rising;
        // Makes the value at border one less than the value before it, so the only decrease falls
        // exactly there.
        t[border] = t[border - 1] - 1;
        EXPECT_FALSE(timestamps_non_decreasing(t)) << border;
    }
}

TEST(TimestampsNonDecreasingWithinEnds, Runs) {
    const Times t{1, 2, 0, 1};
    struct Case {
        Positions ends;
        bool expected;
    };
    // Over {1, 2, 0, 1}: {2, 4} splits the data into runs that each rise, {4} and {3} include the
    // drop from 2 to 0, {5} ends past the column, and {1, 2, 2} contains an empty run.
    const Case cases[] = {
        {{2, 4}, true}, {{4}, false},   {{5}, false},     {{}, true},
        {{2, 2, 4}, true}, {{3}, false}, {{1, 2, 2}, true}, {{2}, true},
        // Decreasing ends whose earlier run reaches past the column: never read.
        {{9, 2}, false},
        {{std::numeric_limits<std::uint64_t>::max(), 2}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(timestamps_non_decreasing_within_ends(t, c.ends), c.expected);
}

}  // namespace
}  // namespace korvane
