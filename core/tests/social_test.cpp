/*
 * Exercises the social-graph measures. These are cumulative clustering profiles over windows of
 * pair keys, local clustering on a contact adjacency, per-window mean and deviation, class-3
 * filtering, edge-weight aggregation from windows or CSR columns, adjacency building, multiset
 * intersection counts and neighbour bit rows. Many tests run a parallel function inside in_arena
 * with 1, 3 or 8 threads and demand results identical to a serial or sequential twin, often bit
 * for bit. Failures of checked input are compared by message through failure_of. Windows are built
 * by windows_of, which sorts each one the way the functions expect.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "failure_of.hpp"
#include "in_arena.hpp"
#include "social/clustering.hpp"
#include "social/clustering_profile.hpp"
#include "social/contact_adjacency.hpp"
#include "social/edge_counts.hpp"
#include "social/event_graphs.hpp"
#include "social/topological_overlap.hpp"

namespace korvane {
namespace {

using Ids = std::vector<std::uint32_t>;
using Values = std::vector<double>;

// Turns literal pairs into sorted windows of pair_key values, so test cases can list pairs in any
// order.
std::vector<WindowPairs> windows_of(std::initializer_list<std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>> w) {
    std::vector<WindowPairs> out;
    for (const auto& pairs : w) {
        WindowPairs keys;
        for (const auto& [a, b] : pairs) keys.push_back(pair_key(a, b));
        sort_window_pairs(keys);
        out.push_back(keys);
    }
    return out;
}

TEST(ClusteringProfile, Cases) {
    // No windows yields an empty profile, whatever the node count.
    EXPECT_TRUE(cumulative_clustering_profile(3, {}).empty());
    const auto triangle_then_nothing = windows_of({{{0, 1}, {1, 2}, {0, 2}}, {}});
    // A triangle on 3 nodes gives 1.0 in each window, because the empty second window adds nothing
    // to the cumulative graph.
    EXPECT_EQ(cumulative_clustering_profile(3, triangle_then_nothing), (Values{1.0, 1.0}));
    // With a fourth, isolated node, the mean is (1 + 1 + 1 + 0) / 4 = 0.75, so nodes without edges
    // count as zero in the average.
    EXPECT_EQ(cumulative_clustering_profile(4, triangle_then_nothing), (Values{0.75, 0.75}));
    // The triangle closes only in the third window.
    const auto one_edge_a_day = windows_of({{{0, 1}}, {{1, 2}}, {{0, 2}}});
    EXPECT_EQ(cumulative_clustering_profile(3, one_edge_a_day), (Values{0.0, 0.0, 1.0}));
    // A pair held by every window is one edge of the cumulative graph.
    const auto repeated = windows_of({{{0, 1}, {1, 2}}, {{0, 1}, {0, 2}}, {{0, 1}}});
    EXPECT_EQ(cumulative_clustering_profile(3, repeated), (Values{0.0, 1.0, 1.0}));
    // Zero nodes gives 0.0 per window rather than a division by zero.
    EXPECT_EQ(cumulative_clustering_profile(0, windows_of({{}, {}})), (Values{0.0, 0.0}));
}

// bit_cast compares raw bits, so the parallel profile must sum in the same order as the serial one
// for every thread count.
TEST(ClusteringProfile, SerialEqualsParallelForAnyThreadCount) {
    std::mt19937_64 rng(11);
    const std::uint32_t nodes = 400;
    std::vector<WindowPairs> windows(30);
    for (auto& w : windows) {
        for (int i = 0; i < 300; ++i) {
            // Edges concentrate on a few nodes, so that clustering is neither 0 nor 1.
            const std::uint32_t a = rng() % (rng() % 4 == 0 ? 20 : nodes), b = rng() % nodes;
            // Self pairs are skipped; canonical_pair_key orders the two ids.
            if (a != b) w.push_back(canonical_pair_key(a, b));
        }
        sort_window_pairs(w);
    }
    const Values serial = in_arena(1, [&] { return cumulative_clustering_profile_serial(nodes, windows); });
    // The profile must change across windows, so the comparison is not of constants.
    EXPECT_GT(serial.back(), serial.front());
    for (const int threads : {1, 3, 8}) {
        const Values parallel = in_arena(threads, [&] { return cumulative_clustering_profile(nodes, windows); });
        ASSERT_EQ(parallel.size(), serial.size());
        for (std::size_t w = 0; w < serial.size(); ++w) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(parallel[w]), std::bit_cast<std::uint64_t>(serial[w]));
        }
    }
}

// The hubs are nodes 0, 7, 14, 21 and 28, each drawing about 900 edges.
TEST(LocalClusteringCoefficients, SimpleGraphsCountLikeTheGeneralRule) {
    // Hubs joined to many nodes, plus sparse edges: the ranked count must find
    // exactly the edges the per-node rule finds.
    std::mt19937_64 rng(8);
    const std::uint32_t nodes = 3000;
    std::vector<PairKey> keys;
    for (std::uint32_t hub = 0; hub < 5; ++hub) {
        for (int i = 0; i < 900; ++i) keys.push_back(canonical_pair_key(hub * 7, rng() % nodes));
    }
    for (int i = 0; i < 20000; ++i) keys.push_back(canonical_pair_key(rng() % nodes, rng() % nodes));
    // Sorting, dropping duplicates and removing self loops leaves a simple graph, the case where
    // the ranked count must agree.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::erase_if(keys, [](PairKey k) { return pair_first(k) == pair_second(k); });
    Ids from, to;
    for (const PairKey k : keys) {
        from.push_back(pair_first(k));
        to.push_back(pair_second(k));
    }
    const ContactAdjacency adj = build_contact_adjacency(nodes, from, to);
    const Values parallel = in_arena(8, [&] { return local_clustering_coefficients(adj); });
    const Values serial = local_clustering_coefficients_serial(adj);
    for (std::uint32_t x = 0; x < nodes; ++x) {
        // Exact equality, both against the per-node function and between the serial and parallel
        // passes.
        EXPECT_EQ(parallel[x], local_clustering_coefficient(adj, x));
        EXPECT_EQ(serial[x], parallel[x]);
    }
}

TEST(MeanAndStdByWindow, Cases) {
    const std::vector<Values> two{{1.0, 0.0}, {0.0, 0.0}};
    // Rows are replicas and columns are windows. For window 0 the values 1 and 0 give mean 0.5 and
    // deviation 0.5.
    EXPECT_EQ(mean_and_std_by_window(two), (std::pair(Values{0.5, 0.0}, Values{0.5, 0.0})));
    const std::vector<Values> one{{0.25, 0.5, 1.0}};
    // A single row has deviation 0 in every window.
    EXPECT_EQ(mean_and_std_by_window(one), (std::pair(Values{0.25, 0.5, 1.0}, Values{0.0, 0.0, 0.0})));
    // Population deviation (divisor R): of 1, 2, 3, 4 it is sqrt(1.25).
    const std::vector<Values> four{{1.0}, {2.0}, {3.0}, {4.0}};
    EXPECT_EQ(mean_and_std_by_window(four), (std::pair(Values{2.5}, Values{std::sqrt(1.25)})));
    // Rows of no windows, or no rows at all, give two empty vectors.
    EXPECT_EQ(mean_and_std_by_window(std::vector<Values>{{}, {}}), (std::pair(Values{}, Values{})));
    EXPECT_EQ(mean_and_std_by_window({}), (std::pair(Values{}, Values{})));
}

TEST(RestrictToClass3Edges, KeepsClassThreeEdgesInEveryWindowTheyHold) {
    // Three windows one day apart in milliseconds; restriction keeps these starts unchanged.
    EventGraphs graphs{windows_of({{{1, 4}, {2, 3}}, {{0, 5}, {2, 3}}, {{1, 4}}}), {-86'400'000, 0, 86'400'000}};
    const Ids from{0, 1, 2}, to{5, 4, 3};
    // Classes run parallel to from and to: (0, 5) is class 0, (1, 4) is class 3 and (2, 3) is
    // class 1, so only (1, 4) survives, in windows 0 and 2.
    const std::vector<std::uint8_t> classes{0, 3, 1};
    const EventGraphs restricted = restrict_to_class3_edges(graphs, from, to, classes);
    EXPECT_EQ(restricted.window_starts_ms, graphs.window_starts_ms);
    EXPECT_EQ(restricted.windows, windows_of({{{1, 4}}, {}, {{1, 4}}}));
    const std::vector<std::uint8_t> none{0, 2, 1};
    EXPECT_EQ(restrict_to_class3_edges(graphs, from, to, none).windows, windows_of({{}, {}, {}}));
    // Columns are read up to the shortest: the class of (1, 4) is not listed.
    EXPECT_EQ(restrict_to_class3_edges(graphs, from, to, std::vector<std::uint8_t>{3}).windows,
              windows_of({{}, {{0, 5}}, {}}));
}

TEST(AggregateEdgeWeights, ThirtyTwoAndSixtyFourBitWeights) {
    // (0, 2) in two windows, (1, 3) in one.
    const std::vector<WindowPairs> windows{{pair_key(0, 2), pair_key(1, 3)}, {}, {pair_key(0, 2)}};
    const auto narrow = aggregate_window_edges(windows, 3);
    // The same counts from window columns, pairs reversed.
    const std::vector<std::uint64_t> offsets{0, 2, 3, 3};
    // Offsets {0, 2, 3, 3} give window 0 positions 0 and 1, (3, 1) and (0, 2); window 1 position
    // 2, (2, 0); and an empty window 2. The ids come out smaller first.
    const auto wide = aggregate_csr_window_edges(offsets, Ids{3, 0, 2}, Ids{1, 2, 0});
    EXPECT_EQ(narrow.edge_from, (Ids{0, 1}));
    EXPECT_EQ(narrow.edge_to, (Ids{2, 3}));
    EXPECT_EQ(narrow.weight, (std::vector<float>{2.0f / 3.0f, 1.0f / 3.0f}));
    EXPECT_EQ(Ids(wide.edge_from.begin(), wide.edge_from.end()), narrow.edge_from);
    EXPECT_EQ(Ids(wide.edge_to.begin(), wide.edge_to.end()), narrow.edge_to);
    EXPECT_EQ(Values(wide.weight.begin(), wide.weight.end()), (Values{2.0 / 3.0, 1.0 / 3.0}));
    // The float 1/3, widened to double, is not the double 1/3, so the two widths really differ.
    EXPECT_NE(static_cast<double>(narrow.weight[1]), wide.weight[1]);
    // Windows left out still count in the divisor; no windows divides by 1.
    EXPECT_EQ(aggregate_window_edges(windows, 4).weight, (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(aggregate_window_edges(windows, 0).weight, (std::vector<float>{2.0f, 1.0f}));
    // No windows means no edges, even with a count of 5.
    EXPECT_TRUE(aggregate_window_edges({}, 5).edge_from.empty());
}

TEST(CountWindowPairs, SameCountsForAnyThreadCount) {
    std::mt19937_64 rng(3);
    std::vector<WindowPairs> windows(200);
    for (auto& w : windows) {
        // Ids 0..89 are paired with ids 90..179, so no self pair can arise.
        for (int i = 0; i < 500; ++i) w.push_back(canonical_pair_key(rng() % 90, 90 + rng() % 90));
        sort_window_pairs(w);
    }
    std::map<PairKey, std::uint64_t> expected;
    for (const auto& w : windows) {
        for (const PairKey k : w) ++expected[k];
    }
    for (const int threads : {1, 8}) {
        // weigh_f32(1) divides by 1, so each weight is the raw count, and counts this small are
        // exact in float.
        const auto edges = in_arena(threads, [&] { return count_window_pairs(windows).weigh_f32(1); });
        std::map<PairKey, std::uint64_t> got;
        for (std::size_t i = 0; i < edges.edge_from.size(); ++i) {
            got[pair_key(edges.edge_from[i], edges.edge_to[i])] = static_cast<std::uint64_t>(edges.weight[i]);
        }
        EXPECT_EQ(got, expected);
    }
}

TEST(AggregateCsrWindowEdges, CountsOfAMapForAnyThreadCountAndIdWidth) {
    std::mt19937_64 rng(5);
    // Ids of 1, 20 and 32 bits; one pair repeated across many blocks of positions.
    for (const std::uint64_t ids : {std::uint64_t{2}, std::uint64_t{1} << 20, std::uint64_t{1} << 32}) {
        const std::size_t n = 300'000;
        Ids from(n), to(n);
        for (std::size_t i = 0; i < n; ++i) {
            const bool repeated = i > 100'000 && i < 250'000;
            // 7 % ids keeps the repeated endpoint valid for two ids. ids - 1 reaches 4294967295
            // for 32-bit ids.
            from[i] = repeated ? 7 % ids : static_cast<std::uint32_t>(rng() % ids);
            to[i] = repeated ? static_cast<std::uint32_t>(ids - 1) : static_cast<std::uint32_t>(rng() % ids);
        }
        // Four windows, one of them empty, so every weight is the count over 4.
        std::vector<std::uint64_t> offsets{0, 10, 10, 70'000, n};
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> expected;
        // Counting is per position, not per window: the pair repeated 149,999 times within window
        // 3 gets a weight of 149,999 / 4. minmax merges reversed pairs.
        for (std::size_t i = 0; i < n; ++i) ++expected[std::minmax(from[i], to[i])];
        for (const int threads : {1, 8}) {
            const CsrWindowAggregate got = in_arena(threads, [&] { return aggregate_csr_window_edges(offsets, from, to); });
            ASSERT_EQ(got.edge_from.size(), expected.size());
            std::size_t k = 0;
            // The output must follow the map's order, ascending by (from, to).
            for (const auto& [pair, count] : expected) {
                EXPECT_EQ(got.edge_from[k], pair.first);
                EXPECT_EQ(got.edge_to[k], pair.second);
                EXPECT_EQ(got.weight[k], static_cast<double>(count) / 4.0);
                ++k;
            }
        }
    }
    // No positions: nothing, whatever the window count.
    EXPECT_TRUE(aggregate_csr_window_edges(std::vector<std::uint64_t>{0, 0, 0}, Ids{}, Ids{}).edge_from.empty());
    // Offsets rewritten after their check: only their number is read, never a position past the columns.
    const auto wide = aggregate_csr_window_edges(std::vector<std::uint64_t>{0, 1u << 30, 7}, Ids{1, 2}, Ids{0, 1});
    EXPECT_EQ(Ids(wide.edge_from.begin(), wide.edge_from.end()), (Ids{0, 1}));
    // The two pairs (0, 1) and (1, 2) each occur once over two windows, giving 1 / 2.
    EXPECT_EQ(Values(wide.weight.begin(), wide.weight.end()), (Values{0.5, 0.5}));
}

// Offsets and endpoints are checked as the windows are read: a caller that
// rewrites them after the body's checks gets InvalidInput.
TEST(EventGraphsFromCsr, RewrittenOffsetsOrEndpointsAreInvalidInput) {
    const std::vector<std::int64_t> starts{0, 86'400'000};
    const Ids from{0, 1, 2}, to{1, 2, 2};
    // Window 1 spans positions 1 and 2, but only (1, 2) appears; the self pair (2, 2) is dropped.
    EXPECT_EQ(event_graphs_from_csr(3, starts, std::vector<std::uint64_t>{0, 1, 3}, from, to).windows,
              (std::vector<WindowPairs>{{pair_key(0, 1)}, {pair_key(1, 2)}}));
    // The offsets fail in three ways: one runs past the three positions, one decreases, and one is
    // the largest uint64.
    for (const auto& offsets : {std::vector<std::uint64_t>{0, 4, 3}, std::vector<std::uint64_t>{0, 2, 1},
                                std::vector<std::uint64_t>{0, 1, ~std::uint64_t{0}}}) {
        EXPECT_EQ(failure_of([&] { event_graphs_from_csr(3, starts, offsets, from, to); }),
                  "edge_offsets changed while the call ran");
    }
    // The endpoint 2 is not below a node count of 2.
    EXPECT_EQ(failure_of([&] { event_graphs_from_csr(2, starts, std::vector<std::uint64_t>{0, 1, 3}, from, to); }),
              "edge endpoints must be smaller than node_count");
}

// Times that never passed the checks (or no longer do, rewritten by the
// caller) are refused by every pass that reads them, never cut into pieces.
TEST(BuildEventGraphs, TimesThatNoLongerPassAreInvalidInput) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const Ids users{0, 1}, locations{0, 0};
    for (const auto& [starts, ends] : std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>>{
             {{0, 5'000}, {10'000, 1'000}}, {{0, -kMax - 1}, {10'000, 0}}, {{0, 0}, {10'000, kMax}}}) {
        MemoryBudget budget;
        EXPECT_EQ(failure_of([&] { build_event_graphs_csr(users, locations, starts, ends, 1'000, budget); }),
                  "starts_ms and ends_ms changed while the call ran");
    }
}

TEST(ContactAdjacency, ListsSortedWithRepeatsAndSelfLoops) {
    // Each edge is listed under both endpoints. The self loop (0, 0) puts 0 twice in node 0's
    // list, and the repeated (0, 1) / (1, 0) is kept twice.
    const Ids from{2, 0, 1, 0, 3}, to{0, 1, 0, 0, 2};
    const ContactAdjacency adj = build_contact_adjacency(5, from, to);
    // Node 0 holds 0, 0, 1, 1, 2 (five entries); node 1 holds 0, 0; node 2 holds 0, 3; node 3
    // holds 2; node 4 holds nothing.
    EXPECT_EQ(adj.offsets, (std::vector<std::uint64_t>{0, 5, 7, 9, 10, 10}));
    EXPECT_EQ(adj.neighbours, (Ids{0, 0, 1, 1, 2, 0, 0, 0, 3, 2}));
    EXPECT_EQ(adj.degree(4), 0u);
}

TEST(ContactAdjacency, ParallelBuildEqualsTheSequentialOne) {
    std::mt19937_64 rng(4);
    Ids from, to;
    for (int i = 0; i < 50000; ++i) {
        // Repeats, self loops, isolated ids and trailing nodes without edges.
        from.push_back(rng() % 3 == 0 ? 7 : rng() % 900);
        to.push_back(rng() % 5 == 0 ? from.back() : rng() % 900);
    }
    const ContactAdjacency expected = build_contact_adjacency(1000, from, to);
    for (const int threads : {1, 8}) {
        const ContactAdjacency got = in_arena(threads, [&] { return build_contact_adjacency_parallel(1000, from, to); });
        EXPECT_EQ(got.offsets, expected.offsets);
        EXPECT_EQ(got.neighbours, expected.neighbours);
    }
    // No edges still yields node_count + 1 offsets, all zero.
    const ContactAdjacency empty = build_contact_adjacency_parallel(3, Ids{}, Ids{});
    EXPECT_EQ(empty.offsets, (std::vector<std::uint64_t>{0, 0, 0, 0}));
}

TEST(ContactAdjacency, NodeCountTooLargeIsAnAllocationFailure) {
    const Ids none;
    // Oversized node counts must surface as std::bad_alloc from each builder, not as another
    // error.
    EXPECT_THROW(build_contact_adjacency(std::numeric_limits<std::uint64_t>::max(), none, none), std::bad_alloc);
    EXPECT_THROW(topological_overlaps(std::uint64_t{1} << 62, none, none), std::bad_alloc);
    EXPECT_THROW(build_contact_adjacency_parallel(std::numeric_limits<std::uint64_t>::max(), none, none), std::bad_alloc);
}

// Per value, the smaller multiplicity, counted naively.
std::uint64_t common_by_counting(const Ids& a, const Ids& b) {
    std::map<std::uint32_t, std::uint64_t> ca, cb;
    for (const auto x : a) ++ca[x];
    for (const auto x : b) ++cb[x];
    std::uint64_t c = 0;
    // Only values present in a count toward the smaller multiplicity; cb.count avoids inserting
    // zeros into cb.
    for (const auto& [v, n] : ca) c += std::min(n, cb.count(v) ? cb[v] : 0);
    return c;
}

TEST(CountCommonEntries, MergeAndSearchCountTheSame) {
    EXPECT_EQ(count_common_entries(Ids{}, Ids{1, 2}), 0u);
    // Multiplicity matters: {0, 0, 1} against itself shares three entries.
    EXPECT_EQ(count_common_entries(Ids{1, 1, 2}, Ids{0, 0, 2}), 1u);
    EXPECT_EQ(count_common_entries(Ids{0, 0, 1}, Ids{0, 0, 1}), 3u);
    std::mt19937_64 rng(5);
    for (int round = 0; round < 400; ++round) {
        // Lengths on both sides of the ratio where searching replaces the merge.
        Ids a(rng() % 6), b(rng() % 200);
        for (auto& x : a) x = rng() % 64;
        for (auto& x : b) x = rng() % 64;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(count_common_entries(a, b), common_by_counting(a, b));
        // The count must not depend on which side is passed first.
        EXPECT_EQ(count_common_entries(b, a), common_by_counting(a, b));
    }
}

TEST(NeighbourBitRows, RowsOnlyForHighDegreeNodesWithinTheBudget) {
    // Nodes 0 and 1 joined to each other and to 2..65: degree 65 against a threshold of 64.
    Ids from, to;
    from.push_back(0);
    to.push_back(1);
    for (std::uint32_t k = 2; k < 66; ++k) {
        for (const std::uint32_t h : {0u, 1u}) {
            from.push_back(h);
            to.push_back(k);
        }
    }
    const ContactAdjacency adj = build_contact_adjacency(66, from, to);
    const NeighbourBitRows rows = build_neighbour_bit_rows(adj);
    // 66 nodes need ceil(66 / 64) = 2 words per row, and the two rows take 4 words in all.
    EXPECT_EQ(rows.words_per_row, 2u);
    EXPECT_NE(rows.row(0), nullptr);
    EXPECT_NE(rows.row(1), nullptr);
    EXPECT_EQ(rows.row(2), nullptr);
    EXPECT_EQ(rows.bits.size(), 4u);
    // Above 2,048 nodes the threshold is twice the row length: 2 x 33 words for 2,049 nodes.
    EXPECT_EQ(build_neighbour_bit_rows(build_contact_adjacency(2049, from, to)).row(0), nullptr);
    // The overlaps are the same whether nodes 0 and 1 get bit rows (66 nodes) or not (2,049
    // nodes).
    EXPECT_EQ(topological_overlaps(2049, from, to), topological_overlaps(66, from, to));
}

}  // namespace
}  // namespace korvane
