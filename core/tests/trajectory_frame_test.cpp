/*
 * Checks the preprocessing guards around trajectory frames. Ranges must pass bounds checks before
 * overlap checks. Indexed groups may not share a row. run_indexed must refuse buckets that do not
 * cover every row it would visit. A Hampel window larger than the trajectory tests nothing. Each
 * case compares the optional message from failure_of with the expected one.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failure_of.hpp"
#include "preprocessing/outliers/outliers.hpp"
#include "preprocessing/trajectory_frame.hpp"

namespace korvane::preprocessing {
namespace {

// Ranges may come in any order, and empty ranges overlap nothing, even at another range's edge.
// {0,3},{2,6} both overlaps and passes 5, yet reports the bound, so bounds are checked first.
TEST(ValidateTrajectoryRanges, BoundsThenOverlaps) {
    struct Case {
        std::uint64_t n;
        std::vector<RowRange> ranges;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {0, {}, std::nullopt},
        {5, {{0, 2}, {2, 5}}, std::nullopt},
        {5, {{3, 5}, {0, 3}}, std::nullopt},
        {5, {{0, 5}, {2, 2}, {5, 5}}, std::nullopt},  // empty ranges overlap nothing
        {5, {{0, 3}, {2, 4}}, "ranges must not overlap"},
        {5, {{1, 2}, {1, 2}}, "ranges must not overlap"},
        {5, {{3, 2}}, "range start must be less than or equal to range end"},
        {5, {{0, 3}, {2, 6}}, "range end must be within coordinate array bounds"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_of([&] { validate_trajectory_ranges(c.n, c.ranges); }), c.message);
}

TEST(ValidateDisjointGroups, OnlyRowsSharedBetweenGroupsFail) {
    // A row repeated inside one group passes, and so does a row listed after the last end. With
    // ends {1,1,4}, row 3 sits in group 0 and again in group 2, which fails.
    const IndexedCase cases[] = {
        {4, {0, 1, 2, 3}, {2, 4}, std::nullopt},
        {4, {0, 0, 2, 3}, {2, 4}, std::nullopt},  // twice in one group: one worker
        {4, {0, 1, 2, 0}, {3}, std::nullopt},     // after the last end: in no group
        {4, {0, 1, 1, 3}, {2, 4}, "index must not appear in more than one group"},
        {4, {3, 1, 2, 3}, {1, 1, 4}, "index must not appear in more than one group"},
    };
    for (const IndexedCase& c : cases) {
        const IndexedGrouping grouping{c.sorted_indices, c.ends};
        EXPECT_EQ(failure_of([&] { validate_disjoint_groups(c.n, grouping); }), c.message);
    }
}

TEST(RunIndexed, BucketsMissingAUsableRowAreRefused) {
    // The caller checks the buckets against the rows usable when it looks; a
    // row that became usable since must not be read past the buckets.
    const std::vector<double> lat{0.0, 0.0, 0.0}, lng{0.0, 0.0, 0.0}, t{0.0, 1.0, 2.0};
    const std::vector<std::int64_t> buckets{1, 2};
    const std::vector<std::uint64_t> indices{0, 1, 2}, ends{3};
    const TrajectoryColumns columns{lat, lng, t, buckets, true};
    const RowFilter filter(std::nullopt, {lat, lng, t});
    std::vector<std::uint32_t> ids(3, 0);
    // The callback does nothing, so only the bucket checks decide whether run_indexed fails.
    const auto run = [&](std::span<const std::uint64_t> group_ends) {
        run_indexed<int>(columns, IndexedGrouping{indices, group_ends}, filter, std::span<std::uint32_t>(ids),
                         std::uint32_t{0}, Scatter::carried_id,
                         [](const Trajectory&, std::span<std::uint32_t>, int&) {});
    };
    // Two buckets for three visited rows fail. With ends {2}, only the first two rows are visited
    // and the call passes.
    EXPECT_EQ(failure_of([&] { run(std::span(ends)); }), kShortBuckets);
    const std::vector<std::uint64_t> first_two{2};
    EXPECT_EQ(failure_of([&] { run(std::span(first_two)); }), std::nullopt);
}

TEST(HampelKeepMask, HugeWindowsTestNothingAndDoNotWrap) {
    const std::vector<double> lat(7, 0.0), lng{0.0, 0.001, 0.002, 0.5, 0.004, 0.005, 0.006}, t{0, 10, 20, 30, 40, 50, 60};
    OutlierScratch scratch;
    for (const std::uint64_t w : {std::uint64_t{8}, std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
        std::vector<std::uint8_t> keep(7, 1);
        hampel_keep_mask(Trajectory{lat, lng, t, {}}, w, 3.0, keep, scratch);
        // Windows of 8 and of 2^63 and more exceed the seven points. Even the largest window must
        // keep every point rather than wrap around to a small one.
        EXPECT_EQ(keep, std::vector<std::uint8_t>(7, 1)) << w;
    }
    std::vector<std::uint8_t> keep(7, 1);
    hampel_keep_mask(Trajectory{lat, lng, t, {}}, 7, 1.0, keep, scratch);
    // With window 7 and threshold 1.0, point 3 (lng 0.5 among steps of 0.001) is the one marked
    // for removal.
    EXPECT_EQ(keep[3], 0);
}

}  // namespace
}  // namespace korvane::preprocessing
