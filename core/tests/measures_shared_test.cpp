/*
 * Tests the shared helpers of the per-user measures: a total order on doubles, a map that iterates
 * in first-insertion order, bit-exact location keys, a row filter, per-user offset layouts and
 * map_groups. Several checks compare bit patterns, because these helpers tell apart values that ==
 * treats alike (-0.0 and 0.0) or never matches (NaN).
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "measures/individual/groups.hpp"
#include "measures/individual/location_key.hpp"
#include "measures/individual/per_user_values.hpp"
#include "utils/insertion_ordered_map.hpp"
#include "utils/total_order.hpp"

namespace korvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TotalOrder, OrdersEveryKindOfDouble) {
    const double ascending[] = {-kNaN, -kInf, -1e300, -1.0, -5e-324, -0.0, 0.0, 5e-324, 1.0, 1e300, kInf, kNaN};
    for (std::size_t i = 0; i < std::size(ascending); ++i) {
        for (std::size_t j = 0; j < std::size(ascending); ++j) {
            // Every pair is checked both ways, so less and compare must agree with list position,
            // with -0.0 strictly below 0.0 and -NaN below -inf.
            EXPECT_EQ(total_order_less(ascending[i], ascending[j]), i < j) << i << " " << j;
            EXPECT_EQ(total_order_compare(ascending[i], ascending[j]) == 0, i == j) << i << " " << j;
        }
    }
}

TEST(TotalOrder, DistinctNaNPayloadsAreDistinct) {
    const double a = std::bit_cast<double>(std::uint64_t{0x7ff8000000000001});
    const double b = std::bit_cast<double>(std::uint64_t{0x7ff8000000000002});
    EXPECT_TRUE(total_order_less(a, b));
    EXPECT_TRUE(total_order_less(kInf, a));
}

TEST(TotalOrder, SortedCopyKeepsTheBits) {
    const std::vector<double> ascending{-kNaN, -kInf, -1e300, -1.0, -5e-324, -0.0, 0.0, 5e-324, 1.0, 1e300, kInf, kNaN};
    const std::vector<double> shuffled{1.0, kNaN, -0.0, -kInf, 5e-324, 1e300, 0.0, -kNaN, kInf, -1.0, -5e-324, -1e300};
    // Comparing bit patterns rather than doubles catches a sort that swaps -0.0 with 0.0 or swaps
    // the two NaN signs.
    const std::vector<double> sorted = sorted_in_total_order(shuffled);
    ASSERT_EQ(sorted.size(), ascending.size());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(sorted[i]), std::bit_cast<std::uint64_t>(ascending[i])) << i;
}

TEST(InsertionOrderedMap, IteratesInFirstInsertionOrder) {
    InsertionOrderedMap<int, int> counts;
    // Repeated keys raise their count but keep their first place: 5 ends at 3, and 3 ends at 2.
    for (int key : {5, 3, 5, 9, 3, 5, 1}) ++counts[key];
    std::vector<std::pair<int, int>> seen(counts.begin(), counts.end());
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{5, 3}, {3, 2}, {9, 1}, {1, 1}}));
    // An existing key reports false; only the new key 7 grows size from 4 to 5.
    EXPECT_FALSE(counts.try_emplace(9).second);
    EXPECT_TRUE(counts.try_emplace(7).second);
    EXPECT_EQ(counts.size(), 5u);
}

TEST(LocationKey, IsTheExactBitPattern) {
    EXPECT_EQ(LocationKey::of(1.0, 2.0), LocationKey::of(1.0, 2.0));
    // Keys compare bits, so -0.0 and 0.0 differ and a NaN equals itself, unlike with double ==.
    EXPECT_NE(LocationKey::of(0.0, 2.0), LocationKey::of(-0.0, 2.0));
    EXPECT_EQ(LocationKey::of(kNaN, 2.0), LocationKey::of(kNaN, 2.0));
    EXPECT_NE(LocationKey::of(kNaN, 2.0), LocationKey::of(-kNaN, 2.0));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(LocationKey::of(-0.0, 3.5).lat()), std::bit_cast<std::uint64_t>(-0.0));
}

TEST(RowFilter, TestsMaskThenColumns) {
    const std::vector<double> lat{1, kNaN, 3, 4}, lng{1, 2, kInf, 4};
    const std::vector<std::uint8_t> mask{1, 1, 1, 0};
    const RowFilter with_mask(std::span<const std::uint8_t>(mask), {lat, lng});
    const RowFilter without_mask(std::nullopt, {lat, lng});
    const bool expected_masked[] = {true, false, false, false};
    const bool expected_unmasked[] = {true, false, false, true};
    // Row 1 fails on its NaN latitude and row 2 on its infinite longitude; row 3 is finite, so
    // only the mask rejects it.
    for (std::uint64_t r = 0; r < 4; ++r) {
        EXPECT_EQ(with_mask.usable(r), expected_masked[r]);
        EXPECT_EQ(without_mask.usable(r), expected_unmasked[r]);
    }
    EXPECT_TRUE(RowFilter(std::nullopt, {}).usable(1));
}

TEST(PerUserValues, FlattenKeepsGroupOrderAndOffsets) {
    std::vector<std::vector<double>> lists{{1, 2}, {}, {3}, {}};
    const PerUserValues out = flatten_per_user_lists(std::move(lists));
    // Group g covers [starts[g], ends[g]); an empty group gets a start equal to its end at the
    // running offset, as [2, 2) for group 1.
    EXPECT_EQ(out.starts, (std::vector<std::uint64_t>{0, 2, 2, 3}));
    EXPECT_EQ(out.ends, (std::vector<std::uint64_t>{2, 2, 3, 3}));
    EXPECT_EQ(std::vector<double>(out.values.begin(), out.values.end()), (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(flatten_per_user_lists({}).values.empty());
}

TEST(PerUserValues, ConsecutivePairLayoutCountsLengthMinusOne) {
    const std::vector<std::uint64_t> ends{3, 3, 4, 9};
    // Ends 3, 3, 4, 9 give lengths 3, 0, 1, 5, hence 2, 0, 0, 4 consecutive pairs, 6 values in
    // all.
    PerUserValues out = consecutive_pair_layout(ends, 9);
    EXPECT_EQ(out.starts, (std::vector<std::uint64_t>{0, 2, 2, 2}));
    EXPECT_EQ(out.ends, (std::vector<std::uint64_t>{2, 2, 2, 6}));
    EXPECT_EQ(out.values.size(), 6u);
    EXPECT_EQ(out.slice(3).size(), 4u);
    EXPECT_TRUE(consecutive_pair_layout({}, 0).starts.empty());
}

TEST(MapGroups, WritesEachResultAtItsGroup) {
    const auto out = map_groups<std::uint64_t>(10000, [](std::size_t g) { return g * g; });
    for (std::size_t g = 0; g < out.size(); ++g) ASSERT_EQ(out[g], g * g);
}

}  // namespace
}  // namespace korvane
