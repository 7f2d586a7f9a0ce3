// Location frequency, frequency and recency ranks, home location, mobility
// network and activity tables.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "measures/individual/activity.hpp"
#include "measures/individual/home_location.hpp"
#include "measures/individual/individual_mobility_network.hpp"
#include "measures/individual/location_frequency.hpp"
#include "measures/individual/recency_rank.hpp"
#include "utils/errors.hpp"
#include "utils/total_order.hpp"

namespace korvane {
namespace {

using Positions = std::vector<std::uint64_t>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares doubles by bit pattern, so -0.0 and 0.0 differ and two NaNs with the same bits match,
// which plain == cannot express.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Equal only when both have the same number of groups, each group has the same length, and every
// entry matches in count and in the exact bits of both coordinates; order inside a group matters.
bool same_lists(const std::vector<std::vector<LocationCount>>& a, const std::vector<std::vector<LocationCount>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t g = 0; g < a.size(); ++g) {
        if (a[g].size() != b[g].size()) return false;
        for (std::size_t i = 0; i < a[g].size(); ++i)
            if (bits(a[g][i].lat) != bits(b[g][i].lat) || bits(a[g][i].lng) != bits(b[g][i].lng) ||
                a[g][i].count != b[g][i].count)
                return false;
    }
    return true;
}

TEST(TotalOrder, OrdersEveryClassOfDouble) {
    // Strictly ascending under the total order: negative NaN first, then negative infinity, -0.0
    // before 0.0, and positive NaN last; each adjacent pair is checked in both directions.
    const double ordered[] = {-kNaN, -kInf, -1e300, -1.0, -5e-324, -0.0, 0.0, 5e-324, 1.0, 1e300, kInf, kNaN};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        EXPECT_TRUE(total_order_less(ordered[i], ordered[i + 1])) << i;
        EXPECT_FALSE(total_order_less(ordered[i + 1], ordered[i])) << i;
    }
    EXPECT_FALSE(total_order_less(0.0, 0.0));
}

TEST(LocationFrequency, WorkedExample) {
    // Group 0: A A B A; group 1: C C.
    const std::vector<double> lat{1, 1, 2, 1, 3, 3}, lng{1, 1, 2, 1, 3, 3};
    const Positions ends{4, 6};
    auto counts = compute_location_counts_presorted({lat, lng}, ends);
    // std::vector(counts) passes a copy, so counts stays intact for the next flatten call; only
    // the last call moves it.
    const auto ranks = flatten_frequency_ranks(std::vector(counts));
    // Each location gets a 1-based rank in its user's list, most frequent first: A 1, B 2 for user
    // 0, then C 1 for user 1.
    EXPECT_EQ(ranks.rank, (Positions{1, 2, 1}));
    EXPECT_EQ(ranks.user, (Positions{0, 0, 1}));
    EXPECT_EQ(ranks.lat, (std::vector<double>{1, 2, 3}));
    const auto plain = flatten_location_frequencies(std::vector(counts), false);
    EXPECT_EQ(plain.value, (std::vector<double>{3, 1, 2}));
    // starts and ends are per-group offsets into value: group 0 owns entries 0 to 2, group 1 owns
    // entries 2 to 3.
    EXPECT_EQ(plain.starts, (Positions{0, 2}));
    EXPECT_EQ(plain.ends, (Positions{2, 3}));
    // rank_mean is indexed by rank and averaged over the users that have that rank: rank 1 holds 3
    // and 2, giving 2.5; rank 2 holds only B's 1.
    EXPECT_EQ(plain.rank_mean, (std::vector<double>{2.5, 1.0}));
    const auto shares = flatten_location_frequencies(std::move(counts), true);
    // With shares, each count is divided by its group's total: 3/4, 1/4 and 2/2.
    EXPECT_EQ(shares.value, (std::vector<double>{0.75, 0.25, 1.0}));
    // Rank 1 averages 0.75 and 1.0 to 0.875; rank 2 keeps 0.25.
    EXPECT_EQ(shares.rank_mean, (std::vector<double>{0.875, 0.25}));
}

