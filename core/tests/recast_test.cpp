/*
 * Tests the pieces of the recast null model against fixed cases and against each other. The node
 * ordering has a counting-sort path and a comparison-sort path, and the tests check that both give
 * the same order. The expected-degree sampler is checked for how many generator draws it spends,
 * and expected_degree_graph for its errors and for the shape of its output. T-RND windows are
 * compared with the replica worker's aggregated pairs at several thread counts. Further cases fix
 * null tail shapes, threshold ranks, weight and overlap thresholds, tail retention, edge classes
 * and saturating conversion. The last tests check that the replica runner merges the same
 * summaries at any thread count, turns worker failures into exceptions and runs every replica
 * once.
 */
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "failure_of.hpp"
#include "in_arena.hpp"
#include "social/edge_counts.hpp"
#include "social/expected_degree.hpp"
#include "social/null_summary.hpp"
#include "social/recast_null_model.hpp"
#include "social/recast_thresholds.hpp"
#include "utils/checked.hpp"
#include "utils/total_order.hpp"

namespace korvane {
namespace {

using Ids = std::vector<std::uint32_t>;
using Degrees = std::vector<std::uint64_t>;
// Used as the largest degree, node count and replica count, where sums and products must saturate
// or be refused rather than wrap.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// ---- orders and samplers -------------------------------------------------

TEST(OrderNodesByDegree, Cases) {
    struct Case {
        Degrees degrees;
        Ids order;
    };
    // Rows order nodes by degree, highest first, with ties in increasing id: {1, 3, 0, 3, 2} gives
    // 1 and 3 (degree 3), then 4 (2), 0 (1) and 2 (0).
    const Case cases[] = {
        {{}, {}},
        {{0}, {0}},
        {{0, 0, 0}, {0, 1, 2}},
        {{1, 3, 0, 3, 2}, {1, 3, 4, 0, 2}},
        // Degrees beyond the node count take the comparison sort: same order.
        {{5, 1 << 20, 5, 0}, {1, 0, 2, 3}},
        {{kMax, 1, kMax - 1, kMax}, {0, 3, 2, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(order_nodes_by_degree(c.degrees), c.order);
}

TEST(OrderNodesByDegree, CountingAndComparisonSortsAgree) {
    std::mt19937_64 rng(3);
    Degrees small(5000);
    // Every degree stays below 40, far under the 5000 nodes, so this sequence stays off the
    // comparison sort.
    for (auto& d : small) d = rng() % 40;
    Degrees large = small;
    large.push_back(1 << 30);  // forces the comparison sort
    Ids expected = order_nodes_by_degree(small);
    Ids got = order_nodes_by_degree(large);
    // The appended node has the largest degree and leads the order; after it, the other nodes must
    // appear in the counting sort's order, ties included.
    EXPECT_EQ(got.front(), 5000u);
    EXPECT_EQ(Ids(got.begin() + 1, got.end()), expected);
}

// The pairs the sampler yields for a dense degree sequence.
std::vector<std::pair<std::uint32_t, std::uint32_t>> sampled(const Degrees& degrees, Xoshiro256pp& g) {
    // The weights are pushed in the order's sequence, not in node id order.
    const Ids order = order_nodes_by_degree(degrees);
    std::vector<double> weights;
    std::uint64_t sum = 0;
    for (const std::uint32_t x : order) {
        // Zero-degree nodes stay in the order but get no weight entry, so weights can be shorter
        // than order; they still add 0 to the sum.
        if (degrees[x] > 0) weights.push_back(static_cast<double>(degrees[x]));
        sum += degrees[x];
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    // The callback decodes each PairKey back into its two endpoints so that whole runs can be
    // compared as plain pairs.
    sample_expected_degree_edges(order, weights, degrees.size(), sum, g,
                                 [&](PairKey pair) { out.emplace_back(pair_first(pair), pair_second(pair)); });
    return out;
}

TEST(ExpectedDegreeSampler, CertainEdgeDrawsOnce) {
    // p = 1: no skip draw; q / p = 1 beats every draw, which is taken anyway.
    for (std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{77}, kMax}) {
        // replay starts from the same seed so that it can measure how far g advanced during
        // sampling.
        Xoshiro256pp g(seed), replay(seed);
        EXPECT_EQ(sampled({2, 2}, g), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}}));
        // Skipping one replay output and then matching the next outputs shows that the whole
        // sample of {2, 2} used exactly one draw, for every seed tried, kMax included.
        replay.next_u64();
        EXPECT_EQ(g.next_u64(), replay.next_u64());
    }
}

TEST(ExpectedDegreeSampler, ZeroDrawEndsTheWalk) {
    // A first draw of exactly 0 makes the skip infinite: node 0 (first in the
    // order) gets no edge from its walk, and no later walk reaches back to it.
    Xoshiro256pp zero = Xoshiro256pp::from_state({0, 1, 0, 0});
    // The check runs on a copy, so zero itself still begins with the 0 draw when sampled() uses
    // it.
    ASSERT_EQ(Xoshiro256pp(zero).next_u64(), 0u);
    const auto pairs = sampled({1, 1, 1, 1}, zero);
    // Only the first element is checked: node 0 never opens a pair.
    for (const auto& [a, b] : pairs) EXPECT_NE(a, 0u);
}

TEST(ExpectedDegreeSampler, UnweightedNodesTakeOneRejectionDraw) {
    // The same weighted nodes with one more node of degree 0: the walk that
    // reaches it spends one more draw, which shifts the later nodes' draws.
    Xoshiro256pp a(5), b(5);
    const Degrees without{3, 3, 2, 2, 2};
    Degrees with = without;
    with.push_back(0);
    // Both samples are discarded; only the generators' final states are compared.
    sampled(without, a);
    sampled(with, b);
    EXPECT_NE(a.state(), b.state());
}

TEST(ExpectedDegreeGraph, Errors) {
    // kMax + 1 wraps past 2^64 and is refused.
    EXPECT_EQ(failure_of([] { expected_degree_graph(Degrees{kMax, 1}, 0); }),
              "degrees must sum to less than 2**64");
    // kMax - 1 + 1 is exactly kMax, which is accepted, so only a true overflow fails.
    EXPECT_EQ(failure_of([] { expected_degree_graph(Degrees{kMax - 1, 1}, 0); }), std::nullopt);
    // 2^32 is the first refused count; 2^32 - 1 passes on the next line.
    EXPECT_EQ(failure_of([] { check_sampling_node_count(std::uint64_t{1} << 32); }),
              "node_count must be smaller than 2**32");
    EXPECT_EQ(failure_of([] { check_sampling_node_count((std::uint64_t{1} << 32) - 1); }), std::nullopt);
    // Nothing to sample: no check, no per-node table.
    const Ids none;
    // With no pairs, even a node count of kMax raises nothing.
    EXPECT_TRUE(rnd_null_graph(kMax, none, none, 3).empty());
    const Ids self{7};
    // A lone self pair counts as nothing to sample: 2^40 nodes pass unchecked.
    EXPECT_TRUE(rnd_null_graph(std::uint64_t{1} << 40, self, self, 3).empty());
    const Ids from{0}, to{1};
    // One real edge makes the node-count check run, and 2^32 fails it.
    EXPECT_EQ(failure_of([&] { rnd_null_graph(std::uint64_t{1} << 32, from, to, 3); }),
              "node_count must be smaller than 2**32");
    // The endpoints are checked as they are read, self pairs included.
    EXPECT_EQ(failure_of([&] { rnd_null_graph(1, from, to, 3); }), "edge endpoints must be smaller than node_count");
    // The same self pair that passed at 2^40 fails at node count 7, because its endpoint 7 is read
    // and checked before being dropped.
    EXPECT_EQ(failure_of([&] { rnd_null_graph(7, self, self, 3); }), "edge endpoints must be smaller than node_count");
    const std::vector<WindowPairs> empty_windows(3);
    // Windows with no pairs come back unchanged, even at node count kMax.
    EXPECT_EQ(t_rnd_windows(kMax, empty_windows, 1, 2), empty_windows);
}

TEST(ExpectedDegreeGraph, EdgesAreCanonicalUniqueAndFollowTheDegrees) {
    std::mt19937_64 rng(9);
    Degrees degrees(3000);
    // 1 - U lies in (0, 1], so the power is at least 1: every node has degree 1 or more, and the
    // tail is heavy.
    for (auto& d : degrees) d = static_cast<std::uint64_t>(std::pow(1.0 - std::uniform_real_distribution<>()(rng), -1.0 / 1.5));
    const WindowPairs pairs = expected_degree_graph(degrees, 42);
    EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end()));
    // Sorted with no adjacent equal keys means that no pair repeats.
    EXPECT_EQ(std::adjacent_find(pairs.begin(), pairs.end()), pairs.end());
    std::vector<double> got(degrees.size());
    for (const PairKey k : pairs) {
        // Each pair is canonical, smaller endpoint first, and never a self pair.
        ASSERT_LT(pair_first(k), pair_second(k));
        ++got[pair_first(k)];
        ++got[pair_second(k)];
    }
    double sum = 0, expected_sum = 0;
    for (std::size_t x = 0; x < degrees.size(); ++x) sum += got[x], expected_sum += static_cast<double>(degrees[x]);
    // Capped probabilities lose a little mass at the hubs.
    EXPECT_NEAR(sum / expected_sum, 0.97, 0.05);
    // The same seed reproduces the graph exactly; a different seed changes it.
    EXPECT_EQ(expected_degree_graph(degrees, 42), pairs);
    EXPECT_NE(expected_degree_graph(degrees, 43), pairs);
}

