/*
 * These tests cover daily mobility motifs: the canonical code of a small directed graph, the
 * packing of its edges into bits, motif rows built from per-user stay tables, the purpose lookup
 * by user and location, and the numbering of purpose strings. A code stores the node count from
 * bit 36 up and the adjacency pattern below it, maximised over all renumberings that keep node 0
 * in place. Stays builds the input columns, and presorted runs compute_daily_motifs over rows in
 * their given order, split into users by cumulative range ends. encode runs the purpose numbering
 * in the order it needs: purpose_first_rows on each chunk merged into one column, then
 * purpose_code_table, then code_purposes on each chunk into its matching slice of the codes.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "measures/individual/daily_motifs.hpp"
#include "measures/individual/motif_code.hpp"
#include "measures/individual/purpose_encoding.hpp"
#include "measures/individual/purpose_lookup.hpp"
#include "utils/errors.hpp"

namespace korvane {
namespace {

// The node count sits at bit 36, so a code equals n * kNodes plus the pattern bits.
constexpr std::int64_t kNodes = std::int64_t{1} << 36;
constexpr std::int64_t kHourUs = 3'600'000'000;
constexpr std::int64_t kDayUs = 24 * kHourUs;

using Edge = std::pair<std::uint32_t, std::uint32_t>;

MotifCode code_of(std::uint64_t n, std::vector<Edge> edges) { return canonical_adjacency_code(n, adjacency_bits(n, edges)); }

TEST(CanonicalAdjacencyCode, WorkedValues) {
    EXPECT_EQ(code_of(0, {}), 0);
    for (std::uint64_t n = 1; n <= 6; ++n) EXPECT_EQ(code_of(n, {}), static_cast<MotifCode>(n) * kNodes);
    // Edge u -> v sets bit n*n - 1 - (u*n + v), reading row by row from the top bit. A single self
    // loop on one node is bit 0.
    EXPECT_EQ(code_of(1, {{0, 0}}), kNodes + 1);
    // Two nodes are never renumbered: the orientation of one edge shows.
    EXPECT_EQ(code_of(2, {{0, 1}}), 2 * kNodes + 4);
    EXPECT_EQ(code_of(2, {{1, 0}}), 2 * kNodes + 2);
    EXPECT_EQ(code_of(2, {{0, 1}, {1, 0}}), 2 * kNodes + 6);
    EXPECT_EQ(code_of(3, {{1, 2}}), 3 * kNodes + 8);
    // 2 -> 1 sets bit 1 (2), but swapping nodes 1 and 2 turns it into 1 -> 2 at bit 3 (8), the
    // larger pattern.
    EXPECT_EQ(code_of(3, {{2, 1}}), 3 * kNodes + 8);
    EXPECT_EQ(code_of(3, {{0, 1}}), 3 * kNodes + 128);
    EXPECT_EQ(code_of(3, {{0, 2}}), 3 * kNodes + 128);
    // 0 -> 1 is bit 7, 1 -> 2 is bit 3 and 2 -> 0 is bit 2, so 128 + 8 + 4 = 140; the reversed
    // cycle renumbers to the same code.
    EXPECT_EQ(code_of(3, {{0, 1}, {1, 2}, {2, 0}}), 3 * kNodes + 140);
    EXPECT_EQ(code_of(3, {{0, 2}, {2, 1}, {1, 0}}), 3 * kNodes + 140);
    // 0 <-> 1 sets bits 7 and 5, and 0 <-> 2 sets bits 6 and 2: 128 + 32 + 64 + 4 = 228.
    EXPECT_EQ(code_of(3, {{0, 1}, {1, 0}, {0, 2}, {2, 0}}), 3 * kNodes + 228);
    // Node 0 keeps its place, so a path into home differs from a path out of it.
    EXPECT_EQ(code_of(3, {{0, 1}, {1, 2}}), 3 * kNodes + 136);
    // 2 -> 1 (bit 1) plus 1 -> 0 (bit 5) gives 34, which beats the 12 of the swapped numbering;
    // the path out of home gives 136.
    EXPECT_EQ(code_of(3, {{2, 1}, {1, 0}}), 3 * kNodes + 34);
    // With n = 4 the edges from node 0 are bits 14, 13 and 12.
    EXPECT_EQ(code_of(4, {{0, 1}, {0, 2}, {0, 3}}), 4 * kNodes + (7 << 12));
}

TEST(CanonicalAdjacencyCode, DuplicateEdgesCountOnce) {
    // A repeated edge sets the same bit again, so the pattern does not change.
    EXPECT_EQ(code_of(4, {{0, 3}, {3, 1}, {0, 3}}), code_of(4, {{0, 3}, {3, 1}}));
}

// The code is the largest pattern over all numberings that keep node 0.
TEST(CanonicalAdjacencyCode, EqualsBruteForceMaximumAndIsInvariant) {
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 400; ++trial) {
        // Sizes 3 to 6 with random bits over all n*n positions.
        const std::uint64_t n = 3 + rng() % 4;
        const std::uint64_t bits = rng() & ((std::uint64_t{1} << (n * n)) - 1);
        std::vector<std::uint64_t> perm(n);
        std::iota(perm.begin(), perm.end(), 0);
        std::uint64_t best = 0;
        std::vector<std::uint64_t> relabelled;
        // next_permutation runs from begin + 1, so perm[0] stays 0 and only the other nodes are
        // renumbered; each numbering moves bit (u, v) to (perm[u], perm[v]).
        do {
            std::uint64_t out = 0;
            for (std::uint64_t u = 0; u < n; ++u)
                for (std::uint64_t v = 0; v < n; ++v)
                    if ((bits >> (n * n - 1 - (u * n + v))) & 1) out |= std::uint64_t{1} << (n * n - 1 - (perm[u] * n + perm[v]));
            best = std::max(best, out);
            relabelled.push_back(out);
        } while (std::next_permutation(perm.begin() + 1, perm.end()));
        const MotifCode expected = static_cast<MotifCode>(best | (n << 36));
        // Every renumbered pattern must map to the same code: the maximum pattern with n above bit
        // 36.
        for (std::uint64_t b : relabelled) ASSERT_EQ(canonical_adjacency_code(n, b), expected);
    }
}

TEST(CanonicalAdjacencyCode, BrokenPreconditionsPanic) {
    // More than six nodes, or any bit at or above n*n (bit 4 for n = 2, bit 36 for n = 6), is a
    // broken precondition and raises Panic, not InvalidInput.
    EXPECT_THROW(canonical_adjacency_code(7, 0), Panic);
    EXPECT_THROW(canonical_adjacency_code(2, 16), Panic);
    EXPECT_THROW(canonical_adjacency_code(6, std::uint64_t{1} << 36), Panic);
}

TEST(AdjacencyBits, NodesMustBeBelowTheCount) {
    // For n = 3, (0, 0) sets bit 8 and (2, 2) sets bit 0.
    EXPECT_EQ(adjacency_bits(3, std::vector<Edge>{{0, 0}, {2, 2}}), (std::uint64_t{1} << 8) | 1);
    for (const auto& [n, edge] : std::vector<std::pair<std::uint64_t, Edge>>{
             {0, {0, 0}}, {3, {3, 0}}, {3, {0, 3}}, {2, {0, 4'294'967'295u}}, {6, {6, 6}}}) {
        const std::vector<Edge> edges{edge};
        try {
            adjacency_bits(n, edges);
            FAIL() << "accepted an edge outside the nodes";
        } catch (const InvalidInput& e) {
            EXPECT_STREQ(e.what(), "edge nodes must be below n_nodes");
        }
    }
}

// A table of stays for one or more users; times in hours since day `base_day`.
struct Stays {
    std::vector<std::uint32_t> locations;
    std::vector<std::uint16_t> purposes;
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> ends_us;
    std::vector<double> durations;

    void add(std::uint32_t location, std::uint16_t purpose, std::int64_t start_us, double duration = 1.0) {
        locations.push_back(location);
        purposes.push_back(purpose);
        starts.push_back(start_us);
        // Each stay ends one microsecond after it starts; stay lengths come only from the duration
        // column.
        ends_us.push_back(start_us + 1);
        durations.push_back(duration);
    }

    MotifColumns columns(std::uint16_t home, bool with_durations = true) const {
        // with_durations = false leaves the duration column out entirely.
        return {locations, std::span<const std::uint16_t>(purposes), starts, ends_us,
                with_durations ? std::optional<std::span<const double>>(durations) : std::nullopt, home};
    }
};

// H is purpose 0 and is passed as the home code in most tests; A stands for any other purpose.
constexpr std::uint16_t H = 0, A = 1;
constexpr std::int64_t kDay100 = 100 * kDayUs;

DailyMotifRows presorted(const MotifColumns& cols, std::vector<std::uint64_t> ends) {
    // nullopt means the rows are read in their stored order. Each range end is exclusive and
    // cumulative, so {1, 1, 2} gives user 0 row 0, user 1 nothing, and user 2 row 1.
    return compute_daily_motifs(cols, std::nullopt, ends);
}

TEST(DailyMotifs, HomeWorkHomeDay) {
    Stays s;
    s.add(10, H, kDay100);
    s.add(20, A, kDay100 + 9 * kHourUs);
    s.add(10, H, kDay100 + 18 * kHourUs);
    const auto rows = presorted(s.columns(H), {3});
    ASSERT_EQ(rows.motifs.size(), 1u);
    EXPECT_EQ(rows.users[0], 0u);
    EXPECT_EQ(rows.days[0], 100);
    // Two nodes, with home -> work and work -> home both set: 4 + 2 = 6.
    EXPECT_EQ(rows.motifs[0], 2 * kNodes + 6);
}

TEST(DailyMotifs, WorkedDays) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint16_t>> day;  // stays of day 100, one per hour from 08:00
        MotifCode code;
    };
    const std::vector<Case> cases{
        {"home only", {{10, H}, {10, H}}, kNodes},
        {"home A home", {{20, A}}, 2 * kNodes + 6},
        {"home A B home", {{20, A}, {30, A}}, 3 * kNodes + 140},
        {"home A home B home", {{20, A}, {10, H}, {30, A}}, 3 * kNodes + 228},
        {"same place, two purposes", {{10, A}}, 2 * kNodes + 6},
        {"repeated stay collapses", {{20, A}, {20, A}, {10, H}}, 2 * kNodes + 6},
        {"six places", {{1, A}, {2, A}, {3, A}, {4, A}, {5, A}}, -2},
        {"seven places", {{1, A}, {2, A}, {3, A}, {4, A}, {5, A}, {6, A}}, -1},
    };
    for (const auto& c : cases) {
        Stays s;
        // This stay gives day 99 a row of its own, so the day under test is rows[1].
        s.add(10, H, kDay100 - 2 * kHourUs);  // the night before: day 99, makes 10 the home
        for (std::size_t i = 0; i < c.day.size(); ++i) s.add(c.day[i].first, c.day[i].second, kDay100 + (8 + i) * kHourUs);
        const auto rows = presorted(s.columns(H), {s.starts.size()});
        ASSERT_EQ(rows.motifs.size(), 2u) << c.what;
        EXPECT_EQ(rows.days[0], 99) << c.what;
        EXPECT_EQ(rows.days[1], 100) << c.what;
        // -2 marks a case whose code is checked only for its node count of six; a seventh distinct
        // place yields -1 instead of a code.
        if (c.code == -2) {
            EXPECT_EQ(rows.motifs[1] >> 36, 6) << c.what;
        } else {
            EXPECT_EQ(rows.motifs[1], c.code) << c.what;
        }
    }
}

TEST(DailyMotifs, ClosingNode) {
    // Day 100: home, A, B; the next stay decides how the day closes.
    auto run = [](std::uint32_t next_location, std::uint16_t next_purpose, std::int64_t next_tod) {
        Stays s;
        s.add(10, H, kDay100 + 1 * kHourUs);
        s.add(20, A, kDay100 + 9 * kHourUs);
        s.add(30, A, kDay100 + 12 * kHourUs);
        s.add(next_location, next_purpose, kDay100 + kDayUs + next_tod);
        return presorted(s.columns(H), {4}).motifs.at(0);
    };
    // A return home at 01:30 the next day closes day 100 as the cycle home -> A -> B -> home.
    EXPECT_EQ(run(10, H, 90 * 60'000'000LL), 3 * kNodes + 140);
    // A home-purpose stay at another place before 03:00 closes the day there: a fourth node.
    EXPECT_EQ(run(11, H, 2 * kHourUs), code_of(4, {{0, 1}, {1, 2}, {2, 3}}));
    // 03:00 itself is too late, and at 01:00 a non-home purpose does not close the day either, so
    // both give the plain cycle.
    EXPECT_EQ(run(11, H, 3 * kHourUs), 3 * kNodes + 140);
    EXPECT_EQ(run(11, A, 1 * kHourUs), 3 * kNodes + 140);
}

TEST(DailyMotifs, HomeChoice) {
    // Night stays decide by duration; daytime home-purpose stays do not count then.
    Stays s;
    // The stays at 23:00 and 01:00 are night stays, and the longer one (5 h at 11) wins. The
    // 100-hour stays at 12:00 and 13:00 are daytime and do not count.
    s.add(10, H, kDay100 + 23 * kHourUs, 1.0);
    s.add(11, H, kDay100 + kDayUs + 1 * kHourUs, 5.0);
    s.add(12, H, kDay100 + kDayUs + 12 * kHourUs, 100.0);
    s.add(12, H, kDay100 + kDayUs + 13 * kHourUs, 100.0);
    auto rows = presorted(s.columns(H), {4});
    // Home is 11: day 100 is home(11) -> 10, which has the home purpose and so ends the day.
    ASSERT_EQ(rows.motifs.size(), 2u);
    EXPECT_EQ(rows.motifs[0], code_of(2, {{0, 1}}));
    // 06:00 is not night, 22:00 is: home falls back to counts without any night stay.
    Stays day;
    day.add(10, H, kDay100 + 6 * kHourUs);
    day.add(11, H, kDay100 + 7 * kHourUs);
    day.add(11, H, kDay100 + 8 * kHourUs);
    day.add(10, H, kDay100 + 9 * kHourUs);
    day.add(11, H, kDay100 + 10 * kHourUs);
    rows = presorted(day.columns(H), {5});
    EXPECT_EQ(rows.motifs[0], code_of(2, {{0, 1}, {1, 0}}));  // home 11: 11, 10, 11, 10, 11
    // Ties go to the place whose first home-purpose stay comes first.
    Stays tie;
    tie.add(10, H, kDay100 + 23 * kHourUs);
    tie.add(11, H, kDay100 + 23 * kHourUs + 1);
    tie.add(20, A, kDay100 + kDayUs + 9 * kHourUs);
    // Without the duration column the two night stays tie, and 10's stay comes first.
    rows = presorted(tie.columns(H, false), {3});
    // Home 10: day 100 is 10 -> 11 (home purpose, stays there), day 101 is 10 -> A -> 10.
    ASSERT_EQ(rows.motifs.size(), 2u);
    EXPECT_EQ(rows.motifs[0], code_of(2, {{0, 1}}));
    const auto tie_22 = [&] {
        Stays t;
        t.add(11, H, kDay100 + 22 * kHourUs);
        t.add(10, H, kDay100 + 22 * kHourUs + 1);
        return presorted(t.columns(H), {2}).motifs.at(0);
    }();
    EXPECT_EQ(tie_22, code_of(2, {{0, 1}}));  // home 11 (first), then 10
}

TEST(DailyMotifs, UsersWithoutHomeAndEmptyGroups) {
    Stays s;
    s.add(10, A, kDay100);  // user 0: no home purpose
    s.add(10, H, kDay100);  // user 2 (user 1 is empty)
    const auto rows = presorted(s.columns(H), {1, 1, 2});
    ASSERT_EQ(rows.users.size(), 1u);
    EXPECT_EQ(rows.users[0], 2u);
    EXPECT_EQ(rows.motifs[0], kNodes);
    // With a home code that no stay carries, no user has a home and no rows come out; an empty
    // ends list means no users at all.
    EXPECT_TRUE(presorted(s.columns(65535), {1, 1, 2}).users.empty());
    EXPECT_TRUE(presorted(s.columns(H), {}).users.empty());
}

TEST(DailyMotifs, DayBlocksFollowRowOrder) {
    Stays s;
    s.add(10, H, -1);                 // 1969-12-31 23:59:59.999999
    s.add(10, H, 0);                  // 1970-01-01 00:00 exactly
    s.add(20, A, 10 * kHourUs);
    s.add(10, H, -kDayUs + kHourUs);  // back to 1969: a block of its own
    s.add(30, A, 11 * kHourUs);       // and day 0 again
    const auto rows = presorted(s.columns(H), {5});
    // Days come from floor division, so -1 us falls on day -1. Each change of day in row order
    // opens a new block, which here gives four blocks over two days.
    EXPECT_EQ(rows.days, (std::vector<std::int32_t>{-1, 0, -1, 0}));
    EXPECT_EQ(rows.motifs[1], 2 * kNodes + 6);
}

TEST(DailyMotifs, IndexedMatchesPresortedOfGatheredRows) {
    Stays s;
    s.add(20, A, kDay100 + 9 * kHourUs);
    s.add(10, H, kDay100 + 23 * kHourUs);
    s.add(30, A, kDay100 + 10 * kHourUs);
    s.add(10, H, kDay100 + 1 * kHourUs);
    // The user's range [0, 4) gathers rows 3, 0, 2, 1: home at 01:00, A at 09:00, A at 10:00, home
    // at 23:00, which is the three-node cycle 140. The fifth index lies past the range end and is
    // never read.
    const std::vector<std::uint64_t> indices{3, 0, 2, 1, 0};
    const auto rows = compute_daily_motifs(s.columns(H), std::span<const std::uint64_t>(indices),
                                           std::vector<std::uint64_t>{4});
    ASSERT_EQ(rows.motifs.size(), 1u);
    EXPECT_EQ(rows.motifs[0], 3 * kNodes + 140);
}

TEST(DailyMotifs, JoinedPurposes) {
    Stays s;
    s.add(10, 99, kDay100 + 1 * kHourUs);
    s.add(20, 99, kDay100 + 9 * kHourUs);
    s.add(10, 99, kDay100 + 1 * kHourUs);  // user 1: location 10 is not home for them
    const std::vector<std::uint32_t> users{0, 0, 1};
    const std::vector<std::uint32_t> locations{10, 20, 10};
    const std::vector<std::uint16_t> purposes{A, H, H};  // user 0 location 20: later row wins below
    auto lookup = build_purpose_lookup(users, locations, purposes);
    // insert_or_assign replaces the built entries, so user 0 ends up with 10 as home and 20 as an
    // activity.
    lookup.purposes.insert_or_assign(PurposeLookup::key(0, 10), H);
    lookup.purposes.insert_or_assign(PurposeLookup::key(0, 20), A);
    // The purpose column (all 99) is ignored here; each stay's purpose comes from the lookup keyed
    // by user and location, and 7 is the code for stays with no match.
    MotifColumns cols{s.locations, JoinedPurposes{&lookup, 7}, s.starts, s.ends_us, std::nullopt, H};
    // Range i is looked up as user i: user 0 covers rows 0 and 1, user 1 covers row 2.
    const auto rows = compute_daily_motifs(cols, std::nullopt, std::vector<std::uint64_t>{2, 3});
    ASSERT_EQ(rows.users, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(rows.motifs[0], 2 * kNodes + 6);
    EXPECT_EQ(rows.motifs[1], kNodes);
    // Unmatched stays take the unmatched code, which may be the home purpose.
    PurposeLookup empty;
    MotifColumns unmatched{s.locations, JoinedPurposes{&empty, H}, s.starts, s.ends_us, std::nullopt, H};
    EXPECT_EQ(compute_daily_motifs(unmatched, std::nullopt, std::vector<std::uint64_t>{2}).motifs.at(0),
              code_of(2, {{0, 1}}));
}

TEST(PurposeLookup, LastRowWinsAndLengthsMustAgree) {
    const std::vector<std::uint32_t> users{0, 0, 1};
    const std::vector<std::uint32_t> locations{5, 5, 5};
    const std::vector<std::uint16_t> purposes{1, 2, 3};
    const auto lookup = build_purpose_lookup(users, locations, purposes);
    // Both rows for (0, 5) land on one key, and the later purpose 2 replaces 1.
    EXPECT_EQ(lookup.purposes.at(PurposeLookup::key(0, 5)), 2);
    EXPECT_EQ(lookup.purposes.at(PurposeLookup::key(1, 5)), 3);
    EXPECT_THROW(build_purpose_lookup(users, std::span(locations).first(2), purposes), InvalidInput);
    EXPECT_THROW(build_purpose_lookup(users, locations, std::span(purposes).first(2)), InvalidInput);
}

void expect_message(const std::function<void()>& f, const char* message) {
    try {
        f();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const InvalidInput& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

TEST(DailyMotifs, Checks) {
    Stays s;
    s.add(10, H, 0);
    s.add(10, H, 1);
    const char* kLength = "All input column vectors must have the same length";
    for (int which = 0; which < 4; ++which) {
        Stays t = s;
        (which == 0 ? (void)t.purposes.pop_back() : which == 1 ? (void)t.starts.pop_back()
         : which == 2 ? (void)t.ends_us.pop_back() : (void)t.durations.pop_back());
        expect_message([&] { presorted(t.columns(H), {2}); }, kLength);
    }
    Stays short_durations = s;
    short_durations.durations.clear();
    // An empty duration column passes once it is left out of the columns.
    EXPECT_NO_THROW(presorted(short_durations.columns(H, false), {2}));
    expect_message([&] { presorted(s.columns(H), {2, 1}); }, "range ends must be monotonically non-decreasing");
    expect_message([&] { presorted(s.columns(H), {3}); }, "range end must be within input array bounds");
    const std::vector<std::uint64_t> indices{0, 2};
    // Index 2 points past the two stays; in the next check the range end of 3 runs past the two
    // indices.
    expect_message([&] { compute_daily_motifs(s.columns(H), std::span<const std::uint64_t>(indices), std::vector<std::uint64_t>{1}); },
                   "index must be within coordinate array bounds");
    expect_message([&] { compute_daily_motifs(s.columns(H), std::span<const std::uint64_t>(indices), std::vector<std::uint64_t>{3}); },
                   "range end must be within index array bounds");
}

// A chunk of optional strings for the encoding passes.
struct TestChunk {
    // nullopt stands for a null row.
    std::vector<std::optional<std::string>> rows;
    std::size_t size() const { return rows.size(); }
    bool is_null(std::size_t i) const { return !rows[i]; }
    std::string_view value(std::size_t i) const { return *rows[i]; }
};

struct Encoded {
    std::vector<std::uint16_t> codes;
    PurposeCodeTable table;
};

Encoded encode(const std::vector<TestChunk>& chunks) {
    PurposeFirstRows column;
    // Offsets are global row numbers across chunks, so first appearances compare in overall row
    // order.
    std::uint64_t offset = 0;
    for (const auto& chunk : chunks) {
        column.merge(purpose_first_rows(chunk, offset));
        offset += chunk.size();
    }
    // The table has to be built from the merged first rows before any chunk is coded.
    Encoded e{std::vector<std::uint16_t>(offset), purpose_code_table(std::move(column))};
    offset = 0;
    for (const auto& chunk : chunks) {
        // Each chunk writes only its own slice of the codes.
        code_purposes(chunk, e.table, std::span(e.codes).subspan(offset, chunk.size()));
        offset += chunk.size();
    }
    return e;
}

TEST(PurposeEncoding, FirstAppearanceOrderAcrossChunks) {
    auto e = encode({TestChunk{{"b", std::nullopt, "a", "b", "HOME"}}});
    // Codes follow first appearance, null included: b 0, null 1, a 2, HOME 3. The home code is the
    // code of "HOME".
    EXPECT_EQ(e.codes, (std::vector<std::uint16_t>{0, 1, 2, 0, 3}));
    EXPECT_EQ(e.table.home_code, 3);
    EXPECT_EQ(e.table.code_count, 4u);
    e = encode({TestChunk{{"b", "a"}}, TestChunk{{}}, TestChunk{{"c", "a", std::nullopt, "", "home"}}});
    // An empty chunk adds nothing, the empty string is a value distinct from null, and lowercase
    // "home" is not the home purpose, so there is no home code.
    EXPECT_EQ(e.codes, (std::vector<std::uint16_t>{0, 1, 2, 1, 3, 4, 5}));
    EXPECT_EQ(e.table.home_code, kNoPurposeCode);
    e = encode({});
    EXPECT_TRUE(e.codes.empty());
    EXPECT_EQ(e.table.code_count, 0u);
}

TEST(PurposeEncoding, LargeChunkMatchesSequentialNumbering) {
    TestChunk chunk;
    std::mt19937_64 rng(3);
    for (int i = 0; i < 200'000; ++i) {
        const auto v = rng() % 5000;
        chunk.rows.push_back(v == 0 ? std::nullopt : std::optional<std::string>("purpose-" + std::to_string(v)));
    }
    const auto e = encode({chunk});
    std::map<std::optional<std::string>, std::size_t> seen;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const auto [at, added] = seen.try_emplace(chunk.rows[i], seen.size());
        // The expected code is the number of distinct values (null among them) seen before a
        // value's first appearance.
        ASSERT_EQ(e.codes[i], at->second);
    }
}

// The codes come from a second reading of the rows: a value or null the first
// reading did not see (the column rewritten in between) is invalid input.
TEST(PurposeEncoding, RowsRewrittenAfterTheNumberingAreRefused) {
    PurposeFirstRows column = purpose_first_rows(TestChunk{{"b", "a"}}, 0);
    const PurposeCodeTable table = purpose_code_table(std::move(column));
    std::vector<std::uint16_t> codes(2);
    code_purposes(TestChunk{{"a", "b"}}, table, std::span(codes));
    // Codes come from values, not positions, so the swapped rows give {1, 0}.
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{1, 0}));
    expect_message([&] { code_purposes(TestChunk{{"a", "c"}}, table, std::span(codes)); },
                   "a purpose column changed while the call ran");
    expect_message([&] { code_purposes(TestChunk{{std::nullopt, "a"}}, table, std::span(codes)); },
                   "a purpose column changed while the call ran");
}

TEST(PurposeEncoding, AtMost65534Codes) {
    TestChunk chunk;
    for (int i = 0; i < 65'534; ++i) chunk.rows.push_back(std::to_string(i));
    EXPECT_EQ(encode({chunk}).table.code_count, 65'534u);
    // Null counts as a distinct value, which makes it the 65,535th and over the limit.
    chunk.rows.push_back(std::nullopt);
    expect_message([&] { encode({chunk}); }, "motif purpose encoding supports at most 65,534 distinct values");
    // Far more distinct values: the tables stop growing once the limit is passed.
    for (int i = 0; i < 400'000; ++i) chunk.rows.push_back("v" + std::to_string(i));
    const auto rows = purpose_first_rows(chunk, 0);
    EXPECT_TRUE(rows.over_limit());
    // Once past the limit the first-row tables stop growing, staying well under the 400,000 values
    // added.
    EXPECT_LT(rows.strings.size(), 200'000u);
    expect_message([&] { encode({chunk}); }, "motif purpose encoding supports at most 65,534 distinct values");
}

}  // namespace
}  // namespace korvane