TEST(LocationFrequency, TiesByTotalOrderForShortAndLongLists) {
    // Equal counts: latitude ascending (-0.0 before 0.0), then longitude. Long
    // lists take the general sort; both orders must agree.
    for (const std::size_t extra : {0u, 30u}) {
        std::vector<double> lat{2.0, 1.0, 0.0, -0.0, 1.0}, lng{0.0, 5.0, 0.0, 0.0, 4.0};
        // Each added row has its own latitude from 100 upward, so the added rows sort after the
        // five checked entries, which keep positions 0 to 4 in both passes.
        for (std::size_t i = 0; i < extra; ++i) lat.push_back(100.0 + double(i)), lng.push_back(0.0);
        const Positions ends{lat.size()};
        const auto lists = compute_location_counts_presorted({lat, lng}, ends);
        ASSERT_EQ(lists[0].size(), 5 + extra);
        EXPECT_EQ(bits(lists[0][0].lat), bits(-0.0));
        EXPECT_EQ(bits(lists[0][1].lat), bits(0.0));
        EXPECT_EQ(lists[0][2].lng, 4.0);
        EXPECT_EQ(lists[0][3].lng, 5.0);
        EXPECT_EQ(lists[0][4].lat, 2.0);
    }
}

TEST(LocationFrequency, SkipsNullAndNonFiniteRows) {
    const std::vector<double> lat{1, kNaN, 1, 2, 2}, lng{1, 1, 1, kInf, 2};
    // Bit i of the bitmap is row i, lowest bit first; the cleared bit 2 makes row 2 null.
    const std::uint8_t lat_bits[] = {0b11011};  // row 2 null
    // The reversed indices visit rows 4 down to 0, yet the expected lists stay in location order.
    const Positions indices{4, 3, 2, 1, 0}, ends{5};
    // Row 1 has a NaN latitude and row 3 an infinite longitude; with null row 2, only rows 0 and 4
    // remain, one count each.
    const auto lists = compute_location_counts_indexed({lat, lng, {lat_bits, 0}, {}}, indices, ends);
    ASSERT_EQ(lists[0].size(), 2u);
    EXPECT_EQ(lists[0][0].count, 1u);
    EXPECT_EQ(lists[0][0].lat, 1.0);
    EXPECT_EQ(lists[0][1].lat, 2.0);
    // A bitmap read from an offset.
    const std::uint8_t shifted[] = {0b110110};  // offset 1: rows 0 and 1 valid, row 2 null
    // With offset 1, row i reads bit i+1, so the shifted byte gives every row the same validity as
    // before.
    EXPECT_TRUE(same_lists(compute_location_counts_indexed({lat, lng, {shifted, 1}, {}}, indices, ends), lists));
}

TEST(LocationFrequency, ChecksLengthsThenGrouping) {
    const std::vector<double> two{1, 2}, one{1};
    // The coordinate lengths differ and end 3 is also out of range; the length error is the one
    // raised.
    EXPECT_THROW(compute_location_counts_presorted({two, one}, Positions{3}), InvalidInput);
    try {
        compute_location_counts_presorted({two, two}, Positions{2, 1});
        ADD_FAILURE();
    } catch (const InvalidInput& e) {
        EXPECT_STREQ(e.what(), "range ends must be monotonically non-decreasing");
    }
    try {
        // Index 2 points past the two coordinates.
        compute_location_counts_indexed({two, two}, Positions{0, 2}, Positions{2});
        ADD_FAILURE();
    } catch (const InvalidInput& e) {
        EXPECT_STREQ(e.what(), "index must be within coordinate array bounds");
    }
}