// ---- T-RND and the replicas ----------------------------------------------

std::vector<WindowPairs> random_windows(std::uint64_t seed, std::uint32_t nodes, int count, int edges) {
    std::mt19937_64 rng(seed);
    std::vector<WindowPairs> windows(count);
    for (auto& w : windows) {
        for (int i = 0; i < edges; ++i) {
            // One draw in three takes b from nodes below 10, which piles edges onto a few low ids.
            const std::uint32_t a = rng() % nodes, b = rng() % (rng() % 3 == 0 ? 10 : nodes);
            // Self pairs are skipped, so a window can hold fewer than `edges` pairs.
            if (a != b) w.push_back(canonical_pair_key(a, b));
        }
        sort_window_pairs(w);
    }
    windows[1].clear();  // a window without edges keeps its place
    return windows;
}

TEST(TRnd, FirstWindowOfReplicaZeroIsTheRndGraph) {
    const auto windows = random_windows(1, 200, 3, 400);
    Ids from, to;
    for (const PairKey k : windows[0]) from.push_back(pair_first(k)), to.push_back(pair_second(k));
    // Replica 0's first window equals the RND graph of window 0's endpoints with the same seed,
    // and replica 1's does not, so the replica number changes the draws. The node count of 300
    // exceeds every id in use.
    EXPECT_EQ(t_rnd_windows(300, windows, 99, 0)[0], rnd_null_graph(300, from, to, 99));
    EXPECT_NE(t_rnd_windows(300, windows, 99, 1)[0], rnd_null_graph(300, from, to, 99));
}

