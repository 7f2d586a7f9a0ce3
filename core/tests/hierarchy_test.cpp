/*
 * Checks grouping and hierarchy helpers against simpler references. for_each_value_run must report
 * the same runs as value_run_boundaries, and AscendingKeyMap must match std::map when keys arrive
 * mostly but not always in ascending order. build_trips must assemble trips from per-row columns,
 * letting later rows add triplegs to a user's earlier trips, and it must reject columns of unequal
 * length.
 */
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "grouping/run_boundaries.hpp"
#include "grouping/value_runs.hpp"
#include "hierarchy/missing.hpp"
#include "hierarchy/trips.hpp"
#include "utils/ascending_key_map.hpp"
#include "utils/errors.hpp"

namespace korvane {
namespace {

// Values drawn from 0..2 make runs short and frequent, and sizes 0 and 1 cover the empty and
// single-row cases.
TEST(ForEachValueRun, SameRunsAsTheParallelBoundaries) {
    std::mt19937_64 rng(4);
    for (std::size_t n : {0, 1, 2, 1000}) {
        std::vector<std::uint32_t> v(n);
        for (auto& x : v) x = static_cast<std::uint32_t>(rng() % 3);
        RunBoundaries walked;
        for_each_value_run(std::span<const std::uint32_t>(v), [&](std::size_t start, std::size_t end) {
            walked.starts.push_back(start);
            walked.ends.push_back(end);
        });
        const RunBoundaries expected = value_run_boundaries(std::span<const std::uint32_t>(v));
        EXPECT_EQ(walked.starts, expected.starts);
        EXPECT_EQ(walked.ends, expected.ends);
    }
}

TEST(AscendingKeyMap, AnyKeyOrderGivesTheMapOfATree) {
    std::mt19937_64 rng(5);
    using Key = std::pair<std::uint32_t, std::int64_t>;
    AscendingKeyMap<Key, int> ours;
    std::map<Key, int> tree;
    int made = 0;
    for (int i = 0; i < 3000; ++i) {
        // Mostly ascending, with jumps back to keys old and new.
        const Key key{static_cast<std::uint32_t>(i / 7 - (rng() % 5 == 0 ? rng() % 40 : 0)),
                      static_cast<std::int64_t>(rng() % 3) - 1};
        // The factory runs only for a new key, so made counts the distinct keys, while the
        // returned value is incremented on every call.
        ++ours.find_or_emplace(key, [&] { return ++made * 1000; });
        // The std::map mirror gives a new key the same factory value, so the two maps must hold
        // equal values.
        const auto [at, fresh] = tree.try_emplace(key, 0);
        if (fresh) at->second = made * 1000;
        ++at->second;
    }
    EXPECT_EQ(static_cast<std::size_t>(made), tree.size());
    EXPECT_EQ(ours.size(), tree.size());
    std::vector<std::pair<Key, int>> walked;
    ours.for_each([&](const Key& k, int v) { walked.emplace_back(k, v); });
    // for_each has to visit in ascending key order, the order in which std::map iterates.
    EXPECT_EQ(walked, (std::vector<std::pair<Key, int>>(tree.begin(), tree.end())));
}

TEST(BuildTrips, TriplegsJoiningOlderTripsLeaveInTripOrder) {
    // User 1's later runs add to trips of its first run after user 2's trip;
    // the last run's tripleg joins trip 1 keeping its origin (50, not 70).
    const std::vector<std::uint32_t> uid{1, 1, 1, 1, 2, 1, 1, 2, 1, 1};
    const std::vector<std::uint8_t> kind{1, 0, 1, 1, 1, 1, 0, 1, 0, 1};
    const std::vector<std::uint8_t> activity{0, 1, 0, 0, 0, 0, 1, 0, 1, 0};
    const std::vector<std::int64_t> staypoint{0, 50, 0, 0, 0, 0, 60, 0, 70, 0};
    const std::vector<std::int64_t> tripleg{10, 0, 11, 12, 20, 13, 0, 21, 0, 14};
    const std::vector<std::int64_t> time{0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    // The columns are uid, kind, activity, staypoint, tripleg, start and end; the same times serve
    // as both start and end.
    const TripTable t = build_trips({uid, kind, activity, staypoint, tripleg, time, time});
    EXPECT_EQ(t.trip_uids, (std::vector<std::uint32_t>{1, 1, 2}));
    EXPECT_EQ(t.origin_staypoint_ids, (std::vector<std::int64_t>{kMissingId, 50, kMissingId}));
    EXPECT_EQ(t.destination_staypoint_ids, (std::vector<std::int64_t>{50, kMissingId, kMissingId}));
    // Trip k owns trip_tripleg_ids[offsets[k]..offsets[k+1]]: trip 0 holds 10 and 13, trip 1 holds
    // 11, 12 and 14, and trip 2 holds 20 and 21.
    EXPECT_EQ(t.tripleg_offsets, (std::vector<std::uint64_t>{0, 2, 5, 7}));
    EXPECT_EQ(t.trip_tripleg_ids, (std::vector<std::int64_t>{10, 13, 11, 12, 14, 20, 21}));
    EXPECT_EQ(t.trip_started_at_us, (std::vector<std::int64_t>{0, 1, 3}));
    // A trip ends at its last tripleg, so trip 0, extended by tripleg 13 at time 4, finishes at 4.
    EXPECT_EQ(t.trip_finished_at_us, (std::vector<std::int64_t>{4, 8, 6}));
}

TEST(BuildTrips, UnequalLengthsAreInvalidInput) {
    const std::vector<std::uint32_t> uid{1, 1};
    const std::vector<std::uint8_t> bytes{1, 1};
    const std::vector<std::int64_t> two{0, 0}, one{0};
    // Every column has two rows except the last, which has one.
    EXPECT_THROW(build_trips({uid, bytes, bytes, two, two, two, one}), InvalidInput);
}

}  // namespace
}  // namespace korvane