TEST(RecencyRank, LatestFirstAndSkipsUnusableRows) {
    // A B A C B, then a masked D and a NaN row at the end.
    const std::vector<double> lat{1, 2, 1, 3, 2, 4, kNaN}, lng{0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> mask{1, 1, 1, 1, 1, 0, 1};
    // Ends {0, 7} leave group 0 empty and put all seven rows in group 1.
    auto lists = recency_locations_presorted(lat, lng, RowMask{std::span<const std::uint8_t>(mask)}, Positions{0, 7});
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_TRUE(lists[0].empty());
    const auto rows = flatten_ranked_locations(std::move(lists));
    // Going back from the latest row, each place is listed at its latest visit: B at row 4, C at
    // row 3, A at row 2.
    EXPECT_EQ(rows.lat, (std::vector<double>{2, 3, 1}));
    EXPECT_EQ(rows.rank, (Positions{1, 2, 3}));
    EXPECT_EQ(rows.user, (Positions{1, 1, 1}));
    const Positions indices{0, 1, 2, 3, 4, 5, 6};
    const auto indexed = flatten_ranked_locations(recency_locations_indexed(lat, lng, RowMask{std::span<const std::uint8_t>(mask)}, indices, Positions{0, 7}));
    EXPECT_EQ(indexed.lat, rows.lat);
}

TEST(HomeLocation, NightRecordsWinAndTiesGoToSmallerCoordinates) {
    // The window runs from 22 past midnight to 6, so hours 23, 1, 2 and 3 are night and 14 is not.
    const NightWindow night{22, 6};
    // Group 0: A at 23, 2, 14; B at 10..13 -> A. Group 1: daytime only A, B, B -> B.
    // Group 2: two night places seen twice each -> smaller latitude. Group 3: empty.
    const std::vector<double> lat{1, 1, 1, 2, 2, 2, 2, 1, 2, 2, 5, 4, 5, 4};
    const std::vector<double> lng{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<double> hours{23, 2, 14, 10, 11, 12, 13, 9, 10, 11, 23, 1, 2, 3};
    const Positions ends{7, 10, 14, 14};
    const auto homes = compute_home_location_presorted(lat, lng, hours, ends, night);
    // In group 0, A has two night records and B none, so A wins although B has four rows to A's
    // three.
    EXPECT_EQ(homes.lat[0], 1.0);
    // Group 1 has no night record, so the plain count decides: B twice against A once.
    EXPECT_EQ(homes.lat[1], 2.0);
    // Latitudes 5 and 4 each have two night records; the tie goes to the smaller latitude.
    EXPECT_EQ(homes.lat[2], 4.0);
    EXPECT_TRUE(std::isnan(homes.lat[3]) && std::isnan(homes.lng[3]));
    // Pins the exact bit pattern of the NaN given to an empty group, not just any NaN.
    EXPECT_EQ(bits(homes.lat[3]), 0x7FF8000000000000ULL);
    Positions indices(lat.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    const auto indexed = home_location_indexed(lat, lng, hours, std::nullopt, indices, ends, night);
    EXPECT_EQ(indexed.lat[0], 1.0);
    EXPECT_EQ(indexed.lat[1], 2.0);
    EXPECT_EQ(indexed.lat[2], 4.0);
}

TEST(HomeLocation, IndexedSkipsNonFiniteHoursPresortedKeepsThem) {
    // start 6, end 22: every finite hour is night. The NaN-hour row is skipped by
    // the indexed form; the presorted form keeps it as a row but never as night.
    const std::vector<double> lat{1, 2, 2}, lng{0, 0, 0}, hours{3, kNaN, kNaN};
    const NightWindow night{6, 22};
    // Row 0 at hour 3 is the only night row, so location 1 wins even though location 2 has two
    // rows.
    EXPECT_EQ(compute_home_location_presorted(lat, lng, hours, Positions{3}, night).lat[0], 1.0);
    EXPECT_EQ(home_location_indexed(lat, lng, hours, std::nullopt, Positions{0, 1, 2}, Positions{3}, night).lat[0], 1.0);
    // Only NaN hours: the presorted form counts every row.
    const std::vector<double> nan_hours{kNaN, kNaN, kNaN};
    // With no night row at all, every row counts: location 2 has two rows to location 1's one.
    EXPECT_EQ(compute_home_location_presorted(lat, lng, nan_hours, Positions{3}, night).lat[0], 2.0);
    // The indexed form drops all three NaN-hour rows, leaving nothing, so the home is NaN.
    EXPECT_TRUE(std::isnan(
        home_location_indexed(lat, lng, nan_hours, std::nullopt, Positions{0, 1, 2}, Positions{3}, night).lat[0]));
}

TEST(HomeLocation, MessagesInOrder) {
    const std::vector<double> two{1, 2}, one{1};
    // Returns the message of an InvalidInput, or an empty string when the call returns normally.
    const auto message = [](auto&& f) {
        try {
            f();
        } catch (const InvalidInput& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // This call also breaks the hours length and has empty ends, yet the coordinate length
    // mismatch is reported first.
    EXPECT_EQ(message([&] { compute_home_location_presorted(two, one, one, Positions{}, {22, 6}); }),
              "latitudes and longitudes must have the same length");
    // The range bound is checked before the hours length.
    EXPECT_EQ(message([&] { compute_home_location_presorted(two, two, one, Positions{3}, {22, 6}); }),
              "range end must be within array bounds");
    EXPECT_EQ(message([&] { compute_home_location_presorted(two, two, one, Positions{2}, {22, 6}); }),
              "hours, latitudes, and longitudes must have the same length");
}

TEST(MobilityNetwork, EdgesInOrderOfFirstMove) {
    // Group 0: A A B; group 1: A B A B; group 2: one row; group 3: A NaN B.
    const std::vector<double> lat{1, 1, 2, 1, 2, 1, 2, 9, 1, kNaN, 2}, lng(11, 0.0);
    const Positions ends{3, 7, 8, 11};
    // With false in the fourth member, group 0's A to A stay is not an edge; group 1's A to B
    // counts twice and comes before B to A because it is the earlier first move; the one-row group
    // gives nothing; group 3 joins A to B across the NaN row.
    const auto without = compute_individual_mobility_network(mobility_edges_presorted({lat, lng, {}, false}, ends));
    EXPECT_EQ(without.from_lat, (std::vector<double>{1, 1, 2, 1}));
    EXPECT_EQ(without.to_lat, (std::vector<double>{2, 2, 1, 2}));
    EXPECT_EQ(without.count, (Positions{1, 2, 1, 1}));
    EXPECT_EQ(without.user, (Positions{0, 1, 1, 3}));
    const auto with = compute_individual_mobility_network(mobility_edges_presorted({lat, lng, {}, true}, ends));
    // With self-loops kept, group 0's A to A comes first because it is that group's first move.
    EXPECT_EQ(with.from_lat, (std::vector<double>{1, 1, 1, 2, 1}));
    EXPECT_EQ(with.to_lat, (std::vector<double>{1, 2, 2, 1, 2}));
    EXPECT_EQ(with.user, (Positions{0, 0, 1, 1, 3}));
}

TEST(MobilityNetwork, SignedZeroIsAMoveNotASelfLoop) {
    const std::vector<double> lat{0.0, -0.0}, lng{0.0, 0.0};
    // 0.0 and -0.0 have different bits, so they are two places and the step between them is an
    // edge.
    const auto net = compute_individual_mobility_network(mobility_edges_indexed({lat, lng, {}, false}, Positions{0, 1}, Positions{2}));
    ASSERT_EQ(net.count, (Positions{1}));
    EXPECT_EQ(bits(net.to_lat[0]), bits(-0.0));
}

TEST(Activity, CountsAndTransitions) {
    // Codes 0, 2, 2 with three activities count to one, zero and two; with only two activities,
    // code 2 is refused.
    EXPECT_EQ(activity_counts(std::vector<std::uint32_t>{0, 2, 2}, 3), (Positions{1, 0, 2}));
    EXPECT_THROW(activity_counts(std::vector<std::uint32_t>{0, 2, 2}, 2), InvalidInput);
    EXPECT_TRUE(activity_counts({}, 0).empty());
    const std::vector<std::uint32_t> codes{0, 1, 1, 0, 7};
    // The cells are row-major by from, then to: group 0 moves 0 to 1, 1 to 1 and 1 to 0, filling
    // cells 1, 3 and 2; code 7 sits alone in group 1, forms no pair and raises nothing.
    EXPECT_EQ(activity_transition_matrix(codes, Positions{0, 1, 2, 3, 4}, Positions{4, 5}, 2), (Positions{0, 1, 1, 1}));
    // With ends {3, 5}, code 7 follows code 0 in one group, and that pair is refused.
    EXPECT_THROW(activity_transition_matrix(codes, Positions{0, 1, 2, 3, 4}, Positions{3, 5}, 2), InvalidInput);
    EXPECT_TRUE(activity_transition_matrix(codes, Positions{}, Positions{0, 0}, 0).empty());
    // Index 9 is refused even though the empty ends select no group.
    EXPECT_THROW(activity_transition_matrix(codes, Positions{0, 9}, Positions{}, 2), InvalidInput);
}

TEST(Activity, SizesThatCannotExistAreMemoryErrors) {
    // K x K wraps 64 bits: refused before any allocation instead of a short table.
    EXPECT_THROW(activity_transition_matrix({}, Positions{}, Positions{}, std::uint64_t{1} << 32), std::bad_alloc);
    const DailyActivityRows none{};
    EXPECT_THROW(daily_activity_percentage_matrix(none, std::numeric_limits<std::uint64_t>::max() / 2, 60),
                 std::bad_alloc);
}

TEST(Activity, DailyPercentages) {
    const std::vector<std::uint32_t> codes{0, 1, 99, 0};
    const std::vector<std::int64_t> start{1380, 50, 0, -30}, end{60, 10, 0, 2000};
    const std::vector<std::uint8_t> valid{1, 1, 0, 0};
    // Two activities times 24 one-hour bins give 48 cells, with activity 0's day first.
    const auto m = daily_activity_percentage_matrix({codes, start, end, valid}, 2, 60);
    ASSERT_EQ(m.size(), 48u);
    // Activity 1 covers every bin and counts twice in bin 0; activity 0 covers 23, 0, 1.
    EXPECT_DOUBLE_EQ(m[0], 1.0 / 3.0 * 100.0);
    // Bin 0 holds activity 0 once and activity 1 twice, giving one third and two thirds.
    EXPECT_DOUBLE_EQ(m[24 + 0], 2.0 / 3.0 * 100.0);
    EXPECT_EQ(m[1], 50.0);
    EXPECT_EQ(m[2], 0.0);
    EXPECT_EQ(m[24 + 2], 100.0);
    EXPECT_EQ(m[23], 50.0);
    const std::vector<std::uint8_t> all{1, 1, 0, 1};
    // Row 3 alone is accepted below, so the failure here comes from row 2, which has code 99 and
    // zero-length times.
    EXPECT_THROW(daily_activity_percentage_matrix({codes, start, end, std::vector<std::uint8_t>{1, 1, 1, 1}}, 2, 60),
                 InvalidInput);
    // In a single 1440-minute bin, wrapping rows 0 and 1 count twice each and row 3 counts once,
    // so activity 0 has 3 of 5 counts and activity 1 has 2.
    const auto clamped = daily_activity_percentage_matrix({codes, start, end, all}, 2, 1440);
    // Wrapping rows inside the single bin count twice there.
    EXPECT_EQ(clamped, (std::vector<double>{60.0, 40.0}));
    // With no valid row, each bin has no counts, so its percentages are NaN rather than zero.
    const auto empty_bins = daily_activity_percentage_matrix({codes, start, end, std::vector<std::uint8_t>(4, 0)}, 1, 720);
    EXPECT_TRUE(std::isnan(empty_bins[0]) && std::isnan(empty_bins[1]));
    // Widths of 0, 7 and 2880 minutes are each refused.
    for (const std::uint64_t bad : {0u, 7u, 2880u})
        EXPECT_THROW(daily_activity_percentage_matrix({codes, start, end, valid}, 2, bad), InvalidInput);
    EXPECT_THROW(daily_activity_percentage_matrix({codes, start, end, std::vector<std::uint8_t>{1}}, 2, 60),
                 InvalidInput);
}

}  // namespace
}  // namespace korvane
