/*
 * Checks the row-range and grouping validators and the group readers, using tables that pair each
 * input with the InvalidInput message expected, or `nullopt` when the input passes; `failure_of`
 * captures that message. The cases fix which fault wins when several are present: a length
 * mismatch before range faults, end faults before index faults, and the first offending end before
 * any later one, even when millions of ends are checked in parallel blocks. They also show that a
 * reader refuses a bound that no longer fits when it reads it again.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failure_of.hpp"
#include "grouping/grouping.hpp"
#include "utils/errors.hpp"

namespace korvane {
namespace {

using Positions = std::vector<std::uint64_t>;

TEST(ValidateIndexedRanges, MessagesAndOrder) {
    // Fields are n rows, indices into those rows, and ends into the index array. The indices need
    // not be sorted, and the ends need not reach the index count. An end above the index count is
    // reported before a decrease, and the ends are checked before the indices.
    const IndexedCase cases[] = {
        {0, {}, {}, std::nullopt},
        {3, {0, 1, 2}, {}, std::nullopt},
        {2, {0, 1}, {0, 0, 2}, std::nullopt},
        {3, {2, 0, 1}, {2}, std::nullopt},
        {3, {0, 1, 5}, {2}, "index must be within coordinate array bounds"},
        {0, {0}, {}, "index must be within coordinate array bounds"},
        {4, {0, 1, 2}, {3, 2}, "range ends must be monotonically non-decreasing"},
        {4, {0, 1, 2}, {5, 1}, "range end must be within index array bounds"},
        {4, {0, 1, 2}, {4}, "range end must be within index array bounds"},
        // An end error wins over an index error.
        {1, {0, 9}, {1, 0}, "range ends must be monotonically non-decreasing"},
    };
    // All three entry points must give the same message for each case.
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of([&] { validate_indexed_ranges(c.n, c.sorted_indices, c.ends); }), c.message);
        EXPECT_EQ(failure_of([&] { validate_index_ranges(c.n, c.sorted_indices, c.ends); }), c.message);
        EXPECT_EQ(failure_of([&] { validate_indexed_ranges(c.n, IndexedGrouping{c.sorted_indices, c.ends}); }),
                  c.message);
    }
}

TEST(GroupReaders, ABoundOrPositionChangedAfterTheCheckIsRefused) {
    // A grouping checked in caller memory may change before it is read again:
    // every reader takes a bound once and refuses it when it no longer fits.
    const Positions indices{2, 0, 1};
    const std::optional<std::string> ends_changed = "range ends changed while the call ran";
    // With indices {2,0,1}, group 1 spans positions [1,3). Ends {2,1} give start 2 > end 1, and
    // ends {1,4} point past the 3 indices; both fail as changed ends.
    EXPECT_EQ(group_positions(indices, Positions{1, 3}, 1).size(), 2u);
    EXPECT_EQ(failure_of([&] { group_positions(indices, Positions{2, 1}, 1); }), ends_changed);
    EXPECT_EQ(failure_of([&] { group_positions(indices, Positions{1, 4}, 1); }), ends_changed);
    EXPECT_EQ(group_range(Positions{1, 3}, 1, 3), (RowRange{1, 3}));
    EXPECT_EQ(failure_of([&] { group_range(Positions{2, 1}, 1, 3); }), ends_changed);
    EXPECT_EQ(failure_of([&] { group_range(Positions{1, 4}, 1, 3); }), ends_changed);
    // A position is accepted only when it is below the row count: 2 of 3 passes, 3 of 3 fails.
    EXPECT_EQ(row_of_position(2, 3), 2u);
    EXPECT_EQ(failure_of([&] { row_of_position(3, 3); }), "index must be within coordinate array bounds");
}

struct EndsCase {
    std::uint64_t n;
    Positions ends;
    std::optional<std::string> message;
};

// Ends only need to be non-decreasing and at most n; they need not reach n. In {9,2} the first end
// is already out of bounds, so the bound message wins over the decrease.
TEST(ValidateRangeEnds, MessagesAndOrder) {
    const EndsCase cases[] = {
        {4, {}, std::nullopt},
        {4, {4}, std::nullopt},
        {4, {2}, std::nullopt},
        {4, {0, 0, 4}, std::nullopt},
        {4, {5}, "range end must be within array bounds"},
        {4, {3, 2}, "range ends must be monotonically non-decreasing"},
        {4, {9, 2}, "range end must be within array bounds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of([&] { validate_range_ends(c.n, c.ends); }), c.message);
        EXPECT_EQ(failure_of([&] { validate_coordinates_and_ends(c.n, c.n, c.ends); }), c.message);
    }
    // A latitude and longitude length mismatch wins over the bad ends.
    EXPECT_EQ(failure_of([] { validate_coordinates_and_ends(3, 4, Positions{9, 1}); }),
              "latitudes and longitudes must have the same length");
}

// Millions of ends are checked in blocks on the pool: still the first
// offending end decides, and a block's first end is tested against the end
// before it.
TEST(ValidateRangeEnds, ManyEndsTheFirstFaultDecides) {
    // count = 3·2^20 = 3,145,728 ends of value 2i, with n = 2·count, so the unmodified ends pass.
    const std::uint64_t count = 3 << 20, n = 2 * count;
    Positions ends(count);
    for (std::uint64_t i = 0; i < count; ++i) ends[i] = 2 * i;
    EXPECT_EQ(failure_of([&] { validate_range_ends(n, ends); }), std::nullopt);
    const std::string decrease = "range ends must be monotonically non-decreasing";
    const std::string bound = "range end must be within array bounds";
    struct Fault {
        std::size_t at;
        std::uint64_t value;
    };
    // At 3,000,000 the end n + 1 breaks the bound, and the next end, 6,000,002, is also below it.
    // Only the earlier fault, the bound, is reported.
    const std::vector<std::pair<std::vector<Fault>, std::string>> cases = {
        {{{count / 2, 1}}, decrease},  // the first end of the pool's second half, below the end before it
        {{{2500000, 3}, {2900000, n + 1}}, decrease},      // the earlier fault wins
        {{{1100000, n + 1}, {2900000, 3}}, bound},
        {{{count - 1, n + 5}}, bound},
        {{{2000000, 1}, {2000001, 0}}, decrease},
        {{{3000000, n + 1}}, bound},  // above the bound, so the next end is also below it
    };
    for (const auto& [faults, message] : cases) {
        Positions bad = ends;
        for (const Fault& f : faults) bad[f.at] = f.value;
        EXPECT_EQ(failure_of([&] { validate_range_ends(n, bad); }), message) << faults.front().at;
    }
}

// Each range starts at the previous end (the first at 0). No upper bound is checked, but a
// decrease still fails.
TEST(RangesFromEnds, OneRangePerEndWithoutBounds) {
    EXPECT_EQ(ranges_from_ends(Positions{2, 2, 5}), (std::vector<RowRange>{{0, 2}, {2, 2}, {2, 5}}));
    EXPECT_EQ(ranges_from_ends(Positions{7}), (std::vector<RowRange>{{0, 7}}));
    EXPECT_TRUE(ranges_from_ends(Positions{}).empty());
    EXPECT_EQ(failure_of([] { ranges_from_ends(Positions{3, 2}); }),
              "range ends must be monotonically non-decreasing");
}

// Ranges may overlap and come in any order. The first bad range decides: {7,6} is reported before
// {0,9}, and a length mismatch wins over everything.
TEST(ValidateCoordinatesAndRanges, MessagesAndOrder) {
    struct Case {
        std::uint64_t lat_len, lng_len;
        std::vector<RowRange> ranges;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {5, 5, {}, std::nullopt},
        {5, 5, {{3, 5}, {0, 2}, {0, 5}, {2, 2}, {0, 2}}, std::nullopt},
        {5, 5, {{3, 2}}, "range start must be less than or equal to range end"},
        {5, 5, {{0, 6}}, "range end must be within coordinate array bounds"},
        {5, 5, {{0, 1}, {7, 6}, {0, 9}}, "range start must be less than or equal to range end"},
        {5, 4, {{3, 2}}, "latitudes and longitudes must have the same length"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_of([&] { validate_coordinates_and_ranges(c.lat_len, c.lng_len, c.ranges); }),
                  c.message);
}

TEST(ValidateRowRanges, BoundOnlyNoLengthCheck) {
    EXPECT_EQ(failure_of([] { validate_row_ranges(4, std::vector<RowRange>{{0, 4}, {1, 3}, {4, 4}}); }),
              std::nullopt);
    EXPECT_EQ(failure_of([] { validate_row_ranges(4, std::vector<RowRange>{{0, UINT64_MAX}}); }),
              "range end must be within coordinate array bounds");
    // The start-after-end check runs before the bound check, although end 9 would also exceed 4.
    EXPECT_EQ(failure_of([] { validate_row_ranges(4, std::vector<RowRange>{{UINT64_MAX, 9}}); }),
              "range start must be less than or equal to range end");
    EXPECT_EQ(failure_of([] { validate_row_ranges(0, std::vector<RowRange>{{0, 0}}); }), std::nullopt);
}

// The ranges must cover exactly [0, n): the last end has to equal n, so empty ends pass only when
// n is 0. A decrease and an end above n share one message.
TEST(GroupRangesFromEnds, StrictCover) {
    EXPECT_EQ(group_ranges_from_ends(Positions{2, 5}, 5), (std::vector<RowRange>{{0, 2}, {2, 5}}));
    EXPECT_EQ(group_ranges_from_ends(Positions{0, 5, 5}, 5), (std::vector<RowRange>{{0, 0}, {0, 5}, {5, 5}}));
    EXPECT_TRUE(group_ranges_from_ends(Positions{}, 0).empty());
    const EndsCase failures[] = {
        {5, {2, 4}, "final group end must equal input length"},
        {5, {}, "final group end must equal input length"},
        {5, {3, 2}, "group ends must be monotonic and within input bounds"},
        {5, {6}, "group ends must be monotonic and within input bounds"},
    };
    for (const auto& c : failures)
        EXPECT_EQ(failure_of([&] { group_ranges_from_ends(c.ends, c.n); }), c.message);
}

}  // namespace
}  // namespace korvane
