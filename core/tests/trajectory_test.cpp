/*
 * Checks trajectory kernels at their edges. times_up_to must count the leading times at or below a
 * query and never exceed the count of times, even on unordered or NaN data. interpolate_at_users
 * must reject an oversized query span and an exceeded memory budget before reading or allocating.
 * interpolate_trajectories must reject groupings whose bounds or positions no longer fit the
 * columns. The Hausdorff distance must not change with thread count. The Kalman constant-velocity
 * axis must return one point unchanged and follow exact measurements.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "failure_of.hpp"
#include "in_arena.hpp"
#include "trajectory/distance.hpp"
#include "trajectory/interpolate.hpp"
#include "trajectory/interpolate_at.hpp"
#include "trajectory/smooth.hpp"
#include "utils/checked.hpp"

namespace korvane::trajectory {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TimesUpTo, CountsLeadingTimesForOrderedTimes) {
    const std::vector<double> t{0.0, 1.0, 1.0, 2.0};
    EXPECT_EQ(times_up_to(t, -1.0), 0u);
    // Times 0, 1, 1 are at most 1, so the count is 3. A NaN query compares false with every time
    // and counts none.
    EXPECT_EQ(times_up_to(t, 1.0), 3u);
    EXPECT_EQ(times_up_to(t, 2.0), 4u);
    EXPECT_EQ(times_up_to(t, kNaN), 0u);
}

TEST(TimesUpTo, StaysWithinTheTimesWhateverTheyHold) {
    const std::vector<std::vector<double>> cases{
        {5.0, 1.0, 9.0, 0.0}, {kNaN, kNaN, kNaN}, {3.0, kNaN, 1.0, 7.0, kNaN}, {9.0, 8.0, 7.0, 6.0, 5.0}};
    for (const auto& t : cases) {
        // On unordered or NaN times, only the bound is asserted, not a count.
        for (double q : {-1e300, 0.0, 4.0, 6.5, 1e300, kNaN}) EXPECT_LE(times_up_to(t, q), t.size());
    }
}

TEST(InterpolateAtUsers, RefusesAnUnrepresentableRowCount) {
    const std::vector<std::uint64_t> ends(2, 0);
    const GroupedColumns columns{{}, {}, {}, ends, std::nullopt, std::nullopt};
    // A query span that claims 2^63 elements is never read: the size check comes first.
    const std::span<const double> huge(static_cast<const double*>(nullptr), std::size_t{1} << 63);
    MemoryBudget budget;
    EXPECT_THROW(interpolate_at_users(columns, huge, budget, InterpolateAtMethod::linear), SizeOverflow);
}

TEST(InterpolateAtUsers, RefusesRowsBeyondTheBudgetBeforeAllocating) {
    // Two users x 10 queries are 20 rows of 17 bytes: a budget one byte short
    // refuses them, one that holds them serves them.
    const std::vector<std::uint64_t> ends{0, 0};
    const GroupedColumns columns{{}, {}, {}, ends, std::nullopt, std::nullopt};
    const std::vector<double> queries(10, 0.0);
    MemoryBudget short_budget(20 * 17 - 1);
    EXPECT_THROW(interpolate_at_users(columns, queries, short_budget, InterpolateAtMethod::linear), SizeOverflow);
    MemoryBudget enough(20 * 17);
    // Each of the 2 users gets a row for each of the 10 queries, 20 in all, even though neither
    // user has any points.
    EXPECT_EQ(interpolate_at_users(columns, queries, enough, InterpolateAtMethod::linear).valid.size(), 20u);
}

TEST(MapUserTracks, AGroupingChangedAfterItsCheckIsRefusedNotFollowed) {
    // Groupings reach the kernels unchecked when the binding validated them in
    // caller memory that may change since: the tracks refuse the bound or
    // position that no longer fits (reading past the rows used to follow it).
    const std::vector<double> lat{1.0, 2.0, 3.0}, lng{4.0, 5.0, 6.0}, seconds{0.0, 60.0, 120.0};
    struct Case {
        std::vector<std::uint64_t> indices, ends;
        bool indexed;
        const char* message;
    };
    const Case cases[] = {
        {{2, 0, 1}, {1, 3}, true, nullptr},
        {{2, 0, 7}, {1, 3}, true, "index must be within coordinate array bounds"},
        {{2, 0, 1}, {2, 1}, true, "range ends changed while the call ran"},
        {{2, 0, 1}, {1, 9}, true, "range ends changed while the call ran"},
        {{}, {1, 3}, false, nullptr},
        {{}, {1, 4}, false, "range ends changed while the call ran"},
    };
    // The cases cover a position past the 3 rows, decreasing ends {2,1}, and ends of 9 or 4 beyond
    // the 3 rows. Each reports its own message instead of being read.
    for (const Case& c : cases) {
        GroupedColumns columns{lat, lng, seconds, c.ends, std::nullopt, std::nullopt};
        if (c.indexed) columns.sorted_indices = std::span<const std::uint64_t>(c.indices);
        const auto message = failure_of([&] { interpolate_trajectories(columns, InterpolationConfig{}); });
        EXPECT_EQ(message, c.message ? std::optional<std::string>(c.message) : std::nullopt);
    }
}

TEST(HausdorffDistance, SameForAnyThreadCount) {
    std::vector<double> a_lat(3001), a_lng(3001), b_lat(1777), b_lng(1777);
    for (std::size_t i = 0; i < a_lat.size(); ++i) a_lat[i] = std::sin(i * 0.37) * 10, a_lng[i] = std::cos(i * 0.11);
    for (std::size_t i = 0; i < b_lat.size(); ++i) b_lat[i] = std::cos(i * 0.29) * 10, b_lng[i] = std::sin(i * 0.7);
    a_lat[17] = kNaN;
    const TrajectoryPoints a{a_lat, a_lng}, b{b_lat, b_lng};
    const double one = in_arena(1, [&] { return hausdorff_distance_km(a, b); });
    const double many = in_arena(8, [&] { return hausdorff_distance_km(a, b); });
    // The comparison is exact, not approximate: 1 and 8 threads must produce the very same double.
    EXPECT_EQ(one, many);
    EXPECT_EQ(one, std::numeric_limits<double>::infinity());  // the NaN point has no nearest distance
}

TEST(KalmanAxis, OnePointAndExactMeasurements) {
    const std::vector<double> z{3.5}, t{0.0};
    // A single point is returned unchanged.
    EXPECT_EQ(kalman_cv_axis(z, t, 1.0, 1.0), z);
    const std::vector<double> zs{0.0, 1.0, 4.0, 9.0}, ts{0.0, 1.0, 2.0, 3.0};
    const auto out = kalman_cv_axis(zs, ts, 0.01, 0.0);
    // With the last parameter 0, the output matches the measurements 0, 1, 4, 9 to within 1e-9.
    for (std::size_t i = 0; i < zs.size(); ++i) EXPECT_NEAR(out[i], zs[i], 1e-9);
}

}  // namespace
}  // namespace korvane::trajectory