TEST(TRnd, ReplicaWorkerCountsTheTRndWindows) {
    const auto windows = random_windows(2, 300, 6, 600);
    const auto metadata = build_window_sampling_metadata(windows);
    // Window 1 has no edges and no metadata: the others keep their seeds.
    ASSERT_EQ(metadata.size(), windows.size() - 1);
    for (std::uint64_t replica : {0, 3}) {
        // The reference counts each pair across all T-RND windows sampled one after another.
        const auto expected = aggregate_window_edges(t_rnd_windows(300, windows, 5, replica), windows.size());
        for (int threads : {1, 3}) {
            // Running at 1 and 3 threads must give identical edges and float weights, so the
            // result cannot depend on how the work is split.
            const auto got = in_arena(threads, [&] {
                return sample_null_pairs(metadata, 300, 5, replica).weigh_f32(windows.size());
            });
            EXPECT_EQ(got.edge_from, expected.edge_from);
            EXPECT_EQ(got.edge_to, expected.edge_to);
            EXPECT_EQ(got.weight, expected.weight);
        }
    }
}

// ---- tails, thresholds and classes ---------------------------------------

TEST(NullTailShape, Cases) {
    struct Case {
        std::uint64_t node_count, replicas;
        double p_rnd;
        std::uint64_t capacity, limit;
        bool keep_upper;
    };
    // The rows fit capacity = ceil(tail share × pairs × replicas) + 2, with limit = max(2 ×
    // capacity, 65536). For 100 nodes, 4950 pairs × 2 replicas = 9900, and p_rnd 0.5 gives 4950 +
    // 2 = 4952. For 100000 nodes at 0.05, 4999950000 × 10 × 0.05 + 2 gives 2499975002, doubled to
    // 4999950004. keep_upper is true up to p_rnd 0.5 and false above it.
    const Case cases[] = {
        {0, 5, 0.05, 2, 65536, true},
        {1, 5, 0.05, 2, 65536, true},
        {100, 1, 0.0, 2, 65536, true},
        {100, 1, 1.0, 2, 65536, false},
        {100, 2, 0.5, 4952, 65536, true},          // 0.5 x 9900 + 2
        {100, 2, 0.7, 2973, 65536, false},         // 1 - 0.7 rounds up: 9900 x 0.30000000000000004
        {100000, 10, 0.05, 2499975002, 4999950004, true},
        // total saturates at 2^64 - 1 (2^64 as a double); at p_rnd 0.5 the doubling saturates.
        {kMax, kMax, 0.05, 922337203685477634ULL, 1844674407370955268ULL, true},
        {kMax, kMax, 0.5, (std::uint64_t{1} << 63) + 2, kMax, true},
    };
    for (const Case& c : cases) {
        const NullTailShape s = null_tail_shape(node_pair_count(c.node_count), c.replicas, c.p_rnd);
        EXPECT_EQ(s.capacity, c.capacity) << c.node_count << " " << c.p_rnd;
        EXPECT_EQ(s.compaction_limit, c.limit) << c.node_count << " " << c.p_rnd;
        EXPECT_EQ(s.keep_upper, c.keep_upper);
    }
    // n(n-1)/2 at n = kMax would wrap; the count comes out as kMax / 2 instead.
    EXPECT_EQ(node_pair_count(kMax), kMax / 2);
}

