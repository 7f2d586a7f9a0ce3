#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "preprocessing/expand_trajectory.hpp"
#include "utils/checked.hpp"
#include "utils/memory_budget.hpp"

namespace korvane::preprocessing {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kHour = 3'600'000;
// The largest and smallest grid instants int64 holds.
constexpr std::int64_t kLastGrid = kMax / kSlotMs * kSlotMs;
constexpr std::int64_t kFirstGrid = -kLastGrid;

struct Rows {
    std::vector<std::int64_t> starts, ends;
    std::vector<std::uint32_t> locations;

    void add(std::int64_t s, std::int64_t e, std::uint32_t location = 0) {
        starts.push_back(s);
        ends.push_back(e);
        locations.push_back(location);
    }
    std::vector<std::uint64_t> in_order() const {
        std::vector<std::uint64_t> rows(starts.size());
        std::iota(rows.begin(), rows.end(), 0);
        return rows;
    }
    StayIntervals intervals() const { return {starts, ends}; }
};

struct BoundsCase {
    std::int64_t start, end;
    std::vector<ExpandedSlotRun> expected;
};

TEST(ExpandIntervals, BoundsRoundToTheGridIncludingNearTheInt64Limits) {
    const std::vector<BoundsCase> cases = {
        {600'000, 600'000, {{600'000, 1, 0}}},
        {600'001, 899'999, {}},
        {600'001, 900'000, {{900'000, 1, 0}}},
        {-100'000, 0, {{0, 1, 0}}},
        {-400'000, -1, {{-300'000, 1, 0}}},
        {900'000, 600'000, {}},
        {kMin, 900'000, {}},
        {0, kMin, {}},
        // The rounded start passes the largest instant: nothing, and no wrap.
        {kLastGrid + 1, kMax, {}},
        {kLastGrid - 5, kMax, {{kLastGrid, 1, 0}}},
        {kMin + 1, kFirstGrid + kSlotMs, {{kFirstGrid, 2, 0}}},
        {kMin + 1, kMax, {{kFirstGrid, static_cast<std::uint64_t>(kLastGrid / kSlotMs) * 2 + 1, 0}}},
    };
    for (const BoundsCase& c : cases) {
        Rows rows;
        rows.add(c.start, c.end);
        EXPECT_EQ(expand_intervals_to_5min_slots(rows.intervals(), rows.in_order()), c.expected)
            << c.start << " " << c.end;
    }
}

TEST(ExpandIntervals, EarlierRowsKeepTheirInstantsInListOrder) {
    Rows rows;
    rows.add(1'200'000, 2'100'000);  // 0: 4..7
    rows.add(0, 900'000);            // 1: 0..3, listed first below
    rows.add(300'000, 2'700'000);    // 2: fills 8..9 only
    rows.add(kMin, 3'000'000);       // 3: marker
    rows.add(-1, 3'600'000);         // 4: 10..12
    const std::vector<std::uint64_t> order = {1, 0, 2, 3, 4};
    const std::vector<ExpandedSlotRun> expected = {
        {0, 4, 1}, {1'200'000, 4, 0}, {2'400'000, 2, 2}, {3'000'000, 3, 4}};
    EXPECT_EQ(expand_intervals_to_5min_slots(rows.intervals(), order), expected);

    // Out of time order: a later row fills the holes between earlier ones.
    Rows holes;
    holes.add(0, 0);
    holes.add(1'500'000, 1'800'000);
    holes.add(-300'000, 2'100'000);
    const std::vector<ExpandedSlotRun> filled = {
        {0, 1, 0}, {1'500'000, 2, 1}, {-300'000, 1, 2}, {300'000, 4, 2}, {2'100'000, 1, 2}};
    EXPECT_EQ(expand_intervals_to_5min_slots(holes.intervals(), holes.in_order()), filled);
}

TEST(ExpandSlotsIndexed, MoreSlicesThanTheBudgetHoldsFailBeforeAllocating) {
    Rows rows;
    rows.add(0, std::int64_t{1} << 62);  // microseconds read as milliseconds, and then some
    const std::vector<std::uint64_t> indices = {0}, ends = {1};
    MemoryBudget budget;
    EXPECT_THROW(expand_5min_slots_indexed(rows.intervals(), {indices, ends}, budget), SizeOverflow);

    MemoryBudget small(24 * 10);
    Rows ten;
    ten.add(0, 9 * kSlotMs);
    EXPECT_EQ(expand_5min_slots_indexed(ten.intervals(), {indices, ends}, small).slot_start_ms.size(), 10u);
    EXPECT_THROW(expand_5min_slots_indexed(ten.intervals(), {indices, ends}, small), SizeOverflow);
}

std::vector<ImputedRun> impute(const Rows& rows, MemoryBudget& budget) {
    const std::vector<std::uint64_t> indices = rows.in_order(), ends = {indices.size()};
    return user_expand_5min_with_imputation(rows.intervals(), rows.locations, {indices, ends}, 0, budget);
}

std::uint64_t total_length(const std::vector<ImputedRun>& runs) {
    std::uint64_t total = 0;
    for (const ImputedRun& run : runs) total += run.run_length;
    return total;
}

TEST(ImputedRuns, RunsLongerThanUint32AreSplitWithExactSums) {
    constexpr std::uint64_t kMaxRun = std::numeric_limits<std::uint32_t>::max();
    MemoryBudget budget;
    Rows rows;
    rows.add(0, static_cast<std::int64_t>(kMaxRun + 1) * kSlotMs, 7);
    const std::vector<ImputedRun> expected = {
        {0, 7, 1}, {kSlotMs, 7, static_cast<std::uint32_t>(kMaxRun)},
        {static_cast<std::int64_t>(kMaxRun + 1) * kSlotMs, 7, 1}};
    EXPECT_EQ(impute(rows, budget), expected);

    Rows widest;
    widest.add(kMin + 1, kMax, 3);
    const std::vector<ImputedRun> runs = impute(widest, budget);
    EXPECT_EQ(total_length(runs), static_cast<std::uint64_t>(kLastGrid / kSlotMs) * 2 + 1);
    EXPECT_EQ(runs.front().run_start_ms, kFirstGrid);
    EXPECT_EQ(runs.back().run_start_ms + (static_cast<std::int64_t>(runs.back().run_length) - 1) * kSlotMs, kLastGrid);
}

TEST(ImputedRuns, GapsAreFilledByStretchesNotInstants) {
    MemoryBudget budget;
    // Anchors agree (A at night and at 10:00): a gap of hundreds of millions
    // of years is one stretch and extends the run.
    Rows agree;
    agree.add(kFirstGrid + 3 * kHour, kFirstGrid + 3 * kHour, 1);
    agree.add(2 * kHour, 2 * kHour, 1);
    agree.add(10 * kHour, 10 * kHour, 1);
    const std::vector<ImputedRun> runs = impute(agree, budget);
    EXPECT_EQ(runs[0], (ImputedRun{kFirstGrid + 3 * kHour, 1, 1}));
    // At least 60 slices a day (48 at night, 12 at 10:00) over the whole span,
    // in runs of the largest length.
    const std::uint64_t days = static_cast<std::uint64_t>(-(kFirstGrid / (24 * kHour)));
    EXPECT_GT(total_length(runs), 59 * days);
    EXPECT_LT(runs.size(), 100 * days / std::numeric_limits<std::uint32_t>::max() + 3);
    for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
        EXPECT_EQ(runs[i].run_length, std::numeric_limits<std::uint32_t>::max());
    }

    // Anchors differ: one run per stretch, so the same span is refused at once.
    Rows differ = agree;
    differ.locations = {1, 1, 2};
    EXPECT_THROW(impute(differ, budget), SizeOverflow);

    // A few days between differing anchors: a run per stretch. Runs: 02:00
    // (new), the night, 10:00 (new), the rest of 10:00, two nights and two
    // 10:00 hours, the last observation.
    Rows days3;
    days3.add(2 * kHour, 2 * kHour, 1);
    days3.add(10 * kHour, 10 * kHour, 2);
    days3.add(72 * kHour + 2 * kHour, 72 * kHour + 2 * kHour, 1);
    const std::vector<ImputedRun> three = impute(days3, budget);
    EXPECT_EQ(three.size(), 9u);
    EXPECT_EQ(total_length(three), 48u * 3 + 12u * 3 + 1u);
}

}  // namespace
}  // namespace korvane::preprocessing
