/*
 * Checks that rows are ordered by (uid code, timestamp, row) and split into one contiguous range
 * per code present, always against a reference built with std::sort on tuples. Hand cases fix the
 * exact indices and ranges, the order in which bad input is reported, and the fact that empty
 * codes skip every check. The packed-key helpers are checked on their own: the planner's divisor,
 * null offset, minimum and row bits, and a pack, sort and unpack round trip. Random, already
 * ordered and reversed inputs then run in one-thread and eight-thread TBB arenas, and both must
 * give the reference's bytes.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "grouping/time_ordering.hpp"
#include "utils/errors.hpp"

namespace korvane {
namespace {

using Codes = std::vector<std::uint32_t>;
using Times = std::vector<std::int64_t>;
using Rows = UninitVector<std::uint64_t>;
// Short name for the null timestamp. The reference compares it as a plain integer, and the hand
// cases expect it before every other time in its group.
constexpr std::int64_t N = kNullTimestamp;

// The order by definition: (code, timestamp, row) with plain comparisons.
GroupedRows expected_order(const Codes& codes, const Times& t) {
    GroupedRows out;
    out.sorted_indices.resize(codes.size());
    std::iota(out.sorted_indices.begin(), out.sorted_indices.end(), 0);
    std::sort(out.sorted_indices.begin(), out.sorted_indices.end(), [&](std::uint64_t a, std::uint64_t b) {
        // Putting the row index last makes the order total, so rows with equal code and time stay
        // in ascending row order. The kernel must reproduce that tie order exactly.
        return std::tuple(codes[a], t[a], a) < std::tuple(codes[b], t[b], b);
    });
    // A range opens wherever the code differs from the previous sorted row, and each row then
    // extends the last range by one, so codes with no rows get no range. For example, sorted codes
    // 0,1,1,1 give {0,1} and {1,4}.
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const bool opens = i == 0 || codes[out.sorted_indices[i]] != codes[out.sorted_indices[i - 1]];
        if (opens) out.group_ranges.push_back({i, i});
        ++out.group_ranges.back().end;
    }
    return out;
}

// Returns what() of an InvalidInput, or an empty string when the call succeeds. Any other
// exception propagates to the test.
std::string message_of(const Codes& codes, const Times& t, std::uint64_t num_groups) {
    try {
        order_rows_by_group_and_time(codes, t, num_groups);
    } catch (const InvalidInput& e) {
        return e.what();
    }
    return "";
}

TEST(OrderRowsByGroupAndTime, SmallCases) {
    // Group 0 holds only row 1. Group 1 holds row 2 (the null), then row 3 (time 10), then row 0
    // (time 30).
    auto r = order_rows_by_group_and_time(Codes{1, 0, 1, 1}, Times{30, 5, N, 10}, 2);
    EXPECT_EQ(r.sorted_indices, (Rows{1, 2, 3, 0}));
    EXPECT_EQ(r.group_ranges, (std::vector<RowRange>{{0, 1}, {1, 4}}));

    // With num_groups 4, only codes 0 and 2 occur, so the unused codes 1 and 3 add no empty
    // ranges.
    r = order_rows_by_group_and_time(Codes{2, 0, 2}, Times{5, 7, 1}, 4);
    EXPECT_EQ(r.sorted_indices, (Rows{1, 2, 0}));
    EXPECT_EQ(r.group_ranges, (std::vector<RowRange>{{0, 1}, {1, 3}}));

    r = order_rows_by_group_and_time(Codes{0}, Times{42}, 1);
    EXPECT_EQ(r.sorted_indices, (Rows{0}));
    EXPECT_EQ(r.group_ranges, (std::vector<RowRange>{{0, 1}}));

    // A huge num_groups costs nothing: the tables follow the largest code present.
    r = order_rows_by_group_and_time(Codes{3, 3}, Times{2, 1}, ~std::uint64_t{0});
    EXPECT_EQ(r.sorted_indices, (Rows{1, 0}));
    EXPECT_EQ(r.group_ranges, (std::vector<RowRange>{{0, 2}}));
}

TEST(OrderRowsByGroupAndTime, EmptyCodesWinOverEveryCheck) {
    // With no codes, neither num_groups 0 nor three timestamps against zero codes raises an error.
    for (std::uint64_t g : {0, 1}) {
        const auto r = order_rows_by_group_and_time(Codes{}, Times{1, 2, 3}, g);
        EXPECT_TRUE(r.sorted_indices.empty());
        EXPECT_TRUE(r.group_ranges.empty());
    }
}

TEST(OrderRowsByGroupAndTime, MessagesInOrder) {
    // The checks run in this order: length, then zero groups, then code range. So the first call
    // reports the length even though num_groups is also 0, and code 2 fails only once num_groups
    // is nonzero.
    EXPECT_EQ(message_of({0, 1, 2}, {1, 2}, 0), "uid codes and timestamps must have the same length (got 3 and 2)");
    EXPECT_EQ(message_of({0, 1}, {1, 2}, 0), "num_groups must be greater than zero when uid codes are not empty");
    EXPECT_EQ(message_of({0, 2}, {1, 2}, 2), "uid code must be less than num_groups");
    EXPECT_EQ(message_of({0, 1}, {1, 2}, 2), "");
}

TEST(PlanPackedTimeKeys, DivisorChoice) {
    struct Case {
        Times t;
        bool packable;
        std::uint64_t divisor, null_offset;
        std::int64_t min;
    };
    const std::int64_t big = std::int64_t{1} << 62;
    // In these cases the divisor is the largest power of ten that divides every non-null time:
    // 7000 and -3000 give 1000, and -3000000000 with 5000000 gives 10^6. null_offset is 1 only
    // when a null is present beside real times. All-null input plans divisor 1, offset 0 and
    // minimum 0.
    const Case cases[] = {
        {{3000000000, 1000000000, 2000000000}, true, 1000000000, 0, 1000000000},
        {{-3000000000, N, 5000000}, true, 1000000, 1, -3000000000},
        {{7000, -3000}, true, 1000, 0, -3000},
        {{7, 3}, true, 1, 0, 3},
        {{N, N}, true, 1, 0, 0},
        {{-big, big}, false, 1, 0, 0},
        // The range fits whole, but not beside one row bit once a null needs room.
        {{0, (std::int64_t{1} << 62) - 1}, true, 1, 0, 0},
        {{0, std::numeric_limits<std::int64_t>::max(), N}, false, 1, 0, 0},
    };
    for (const auto& c : cases) {
        const auto plan = plan_packed_time_keys(c.t);
        EXPECT_EQ(plan.packable, c.packable);
        if (!c.packable) continue;
        EXPECT_EQ(plan.divisor, c.divisor);
        EXPECT_EQ(plan.null_offset, c.null_offset);
        EXPECT_EQ(plan.min_timestamp, c.min);
    }
    // The row bits hold row indices: one row needs none, and five rows (0..4) need three bits.
    EXPECT_EQ(plan_packed_time_keys(Times{5}).row_bits, 0u);
    EXPECT_EQ(plan_packed_time_keys(Times(5, 0)).row_bits, 3u);
    // One row leaves the whole word for the prefix.
    EXPECT_TRUE(plan_packed_time_keys(Times{N + 1}).packable);
}

TEST(PackedTimeKeys, RoundTrip) {
    const Times t{3000, N, 1000, 2000};
    const auto plan = plan_packed_time_keys(t);
    auto keys = build_packed_time_keys(t, plan);
    // Plan: divisor 1000, minimum 1000, null offset 1, two row bits. For example, time 3000 gives
    // (3000-1000)/1000+1 = 3, which is shifted left by 2 and combined with row 0. The null row
    // gets prefix 0.
    EXPECT_EQ(keys, (Rows{(3 << 2) | 0, (0 << 2) | 1, (1 << 2) | 2, (2 << 2) | 3}));
    std::sort(keys.begin(), keys.end());
    // Sorting the whole keys orders rows by time prefix and then by row. Unpacking keeps only the
    // low row bits, giving rows 1,2,3,0.
    unpack_row_indices(keys, plan.row_bits);
    EXPECT_EQ(keys, (Rows{1, 2, 3, 0}));
}

TEST(OrderRowsByTime, SingleGroup) {
    EXPECT_TRUE(order_rows_by_time(Times{}).empty());
    EXPECT_EQ(order_rows_by_time(Times{30, 5, N, 10}), (Rows{2, 1, 3, 0}));
    EXPECT_EQ(order_rows_by_time(Times{N, N, N}), (Rows{0, 1, 2}));
    const std::int64_t big = std::int64_t{1} << 62;
    // Times 2^63 apart span the same range the planner marks not packable above. The expected
    // order is still null, -big, then the two equal times in row order.
    EXPECT_EQ(order_rows_by_time(Times{big, -big, big, N}), (Rows{3, 1, 0, 2}));
}

TEST(GroupRowsByUidCode, StableCountingSort) {
    const auto r = group_rows_by_uid_code(Codes{2, 0, 2, 0}, 3);
    // The counting sort is stable: rows 1 and 3 (code 0) come before rows 0 and 2 (code 2), each
    // in row order. Code 1 gets no range.
    EXPECT_EQ(r.sorted_indices, (Rows{1, 3, 0, 2}));
    EXPECT_EQ(r.group_ranges, (std::vector<RowRange>{{0, 2}, {2, 4}}));
    EXPECT_TRUE(group_rows_by_uid_code(Codes{}, 0).sorted_indices.empty());
    EXPECT_THROW(group_rows_by_uid_code(Codes{0}, 0), InvalidInput);
    EXPECT_THROW(group_rows_by_uid_code(Codes{0, 3}, 3), InvalidInput);
}

enum class TimeKind { seconds_in_ns, millis, micros, small, full_range, all_null };

// Each kind draws times that are multiples of 10^9, 10^6 or 1000, small integers near zero, almost
// the whole int64 range (the smallest value excluded), or only nulls. Afterwards each time is
// independently replaced by N with probability null_share.
Times random_times(std::mt19937_64& rng, std::size_t n, TimeKind kind, double null_share) {
    Times t(n);
    std::uniform_int_distribution<std::int64_t> few(-50, 50), wide(std::numeric_limits<std::int64_t>::min() + 1,
                                                                  std::numeric_limits<std::int64_t>::max());
    std::bernoulli_distribution null(null_share);
    for (auto& v : t) {
        switch (kind) {
            case TimeKind::seconds_in_ns: v = few(rng) * 1000000000; break;
            case TimeKind::millis: v = 1700000000000 + few(rng) * 1000000; break;
            case TimeKind::micros: v = few(rng) * 1000 - 7000; break;
            case TimeKind::small: v = few(rng) + 3; break;
            case TimeKind::full_range: v = wide(rng); break;
            case TimeKind::all_null: v = N; break;
        }
        if (null(rng)) v = N;
    }
    return t;
}

TEST(OrderRowsByGroupAndTime, MatchesDefinitionForAnyThreadCount) {
    std::mt19937_64 rng(7);
    struct Shape {
        std::size_t n;
        std::uint32_t groups;
    };
    // The shapes run from one row up to 200000 rows and 5000 groups. Together with the time kinds,
    // they vary both the number of rows per group and how the times can be packed.
    const Shape shapes[] = {{1, 1}, {2, 2}, {100, 1}, {1000, 30}, {70000, 3}, {200000, 2}, {150000, 5000}};
    const TimeKind kinds[] = {TimeKind::seconds_in_ns, TimeKind::millis,     TimeKind::micros,
                              TimeKind::small,         TimeKind::full_range, TimeKind::all_null};
    tbb::task_arena one(1), eight(8);
    for (const auto& shape : shapes) {
        for (const TimeKind kind : kinds) {
            for (const double null_share : {0.0, 0.2}) {
                Codes codes(shape.n);
                // Codes are drawn at random, so some codes in 0..groups-1 may be absent and must
                // produce no range.
                std::uniform_int_distribution<std::uint32_t> code(0, shape.groups - 1);
                for (auto& c : codes) c = code(rng);
                const Times t = random_times(rng, shape.n, kind, null_share);
                const auto expected = expected_order(codes, t);
                const auto serial = one.execute([&] { return order_rows_by_group_and_time(codes, t, shape.groups); });
                const auto parallel =
                    eight.execute([&] { return order_rows_by_group_and_time(codes, t, shape.groups + 9); });
                ASSERT_EQ(serial.sorted_indices, expected.sorted_indices) << shape.n << " rows, kind " << int(kind);
                ASSERT_EQ(serial.group_ranges, expected.group_ranges);
                ASSERT_EQ(parallel.sorted_indices, expected.sorted_indices);
                ASSERT_EQ(parallel.group_ranges, expected.group_ranges);

                const Codes one_code(shape.n, 0);
                const auto single = eight.execute([&] { return order_rows_by_time(t); });
                // Ordering by time alone must equal the reference with every row given code 0.
                ASSERT_EQ(single, expected_order(one_code, t).sorted_indices);
            }
        }
    }
}

// Rows already in order, or exactly reversed, take a one-pass shortcut; it must
// give the sorted order's bytes, ties and nulls included, on any thread count
// and whether or not the stretches of ties cross the scan's chunks.
TEST(OrderRowsByGroupAndTime, OrderedAndReversedInput) {
    std::mt19937_64 rng(3);
    tbb::task_arena one(1), eight(8);
    for (const std::size_t n : {2u, 5u, 1000u, 70000u}) {
        for (const int tie_every : {0, 2, 50000}) {
            // Ascending (code, time) with nulls first in each group, then reversed.
            Codes codes(n);
            Times t(n);
            std::uint32_t code = 0;
            std::int64_t time = N;
            for (std::size_t i = 0; i < n; ++i) {
                // About one row in 97 starts a new code, and its time resets to N so every group
                // opens with a null. Otherwise the time rises by 1 to 3, unless a tie is drawn
                // (one in tie_every, never when tie_every is 0). The first time after a null is
                // always -5.
                if (rng() % 97 == 0) {
                    ++code;
                    time = N;
                } else if (!(tie_every > 0 && rng() % tie_every == 0) || time == N) {
                    time = time == N ? -5 : time + 1 + static_cast<std::int64_t>(rng() % 3);
                }
                codes[i] = code;
                t[i] = time;
            }
            // From row n/3 on, every row shares the last code and one time, so a single stretch of
            // ties fills whole scan chunks.
            if (tie_every == 50000) {  // one long stretch of ties: whole scan chunks of them
                std::fill(t.begin() + n / 3, t.end(), t[n / 3]);
                std::fill(codes.begin() + n / 3, codes.end(), code);
            }
            for (const bool reversed : {false, true}) {
                Codes c = codes;
                Times tt = t;
                // After reversing, equal keys sit in descending row order, yet the reference still
                // expects them in ascending row order.
                if (reversed) {
                    std::reverse(c.begin(), c.end());
                    std::reverse(tt.begin(), tt.end());
                }
                const auto expected = expected_order(c, tt);
                for (tbb::task_arena* arena : {&one, &eight}) {
                    const auto got = arena->execute([&] { return order_rows_by_group_and_time(c, tt, code + 1); });
                    ASSERT_EQ(got.sorted_indices, expected.sorted_indices) << n << " " << tie_every << " " << reversed;
                    ASSERT_EQ(got.group_ranges, expected.group_ranges);
                    const Codes same(n, 0);
                    ASSERT_EQ(arena->execute([&] { return order_rows_by_time(tt); }),
                              expected_order(same, tt).sorted_indices);
                }
                // code is the largest code present, so passing it as num_groups must fail the
                // code-range check.
                EXPECT_THROW(order_rows_by_group_and_time(c, tt, code), InvalidInput);
            }
        }
    }
}

}  // namespace
}  // namespace korvane