TEST(ThresholdRank, Cases) {
    struct Case {
        std::uint64_t n;
        double p_rnd;
        std::uint64_t rank;
    };
    // The rows fit ceil(n × (1 − p)) − 1, held at 0: 10 at 0.05 gives ceil(9.5) − 1 = 9, 10 at 0.1
    // gives 9 − 1 = 8, and 10 at 1.0 gives 0.
    const Case cases[] = {
        {10, 0.05, 9}, {10, 0.1, 8}, {10, 0.5, 4}, {10, 0.0, 9}, {10, 1.0, 0},
        {1, 0.0, 0},   {1, 0.5, 0},  {1, 1.0, 0},
        {3, 0.3, 2},  // 3 x 0.7 rounds to just above 2.1
        {kMax, 0.0, kMax - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(threshold_rank(c.n, c.p_rnd), c.rank) << c.n << " " << c.p_rnd;
}

WeightHistogram histogram_of(std::initializer_list<std::pair<float, std::uint64_t>> entries) {
    WeightHistogram h;
    // Keys are raw float bit patterns, so the histogram tells -0.0 apart from +0.0 and holds NaN
    // as an ordinary key.
    for (const auto& [v, c] : entries) h[std::bit_cast<std::uint32_t>(v)] = c;
    return h;
}

TEST(WeightThreshold, Cases) {
    // Ten values: six of 0.25 at sorted indices 0 to 5, three of 0.5 at 6 to 8, one of 1.0 at 9.
    // At 0.2 the rank is ceil(8) − 1 = 7, which lands on 0.5; at 0.05 it is 9 (1.0), at 1.0 it is
    // 0 and at 0.4 it is 5 (both 0.25).
    EXPECT_EQ(weight_threshold_from_histogram(histogram_of({{0.25f, 6}, {0.5f, 3}, {1.0f, 1}}), 0.2), 0.5);
    EXPECT_EQ(weight_threshold_from_histogram(histogram_of({{0.25f, 6}, {0.5f, 3}, {1.0f, 1}}), 0.05), 1.0);
    EXPECT_EQ(weight_threshold_from_histogram(histogram_of({{0.25f, 6}, {0.5f, 3}, {1.0f, 1}}), 1.0), 0.25);
    EXPECT_EQ(weight_threshold_from_histogram(histogram_of({{0.25f, 6}, {0.5f, 3}, {1.0f, 1}}), 0.4), 0.25);
    EXPECT_EQ(weight_threshold_from_histogram({}, 0.5), 1.0);
    // An entry with count 0 behaves like an empty histogram and gives 1.0.
    EXPECT_EQ(weight_threshold_from_histogram(histogram_of({{0.3f, 0}}), 0.5), 1.0);
    // A value that is not a number sorts above everything.
    EXPECT_EQ(weight_threshold_from_histogram(histogram_of({{0.1f, 1}, {std::nanf(""), 1}}), 1.0), double{0.1f});
}

NullTailSample tail_of(std::vector<float> values, double p_rnd, std::uint64_t replicas = 1) {
    // Here the number of values stands in as the pair count, so the shape covers all of them.
    const NullTailShape shape = null_tail_shape(values.size(), replicas, p_rnd);
    NullTailSample tail = empty_null_tail(shape);
    offer_to_tail(tail, shape, values);
    return tail;
}

TEST(OverlapThreshold, Cases) {
    // Sorted 0.1 < 0.2 < 0.3 < 0.4. At p 0.25 the rank is ceil(3) − 1 = 2, giving 0.3 from the
    // upper tail; at 0.75 it is 0, giving 0.1 from the lower tail.
    auto tail = tail_of({0.4f, 0.1f, 0.3f, 0.2f}, 0.25);
    EXPECT_TRUE(tail.keep_upper);
    EXPECT_EQ(overlap_threshold_from_tail(tail, 0.25), double{0.3f});
    tail = tail_of({0.4f, 0.1f, 0.3f, 0.2f}, 0.75);
    EXPECT_FALSE(tail.keep_upper);
    EXPECT_EQ(overlap_threshold_from_tail(tail, 0.75), double{0.1f});
    NullTailSample empty;
    // A default tail with no values gives 1.0, as an empty histogram does.
    EXPECT_EQ(overlap_threshold_from_tail(empty, 0.3), 1.0);
    tail = tail_of({0.7f}, 0.0);
    EXPECT_EQ(overlap_threshold_from_tail(tail, 0.0), double{0.7f});
}

TEST(OverlapThreshold, TailOfManyChunksGivesTheNearestRank) {
    // Enough values to compact many times; the tail's rank must be the full
    // sort's, on both sides, with repeated values and signed zeros.
    std::mt19937_64 rng(4);
    std::vector<float> values(300'000);
    // Only 5000 levels among 300000 values, so values repeat heavily; rng() % 5000 == 0 also
    // yields +0.0.
    for (auto& v : values) v = static_cast<float>(rng() % 5000) / 4999.0f;
    // A single -0.0 among several +0.0, so the tail must order signed zeros the way the
    // total-order sort does.
    values[17] = -0.0f;
    for (double p : {0.0, 0.05, 0.3, 0.5, 0.7, 0.95, 1.0}) {
        std::vector<float> sorted = values;
        std::sort(sorted.begin(), sorted.end(), total_order_less_f32);
        // Offered as several replicas' summaries merged in some order.
        const NullTailShape shape = null_tail_shape(values.size() / 3, 3, p);
        WeightHistogram h;
        NullTailSample merged = empty_null_tail(shape);
        // The parts are merged out of order, so the result must not depend on the order of the
        // merge.
        for (int part : {2, 0, 1}) {
            NullReplicaSummary s;
            s.overlap_tail = empty_null_tail(shape);
            offer_to_tail(s.overlap_tail, shape, std::span(values).subspan(part * 100'000, 100'000));
            EXPECT_LE(s.overlap_tail.values.size(), shape.compaction_limit);
            merge_null_summary(h, merged, shape, std::move(s));
        }
        // value_count counts every value offered, not just the ones kept in the tail.
        EXPECT_EQ(merged.value_count, values.size());
        const double expected = sorted[threshold_rank(values.size(), p)];
        // Comparing bits keeps -0.0 and +0.0 distinct, which == would not.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(overlap_threshold_from_tail(merged, p)),
                  std::bit_cast<std::uint64_t>(expected))
            << p;
    }
}

TEST(RetainExtremeTail, KeepsTheCapacityMostExtreme) {
    NullTailSample t;
    t.values = {3, -1, 7, 7, 2, 9, -0.0f, 0.0f};
    t.value_count = 8;
    t.capacity = 3;
    t.keep_upper = true;
    retain_extreme_tail(t);
    std::sort(t.values.begin(), t.values.end());
    // Capacity 3 in the upper tail keeps both 7s and the 9; duplicates take two places.
    EXPECT_EQ(t.values, (std::vector<float>{7, 7, 9}));
    t.values = {3, -1, 7, 7, 2, 9, 0.0f, -0.0f};
    t.keep_upper = false;
    retain_extreme_tail(t);
    std::sort(t.values.begin(), t.values.end(), total_order_less_f32);
    ASSERT_EQ(t.values.size(), 3u);
    EXPECT_EQ(t.values[0], -1.0f);
    // In the lower tail, -0.0 counts as below +0.0, so 2 is dropped while both zeros stay.
    EXPECT_TRUE(std::signbit(t.values[1]));  // -0.0 before +0.0
    EXPECT_FALSE(std::signbit(t.values[2]));
    // Retention changes only the kept values, never the count of values seen.
    EXPECT_EQ(t.value_count, 8u);
    // At most capacity: untouched, in order.
    t.values = {5, 1};
    retain_extreme_tail(t);
    EXPECT_EQ(t.values, (std::vector<float>{5, 1}));
}

TEST(ClassifyEdges, Cases) {
    const float nan = std::nanf("");
    const std::vector<float> weights{0.5f, 0.6f, 0.5f, 0.2f, nan, 0.9f};
    const std::vector<float> overlaps{0.4f, 0.3f, 0.3f, 0.1f, 0.9f, nan};
    // The classes follow strict comparisons: 0 when both exceed their thresholds, 1 for weight
    // only, 2 for overlap only, 3 for neither. Edge 1 has an overlap equal to the threshold, so it
    // is not above and gets 1. NaN never compares above, so edges 4 and 5 get 2 and 1.
    EXPECT_EQ(classify_edges(weights, overlaps, 0.5, double{0.3f}), (std::vector<std::uint8_t>{2, 1, 3, 3, 2, 1}));
    EXPECT_EQ(classify_edges(weights, overlaps, 0.1, 0.0), (std::vector<std::uint8_t>{0, 0, 0, 0, 2, 1}));
    // The output has two entries, as many as the shortened overlaps, and nothing exceeds 1.0.
    EXPECT_EQ(classify_edges(weights, std::span(overlaps).first(2), 1.0, 1.0), (std::vector<std::uint8_t>{3, 3}));
    // The float is widened, not the threshold narrowed: 0.1f is above 0.1.
    EXPECT_EQ(classify_edges(std::vector<float>{0.1f}, std::vector<float>{0.1f}, 0.1, double{0.1f}),
              (std::vector<std::uint8_t>{1}));
}

TEST(SaturatingConversion, Cases) {
    // Negative and NaN inputs become 0, and fractions are truncated.
    EXPECT_EQ(saturating_u64(-1.0), 0u);
    EXPECT_EQ(saturating_u64(std::nan("")), 0u);
    EXPECT_EQ(saturating_u64(2.9), 2u);
    EXPECT_EQ(saturating_u64(0x1.0p64), kMax);
    EXPECT_EQ(saturating_u64(std::numeric_limits<double>::infinity()), kMax);
    // The largest double below 2^64 is converted exactly; 2^64 itself and infinity go to kMax.
    EXPECT_EQ(saturating_u64(0x1.fffffffffffffp63), 0xfffffffffffff800ULL);
}

// ---- the replica threads ---------------------------------------------------

TEST(NullReplicas, MergedSummariesDoNotDependOnThreadsOrFailures) {
    const auto windows = random_windows(8, 150, 5, 300);
    const auto metadata = build_window_sampling_metadata(windows);
    const auto run = [&] {
        MemoryBudget budget;
        // Seven replicas over 150 nodes at p_rnd 0.05, with a fresh budget for each run.
        return run_null_replicas(metadata, windows.size(), 150, 0.05, 7, 11, budget, recast_null_worker);
    };
    // a runs in the default arena and b on one thread; their summaries must match.
    const MergedNullSummaries a = run(), b = in_arena(1, run);
    EXPECT_EQ(a.weight_histogram, b.weight_histogram);
    EXPECT_EQ(a.overlap_tail.value_count, b.overlap_tail.value_count);
    // The kept tail values may come out in any order, so both sides are sorted before comparing.
    auto va = a.overlap_tail.values, vb = b.overlap_tail.values;
    std::sort(va.begin(), va.end());
    std::sort(vb.begin(), vb.end());
    EXPECT_EQ(va, vb);
    std::uint64_t histogram_total = 0;
    for (const auto& [key, count] : a.weight_histogram) histogram_total += count;
    // Every weighed pair adds one histogram count and one tail value, so the two totals agree.
    EXPECT_EQ(histogram_total, a.overlap_tail.value_count);

    // A failing replica does not escape as its own exception: the runner raises a Panic with a
    // fixed message.
    const NullWorker failing = [](const NullWorkerTask& task) {
        if (task.replica == 4) throw std::runtime_error("replica failed");
        return recast_null_worker(task);
    };
    MemoryBudget budget;
    try {
        run_null_replicas(metadata, windows.size(), 150, 0.05, 7, 11, budget, failing);
        FAIL() << "expected a panic";
    } catch (const Panic& e) {
        EXPECT_STREQ(e.what(), "a scoped thread panicked");
    }
    const NullWorker out_of_memory = [](const NullWorkerTask& task) {
        if (task.replica == 2) throw std::bad_alloc();
        return recast_null_worker(task);
    };
    // An allocation failure in a worker passes through as std::bad_alloc rather than becoming a
    // Panic.
    EXPECT_THROW(run_null_replicas(metadata, windows.size(), 150, 0.05, 7, 11, budget, out_of_memory), std::bad_alloc);
    // Summaries of more replicas than the budget holds: refused before any runs.
    std::atomic<int> ran{0};
    const NullWorker counting = [&](const NullWorkerTask& task) {
        ++ran;
        return recast_null_worker(task);
    };
    // The budget holds 100 summaries, and 101 replicas are asked for.
    MemoryBudget small(100 * sizeof(NullReplicaSummary));
    EXPECT_THROW(run_null_replicas(metadata, windows.size(), 150, 0.05, 101, 11, small, counting), SizeOverflow);
    // Zero calls shows that the size check ran before any worker started.
    EXPECT_EQ(ran, 0);
}

TEST(NullReplicas, EveryReplicaRunsOnce) {
    const auto windows = random_windows(8, 50, 2, 40);
    const auto metadata = build_window_sampling_metadata(windows);
    for (std::uint64_t replicas : {1, 3, 500}) {
        std::mutex m;
        std::vector<std::uint64_t> seen;
        const NullWorker record = [&](const NullWorkerTask& task) {
            {
                // Workers run concurrently, so the shared record is locked.
                std::lock_guard lock(m);
                seen.push_back(task.replica);
            }
            return recast_null_worker(task);
        };
        MemoryBudget budget;
        run_null_replicas(metadata, windows.size(), 50, 0.5, replicas, 1, budget, record);
        std::sort(seen.begin(), seen.end());
        std::vector<std::uint64_t> all(replicas);
        std::iota(all.begin(), all.end(), 0);
        // Sorted indices equal to 0 .. replicas − 1 mean that each replica ran exactly once, with
        // none skipped or repeated.
        EXPECT_EQ(seen, all);
    }
}

}  // namespace
}  // namespace korvane
