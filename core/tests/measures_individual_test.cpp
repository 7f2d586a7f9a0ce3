/*
 * Tests per-user mobility measures computed over groups of rows. Presorted forms read contiguous
 * row ranges closed by ascending ends. Indexed forms read row positions from an indices array
 * split by ends, can take a row mask, and drop rows with non-finite values, while several
 * presorted forms keep those rows and can yield NaN. Measures with many results per user return
 * PerUserValues, whose starts and ends mark each group's slice of one flat values array. Error
 * messages are compared word for word, so each function's order of input checks is part of what is
 * tested.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "measures/individual/jump_lengths.hpp"
#include "measures/individual/k_radius_of_gyration.hpp"
#include "measures/individual/max_distance_from_point.hpp"
#include "measures/individual/maximum_distance.hpp"
#include "measures/individual/number_of_visits.hpp"
#include "measures/individual/per_user_values.hpp"
#include "measures/individual/radius_of_gyration.hpp"
#include "measures/individual/spatial_counts.hpp"
#include "measures/individual/total_distance.hpp"
#include "measures/individual/uncorrelated_entropy.hpp"
#include "measures/individual/waiting_times.hpp"
#include "utils/errors.hpp"
#include "utils/haversine.hpp"

namespace korvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using U64 = std::vector<std::uint64_t>;
using F64 = std::vector<double>;

// Returns the InvalidInput message, or an empty string when the call returns; other exceptions
// pass through.
std::string message_of(auto&& call) {
    try {
        call();
    } catch (const InvalidInput& e) {
        return e.what();
    }
    return "";
}

// Views the byte vector as the span that the mask parameters take, without copying.
std::span<const std::uint8_t> mask_of(const std::vector<std::uint8_t>& bytes) { return bytes; }

TEST(JumpLengths, OneTrajectory) {
    EXPECT_TRUE(compute_jump_lengths_km({}, {}).empty());
    // A single point has no jump.
    EXPECT_TRUE(compute_jump_lengths_km(F64{1}, F64{2}).empty());
    const auto one = compute_jump_lengths_km(F64{0, 0}, F64{0, 1});
    ASSERT_EQ(one.size(), 1u);
    // One degree of longitude on the equator is about 111.195 km.
    EXPECT_NEAR(one[0], 111.19508, 1e-4);
    const auto nan = compute_jump_lengths_km(F64{0, kNaN, 0}, F64{0, 1, 2});
    // A NaN row makes both jumps that touch it NaN.
    EXPECT_TRUE(std::isnan(nan[0]) && std::isnan(nan[1]));
}

TEST(JumpLengths, IndexedSkipsUnusableRowsAndJoinsNeighbours) {
    const F64 lat{0, kNaN, 0, 5, 0, 0}, lng{0, 0, 2, 5, 1, 3};
    const std::vector<std::uint8_t> mask{1, 1, 1, 0, 1, 1};
    // Group 0 lists rows 0, 1, 2 (1 is NaN); group 1 is empty; group 2 lists
    // row 3 (masked) and row 4; row 5 sits after the last end.
    const U64 indices{0, 1, 2, 3, 4, 5}, ends{3, 3, 5};
    // Group 0 drops NaN row 1 and joins rows 0 and 2; group 1 has no rows; group 2 keeps only row
    // 4 after the mask removes row 3, so it has no jump.
    const PerUserValues out = compute_jump_lengths_indexed(lat, lng, indices, ends, mask_of(mask));
    EXPECT_EQ(out.starts, (U64{0, 1, 1}));
    EXPECT_EQ(out.ends, (U64{1, 1, 1}));
    ASSERT_EQ(out.values.size(), 1u);
    EXPECT_EQ(out.values[0], haversine_km(0, 0, 0, 2));
}

TEST(JumpLengths, IndexedChecksInOrder) {
    const F64 two{0, 0}, three{0, 0, 0};
    const std::vector<std::uint8_t> short_mask{1};
    // The ends here also decrease, but the length mismatch is reported first.
    EXPECT_EQ(message_of([&] { compute_jump_lengths_indexed(two, three, U64{}, U64{2, 1}, std::nullopt); }),
              "latitudes and longitudes must have the same length");
    EXPECT_EQ(message_of([&] { compute_jump_lengths_indexed(two, two, U64{0, 1}, U64{2, 1}, std::nullopt); }),
              "range ends must be monotonically non-decreasing");
    EXPECT_EQ(message_of([&] { compute_jump_lengths_indexed(two, two, U64{0, 1}, U64{3}, std::nullopt); }),
              "range end must be within index array bounds");
    EXPECT_EQ(message_of([&] { compute_jump_lengths_indexed(two, two, U64{0, 2}, U64{1}, std::nullopt); }),
              "index must be within coordinate array bounds");
    // A one-byte mask for two rows is the last thing checked.
    EXPECT_EQ(message_of([&] { compute_jump_lengths_indexed(two, two, U64{0, 1}, U64{2}, mask_of(short_mask)); }),
              "valid_rows and coordinates must have the same length");
}

TEST(JumpLengths, PresortedUsesEveryRow) {
    const F64 lat{0, 0, kNaN, 0, 1}, lng{0, 1, 0, 3, 1};
    // Group 0 spans rows 0 to 2 and gives two jumps, the second NaN because row 2 is NaN; group 1
    // is empty; group 2 holds only row 3; row 4 lies past the last end.
    const PerUserValues out = compute_jump_lengths_presorted(lat, lng, U64{3, 3, 4});
    EXPECT_EQ(out.starts, (U64{0, 2, 2}));
    EXPECT_EQ(out.ends, (U64{2, 2, 2}));
    EXPECT_EQ(out.values[0], haversine_km(0, 0, 0, 1));
    EXPECT_TRUE(std::isnan(out.values[1]));
    // A decreasing ends is reported before the coordinate lengths are compared.
    EXPECT_EQ(message_of([&] { compute_jump_lengths_presorted(lat, F64{0}, U64{2, 1}); }),
              "range ends must be monotonically non-decreasing");
    EXPECT_EQ(message_of([&] { compute_jump_lengths_presorted(lat, F64{0}, U64{2}); }),
              "latitudes and longitudes must have the same length");
    EXPECT_EQ(message_of([&] { compute_jump_lengths_presorted(lat, lng, U64{6}); }),
              "range end must be within coordinate array bounds");
}

TEST(JumpLengths, ProfileLinesOnlyWhenSetAndValid) {
    const F64 lat{0, 0}, lng{0, 1};
    ::setenv("KORVANE_PROFILE_JUMP_LENGTHS", "", 1);
    // The variable is set to an empty value, and that is enough for the timing lines captured here
    // to appear.
    testing::internal::CaptureStderr();
    compute_jump_lengths_indexed(lat, lng, U64{0, 1}, U64{2}, std::nullopt);
    const std::string lines = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_THROW(compute_jump_lengths_indexed(lat, lng, U64{0, 1}, U64{3}, std::nullopt), InvalidInput);
    const std::string failed = testing::internal::GetCapturedStderr();
    ::unsetenv("KORVANE_PROFILE_JUMP_LENGTHS");
    // A call that fails validation writes no timing line.
    EXPECT_TRUE(failed.empty());
    // Each line starts with a bracketed tag of lowercase words, and every time has six decimals.
    const std::string tag = "\\[jump_lengths::[a-z]+\\] ";
    const std::regex expected("^" + tag + "validation: [0-9]+\\.[0-9]{6}s\n" + tag +
                              "indexed kernel and per-user result allocation: [0-9]+\\.[0-9]{6}s\n" + tag +
                              "flattening: [0-9]+\\.[0-9]{6}s; total: [0-9]+\\.[0-9]{6}s\n$");
    EXPECT_TRUE(std::regex_match(lines, expected)) << lines;
}

TEST(WaitingTimes, PresortedAndIndexedPaths) {
    const F64 seconds{0, 1.5, 4.5, 10, kNaN, 12};
    // Group 0 gives gaps of 1.5 and 3.0 seconds; group 1 is empty; in group 2 the NaN row makes
    // both gaps NaN.
    const PerUserValues presorted = waiting_times_presorted(seconds, U64{3, 3, 6});
    EXPECT_EQ(presorted.starts, (U64{0, 2, 2}));
    EXPECT_EQ(presorted.ends, (U64{2, 2, 4}));
    EXPECT_EQ(presorted.values[0], 1.5);
    EXPECT_EQ(presorted.values[1], 3.0);
    EXPECT_TRUE(std::isnan(presorted.values[2]) && std::isnan(presorted.values[3]));
    // The same times in epoch milliseconds; the smallest int64 is a missing
    // time. It is listed, so the filtering path runs and skips it.
    const std::vector<std::int64_t> millis{0, 1500, 4500, 10000, std::numeric_limits<std::int64_t>::min(), 12000};
    // Millisecond input gives gaps in seconds that match the double form.
    const PerUserValues from_millis = waiting_times_presorted(std::span<const std::int64_t>(millis), U64{3, 3, 6});
    EXPECT_EQ(from_millis.starts, presorted.starts);
    EXPECT_EQ(from_millis.ends, presorted.ends);
    // NaN never equals NaN, so the loop accepts matching NaNs explicitly.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(from_millis.values[i] == presorted.values[i] ||
                    (std::isnan(from_millis.values[i]) && std::isnan(presorted.values[i])));
    }
    // Group 0 visits rows 5, 4, 3: the missing time at row 4 is dropped, and the gap from 12 s to
    // 10 s is -2. Group 1 joins rows 0 and 2 for 4.5. Gaps follow the order of the indices and are
    // not sorted.
    const PerUserValues indexed = waiting_times_indexed(millis, U64{5, 4, 3, 0, 2}, U64{3, 5}, std::nullopt);
    EXPECT_EQ(indexed.starts, (U64{0, 1}));
    EXPECT_EQ(indexed.ends, (U64{1, 2}));
    EXPECT_EQ(F64(indexed.values.begin(), indexed.values.end()), (F64{-2.0, 4.5}));
    // Without a dropped row the gaps are taken while gathering; same values.
    const U64 indices{2, 1, 0, 3}, ends{3, 4};
    const PerUserValues fast = waiting_times_indexed(millis, indices, ends, std::nullopt);
    // 4.5 s to 1.5 s to 0 s gives -3 and -1.5; group 1 has one row and no gap.
    EXPECT_EQ(F64(fast.values.begin(), fast.values.end()), (F64{-3.0, -1.5}));
    const std::vector<std::uint8_t> all(6, 1);
    // A mask with every row set gives the same values as no mask.
    EXPECT_TRUE(waiting_times_indexed(millis, indices, ends, mask_of(all)).values == fast.values);
    // A row masked out is dropped like a missing time.
    std::vector<std::uint8_t> no_first = all;
    no_first[1] = 0;
    const PerUserValues masked = waiting_times_indexed(millis, indices, ends, mask_of(no_first));
    // With row 1 masked, group 0 goes straight from 4.5 s to 0 s.
    EXPECT_EQ(F64(masked.values.begin(), masked.values.end()), (F64{-4.5}));
}

// Hundreds of thousands of groups are laid out in blocks on the pool: the
// offsets of one walk over them, empty and one-row groups included.
TEST(ConsecutivePairLayout, ManyGroupsGiveTheOffsetsOfOneWalk) {
    U64 ends;
    std::uint64_t row = 0;
    // Each group adds 0 to 4 rows, so empty and one-row groups occur often.
    for (std::uint64_t g = 0; g < 300000; ++g) ends.push_back(row += (g * 7919) % 5);
    const PerUserValues layout = consecutive_pair_layout(ends, row);
    U64 starts_want, ends_want;
    std::uint64_t total = 0, begin = 0;
    for (const std::uint64_t end : ends) {
        starts_want.push_back(total);
        // A group of n rows has n-1 consecutive pairs, and none when it has zero or one row.
        total += end > begin ? end - begin - 1 : 0;
        ends_want.push_back(total);
        begin = end;
    }
    EXPECT_EQ(layout.starts, starts_want);
    EXPECT_EQ(layout.ends, ends_want);
    EXPECT_EQ(layout.values.size(), total);
}

TEST(RadiusOfGyration, WorkedValues) {
    // For two points one degree apart, the radius is half their distance, about 55.597 km.
    EXPECT_NEAR(radius_of_gyration_km(F64{0, 0}, F64{0, 1}, 0, 2), 55.597, 1e-3);
    EXPECT_EQ(radius_of_gyration_km(F64{3.3}, F64{4.4}, 0, 1), 0.0);
    // An empty range gives 0, not NaN.
    EXPECT_EQ(radius_of_gyration_km(F64{3.3}, F64{4.4}, 1, 1), 0.0);
    const double three = radius_of_gyration_km(F64{0.1, 0.1, 0.1}, F64{0.1, 0.1, 0.1}, 0, 3);
    // Three equal points can leave a rounding residue, so the test asks only for a tiny
    // non-negative value.
    EXPECT_GE(three, 0.0);
    EXPECT_LT(three, 1e-12);
    // No wrapping at the antimeridian: the centroid of 179 and -179 is 0.
    EXPECT_NEAR(radius_of_gyration_km(F64{0, 0}, F64{179, -179}, 0, 2), haversine_km(0, 0, 0, 179), 1e-9);
}

TEST(RadiusOfGyration, IndexedMatchesPresortedOverKeptRows) {
    const F64 lat{1, kNaN, 2, 3, 4, 5}, lng{1, 1, 2, 3, kInf, 5};
    const std::vector<std::uint8_t> mask{1, 1, 1, 0, 1, 1};
    // Group 0 visits rows 5, 1, 0, 2 and drops NaN row 1; group 1 is empty; group 2 loses row 3 to
    // the mask and row 4 to its infinite longitude; the last 0 in indices lies past the last end.
    const auto indexed =
        compute_radius_of_gyration_indexed(lat, lng, U64{5, 1, 0, 2, 3, 4, 0}, U64{4, 4, 6}, mask_of(mask));
    // A group with no kept row is marked invalid and given 0.
    EXPECT_EQ(indexed.valid, (std::vector<std::uint8_t>{1, 0, 0}));
    const F64 kept_lat{5, 1, 2}, kept_lng{5, 1, 2};
    EXPECT_EQ(indexed.values[0], radius_of_gyration_km(kept_lat, kept_lng, 0, 3));
    EXPECT_EQ(indexed.values[1], 0.0);
    EXPECT_EQ(indexed.values[2], 0.0);
    // Group 0 is empty and invalid; group 1 is a single point; group 2 keeps NaN row 1, stays
    // valid, and gets a NaN value.
    const auto presorted = compute_radius_of_gyration_presorted(lat, lng, U64{0, 1, 3});
    EXPECT_EQ(presorted.valid, (std::vector<std::uint8_t>{0, 1, 1}));
    EXPECT_TRUE(std::isnan(presorted.values[2]));
}

TEST(Distances, TotalAndMaximumOfConsecutiveSteps) {
    const F64 lat{0, 0, 0, kNaN, 0}, lng{0, 1, 2, 0, 3};
    const double step = haversine_km(0, 0, 0, 1);
    // Group 0 steps from row 0 to 1 to 2; groups 1 and 2 have at most one row; group 3 drops NaN
    // row 3 and steps from row 2 to row 4.
    const auto total = total_distance_indexed(lat, lng, U64{0, 1, 2, 2, 2, 3, 4}, U64{3, 3, 4, 7}, std::nullopt);
    EXPECT_EQ(total[0], step + haversine_km(0, 1, 0, 2));
    EXPECT_EQ(total[1], 0.0);
    EXPECT_EQ(total[2], 0.0);
    EXPECT_EQ(total[3], haversine_km(0, 2, 0, 3));
    const auto longest = maximum_distance_indexed(lat, lng, U64{0, 1, 2, 2, 2, 3, 4}, U64{3, 3, 4, 7}, std::nullopt);
    EXPECT_EQ(longest[0], std::max(step, haversine_km(0, 1, 0, 2)));
    // With no step, the total is 0 but the maximum is NaN.
    EXPECT_TRUE(std::isnan(longest[1]) && std::isnan(longest[2]));
    EXPECT_EQ(longest[3], haversine_km(0, 2, 0, 3));
    // Presorted: a NaN row makes the total NaN and its steps drop out of the maximum.
    const auto total_p = compute_total_distance_presorted(lat, lng, U64{3, 3, 5});
    EXPECT_EQ(total_p[0], step + haversine_km(0, 1, 0, 2));
    EXPECT_EQ(total_p[1], 0.0);
    EXPECT_TRUE(std::isnan(total_p[2]));
    // Both of group 0's steps touch the NaN row and drop out, leaving 0; group 1 has one row and
    // group 2 none, so both are NaN.
    const auto max_p = compute_maximum_distance_presorted(F64{0, kNaN, 0, 0}, F64{0, 0, 1, 2}, U64{3, 4, 4});
    EXPECT_EQ(max_p[0], 0.0);
    EXPECT_TRUE(std::isnan(max_p[1]));
    EXPECT_TRUE(std::isnan(max_p[2]));
}

TEST(Distances, PresortedCheckOrdersDiffer) {
    const F64 three{0, 0, 0}, two{0, 0};
    // For the maximum, decreasing ends are reported before the length mismatch; for the total, the
    // order is reversed.
    EXPECT_EQ(message_of([&] { compute_maximum_distance_presorted(three, two, U64{2, 1}); }),
              "range ends must be monotonically non-decreasing");
    EXPECT_EQ(message_of([&] { compute_total_distance_presorted(three, two, U64{2, 1}); }),
              "latitudes and longitudes must have the same length");
    EXPECT_EQ(message_of([&] { compute_total_distance_presorted(three, three, U64{4}); }),
              "range end must be within array bounds");
    EXPECT_EQ(message_of([&] { compute_maximum_distance_presorted(three, three, U64{4}); }),
              "range end must be within coordinate array bounds");
    EXPECT_EQ(message_of([&] { compute_number_of_locations_presorted(three, three, U64{1, 0}); }),
              "range ends must be monotonically non-decreasing");
}

TEST(Distances, FromAPointIgnoresNaNDistances) {
    const F64 home_lat{0, kNaN, 0}, home_lng{0, 0, 0};
    const F64 lat{0, kNaN, 0, 0, 3}, lng{1, 0, 2, 5, 0};
    const std::vector<std::uint8_t> mask{1, 1, 1, 0, 1};
    // Group 0 uses home (0, 0): row 1 gives a NaN distance and row 3 is masked, leaving row 2 at 2
    // degrees. Group 1's NaN home makes its distance NaN, which gives 0. Group 2 lists only masked
    // row 3.
    const auto indexed = max_distance_from_point_indexed({home_lat, home_lng}, lat, lng, U64{0, 1, 2, 3, 4, 3},
                                                         U64{4, 5, 6}, mask_of(mask));
    EXPECT_EQ(indexed[0], haversine_km(0, 0, 0, 2));
    EXPECT_EQ(indexed[1], 0.0);
    EXPECT_EQ(indexed[2], 0.0);
    const auto presorted =
        max_distance_from_point_presorted({home_lat, home_lng}, lat, lng, U64{2, 2, 5}, std::nullopt);
    EXPECT_EQ(presorted[0], haversine_km(0, 0, 0, 1));
    EXPECT_EQ(presorted[1], 0.0);
    EXPECT_EQ(presorted[2], haversine_km(0, 0, 0, 5));
}

TEST(SpatialCounts, DistinctBitPatterns) {
    const F64 lat{0.0, -0.0, 0.0, kNaN, kNaN, -kNaN}, lng{10, 10, 10, 1, 1, 1};
    // Locations are told apart by bits: 0.0 and -0.0 count as two, and NaN and -NaN as two more,
    // giving four of six rows.
    EXPECT_EQ(user_location_count_presorted(lat, lng, 0, 6), 4u);
    EXPECT_EQ(user_location_count_presorted(lat, lng, 2, 2), 0u);
    const auto indexed = number_of_locations_indexed(lat, lng, U64{0, 1, 2, 3, 4, 5}, U64{3, 6}, std::nullopt);
    // The indexed form skips NaN rows, so group 1 counts nothing; the presorted form counts NaN
    // and -NaN as two.
    EXPECT_EQ(indexed, (U64{2, 0}));
    EXPECT_EQ(compute_number_of_locations_presorted(lat, lng, U64{3, 6}), (U64{2, 2}));
}

TEST(UncorrelatedEntropy, WorkedValues) {
    const F64 lat{1, 1, 2, 3, 1, 1, 1, 2, 0.0, -0.0}, lng{1, 1, 2, 3, 1, 1, 1, 2, 10, 10};
    const U64 indices{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, ends{4, 8, 8, 10};
    const auto plain = uncorrelated_entropy_indexed(lat, lng, indices, ends, std::nullopt, false);
    const auto normalized = uncorrelated_entropy_indexed(lat, lng, indices, ends, std::nullopt, true);
    // Group 0 has shares 1/2, 1/4 and 1/4, giving 0.5 + 0.5 + 0.5 = 1.5 bits; normalizing divides
    // by log2 of its 3 locations.
    EXPECT_DOUBLE_EQ(plain[0], 1.5);
    EXPECT_DOUBLE_EQ(normalized[0], 1.5 / std::log2(3.0));
    // Shares 3/4 and 1/4 give 0.75(2 - log2 3) + 0.5; with two locations the divisor log2 2 is 1,
    // so both forms agree.
    EXPECT_DOUBLE_EQ(plain[1], 2 - 0.75 * std::log2(3.0));
    EXPECT_EQ(plain[1], normalized[1]);
    EXPECT_EQ(plain[2], 0.0);
    // 0.0 and -0.0 are two places seen once each, giving 1 bit of a possible 1.
    EXPECT_EQ(normalized[3], 1.0);
    const auto single = uncorrelated_entropy_indexed(lat, lng, U64{0, 1}, U64{2}, std::nullopt, true);
    // A single location gives 0 even when normalized.
    EXPECT_EQ(single[0], 0.0);
}

TEST(KRadius, WeightedRadiusWorkedValues) {
    const F64 lat{0, 0}, lng{0, 1};
    const U64 counts{3, 1};
    // Weights 3 and 1 put the centre a quarter degree from the first point: sqrt((3 × 27.8² +
    // 83.4²) / 4) ≈ 48.15 km.
    EXPECT_NEAR(weighted_radius_of_gyration_km(lat, lng, counts, 2), 48.15, 0.01);
    // Keeping one location, keeping none, zero weights and an empty list each give 0.
    EXPECT_EQ(weighted_radius_of_gyration_km(lat, lng, counts, 1), 0.0);
    EXPECT_EQ(weighted_radius_of_gyration_km(lat, lng, counts, 0), 0.0);
    EXPECT_EQ(weighted_radius_of_gyration_km(lat, lng, U64{0, 0}, 2), 0.0);
    EXPECT_EQ(weighted_radius_of_gyration_km({}, {}, {}, 5), 0.0);
}

TEST(KRadius, TiesGoToEarliestTimeThenSmallestRow) {
    // A visited at times 1, 2, 3; B at 5, 7; C at 4, 6. k = 2 keeps A and C.
    const F64 lat{0, 0, 0, 1, 1, 2, 2}, lng{0, 0, 0, 1, 1, 2, 2};
    const F64 seconds{1, 2, 3, 5, 7, 4, 6};
    const U64 indices{0, 1, 2, 3, 4, 5, 6}, ends{7};
    // A has the most visits; B and C tie at two, and C's earliest time 4 beats B's 5; the weights
    // are visit counts.
    const auto value = k_radius_of_gyration_indexed(lat, lng, seconds, indices, ends, std::nullopt, 2);
    EXPECT_EQ(value[0], weighted_radius_of_gyration_km(F64{0, 2}, F64{0, 2}, U64{3, 2}, 2));
    // B's earliest time also 4: the time-4 row with the smaller position wins.
    const F64 tied{1, 2, 3, 4, 7, 4, 6};
    // Both earliest times are 4, and B's row at position 3 comes before C's at position 5.
    EXPECT_EQ(k_radius_of_gyration_indexed(lat, lng, tied, indices, ends, std::nullopt, 2)[0],
              weighted_radius_of_gyration_km(F64{0, 1}, F64{0, 1}, U64{3, 2}, 2));
    EXPECT_EQ(compute_k_radius_of_gyration_presorted(lat, lng, tied, ends, 2),
              (F64{weighted_radius_of_gyration_km(F64{0, 1}, F64{0, 1}, U64{3, 2}, 2)}));
    EXPECT_EQ(k_radius_of_gyration_indexed(lat, lng, seconds, indices, ends, std::nullopt, 0)[0], 0.0);
}

TEST(KRadius, IndexedSkipsNonFiniteRowsPresortedKeepsThem) {
    const F64 lat{0, kNaN, 0}, lng{0, 0, 1}, seconds{0, 1, kNaN};
    const U64 indices{0, 1, 2}, ends{3, 3};
    // The indexed form drops row 1's NaN latitude and row 2's NaN time, leaving one point and a
    // radius of 0; the second, empty group gives 0; a k above the number of locations raises no
    // error.
    const auto indexed = k_radius_of_gyration_indexed(lat, lng, seconds, indices, ends, std::nullopt, 5);
    EXPECT_EQ(indexed, (F64{0.0, 0.0}));
    const auto presorted = compute_k_radius_of_gyration_presorted(lat, lng, seconds, ends, 5);
    // The presorted form keeps those rows, and the result is NaN.
    EXPECT_TRUE(std::isnan(presorted[0]));
    EXPECT_EQ(presorted[1], 0.0);
}

TEST(KRadius, PresortedChecksInOrder) {
    const F64 three{0, 0, 0}, two{0, 0};
    EXPECT_EQ(message_of([&] { compute_k_radius_of_gyration_presorted(three, two, two, U64{4}, 1); }),
              "latitudes and longitudes must have the same length");
    EXPECT_EQ(message_of([&] { compute_k_radius_of_gyration_presorted(three, three, two, U64{3, 2}, 1); }),
              "range ends must be monotonically non-decreasing");
    EXPECT_EQ(message_of([&] { compute_k_radius_of_gyration_presorted(three, three, two, U64{4}, 1); }),
              "range end must be within array bounds");
    EXPECT_EQ(message_of([&] { compute_k_radius_of_gyration_presorted(three, three, two, U64{3}, 1); }),
              "timestamps, latitudes, and longitudes must have the same length");
}

TEST(NumberOfVisits, CountsPositionsAndFlaggedRows) {
    // Presorted counts are differences of ends: 3, 0 and 7 - 3.
    EXPECT_EQ(number_of_visits_presorted(U64{3, 3, 7}, 7), (U64{3, 0, 4}));
    const U64 indices{2, 0, 3, 1}, ends{2, 4};
    EXPECT_EQ(number_of_visits_indexed(indices, ends, std::nullopt), (U64{2, 2}));
    const bool flags[] = {true, false, false, true};
    // Only flagged rows count: row 0 in group 0 and row 3 in group 1.
    EXPECT_EQ(number_of_visits_indexed(indices, ends, std::span<const bool>(flags)), (U64{1, 1}));
    // Index 3 lies past a three-entry flag list.
    EXPECT_EQ(message_of([&] { number_of_visits_indexed(indices, ends, std::span<const bool>(flags, 3)); }),
              "index must be within valid_rows array bounds");
    // Rows after the last end are not read.
    EXPECT_EQ(number_of_visits_indexed(indices, U64{1}, std::span<const bool>(flags, 3)), (U64{0}));
}

}  // namespace
}  // namespace korvane
