/*
 * Exercises the road module: build_road_graph's handling of duplicate edges, self-loops and the
 * weight-sum limit, nearest_nodes against a brute-force scan, subsample_waypoints_evenly on fixed
 * cases, and the batch routing calls. graph_of and random_grid build the graphs. nearest_by_scan
 * is the oracle whose index and distance nearest_nodes must reproduce exactly. The grid's routing
 * outputs are compared across thread counts.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "in_arena.hpp"
#include "road/batch_routing.hpp"
#include "road/nearest_nodes.hpp"
#include "road/road_graph.hpp"
#include "road/waypoints.hpp"
#include "utils/errors.hpp"
#include "utils/haversine.hpp"

namespace korvane::road {
namespace {

using U64 = std::vector<std::uint64_t>;
using I64 = std::vector<std::int64_t>;
using F64 = std::vector<double>;

// A prepared column as a plain vector, to compare.
template <class T>
std::vector<T> plain(const UninitVector<T>& column) {
    // Copies the column into a std::vector so gtest can compare it and print it.
    return {column.begin(), column.end()};
}
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both coordinate columns get the same count of zeros, and they are empty by default; that count
// need not equal the node count.
RoadGraph graph_of(const U64& from, const U64& to, const U64& weight, const F64& length, std::size_t coordinates = 0) {
    const F64 coords(coordinates, 0.0);
    return build_road_graph(from, to, weight, length, coords, coords);
}

TEST(BuildRoadGraph, KeepsTheLightestEdgeOfEachOrderedPair) {
    // (weights, lengths) of two edges 3 -> 7, then the kept weight and length.
    const std::tuple<U64, F64, std::uint64_t, double> cases[] = {
        {{5, 5}, {100.0, 50.0}, 5, 100.0},
        {{5, 3}, {100.0, 50.0}, 3, 50.0},
        {{3, 5}, {100.0, 50.0}, 3, 100.0},
        {{0, 1}, {100.0, 50.0}, 1, 100.0},  // 0 counts as 1: a tie, the earlier edge stays
        {{1, 0}, {100.0, 50.0}, 1, 100.0},
    };
    // Two parallel edges 3 -> 7 leave exactly one: weights {5, 3} keep the second edge and its
    // length 50, while the tie {5, 5} keeps the first edge's length 100.
    for (const auto& [weights, lengths, weight, length] : cases) {
        const RoadGraph g = graph_of({3, 3}, {7, 7}, weights, lengths);
        ASSERT_EQ(plain(g.edge_tails), U64{3});
        EXPECT_EQ(plain(g.edge_heads), U64{7});
        EXPECT_EQ(plain(g.edge_weights), U64{weight});
        EXPECT_EQ(plain(g.edge_lengths), F64{length});
        EXPECT_EQ(g.hierarchy.node_count(), 8u);
    }
}

TEST(BuildRoadGraph, DirectionsAreSeparateAndSelfLoopsDropped) {
    // Of 7->3 (2), 3->7 (6), 4->4, 3->7 (4) and 9->9, the loops go and 3->7 keeps weight 4 and
    // length 40. Output is ordered by tail. Node 9 had only a loop, so the count stops at 8, while
    // the 4 coordinates pass through as given.
    const RoadGraph g = graph_of({7, 3, 4, 3, 9}, {3, 7, 4, 7, 9}, {2, 6, 1, 4, 8}, {20.0, 60.0, 1.0, 40.0, 1.0}, 4);
    EXPECT_EQ(plain(g.edge_tails), (U64{3, 7}));
    EXPECT_EQ(plain(g.edge_heads), (U64{7, 3}));
    EXPECT_EQ(plain(g.edge_weights), (U64{4, 2}));
    EXPECT_EQ(plain(g.edge_lengths), (F64{40.0, 20.0}));
    EXPECT_EQ(g.hierarchy.node_count(), 8u);
    EXPECT_EQ(g.node_lat.size(), 4u);

    const RoadGraph loops = graph_of({2, 5}, {2, 5}, {1, 1}, {1.0, 1.0}, 3);
    EXPECT_EQ(loops.hierarchy.node_count(), 0u);
    EXPECT_TRUE(loops.edge_tails.empty());
}

TEST(BuildRoadGraph, WeightSumBeyondInt64IsInvalid) {
    const std::uint64_t top = std::numeric_limits<std::int64_t>::max();
    // Duplicates are dropped before the sum: one heavy pair fits.
    EXPECT_NO_THROW(graph_of({0, 0}, {1, 1}, {top, top}, {1.0, 1.0}));
    // Here (top - 1) + 1 = top still fits, because the self-loop 2 -> 2 of weight top is dropped
    // before summing.
    EXPECT_NO_THROW(graph_of({0, 1, 2}, {1, 2, 2}, {top - 1, 1, top}, {1.0, 1.0, 1.0}));
    // Each of these sums past top: top + 1, 2 * top, and top + 1 again because weight 0 counts as
    // 1.
    for (const U64& weights : {U64{top, 1}, U64{top, top}, U64{top, 0}}) {
        try {
            graph_of({0, 1}, {1, 2}, weights, {1.0, 1.0});
            ADD_FAILURE() << "no error";
        } catch (const InvalidInput& e) {
            EXPECT_STREQ(e.what(), "sum of edge_weight_ds must not exceed 9223372036854775807");
        }
    }
}

// Brute force over every usable reference point, with the tree's distance and
// tie rules.
std::pair<std::int64_t, double> nearest_by_scan(double lat, double lng, const F64& rlat, const F64& rlng) {
    // Degrees become a point on the unit sphere; the squared chord grows with the central angle,
    // so the least d2 is also the nearest point by great-circle distance.
    auto unit = [](double la, double ln) {
        const double phi = la * kDegreesToRadians, lambda = ln * kDegreesToRadians;
        return std::tuple(std::cos(lambda) * std::cos(phi), std::sin(lambda) * std::cos(phi), std::sin(phi));
    };
    if (!std::isfinite(lat) || !std::isfinite(lng)) return {-1, kInf};
    const auto [qx, qy, qz] = unit(lat, lng);
    std::int64_t best = -1;
    double best_d2 = kInf;
    for (std::size_t i = 0; i < rlat.size(); ++i) {
        // A point with any non-finite coordinate is never a candidate, so if every point is like
        // that, best stays -1.
        if (!std::isfinite(rlat[i]) || !std::isfinite(rlng[i])) continue;
        const auto [px, py, pz] = unit(rlat[i], rlng[i]);
        const double dx = qx - px, dy = qy - py, dz = qz - pz;
        // Ties are decided on this exact value, so the nested fma order fixes its rounding;
        // another association could make two near-equal points swap places.
        const double d2 = std::fma(dx, dx, std::fma(dy, dy, dz * dz));
        // Strict less-than keeps the earliest index among equal d2.
        if (d2 < best_d2) {
            best = static_cast<std::int64_t>(i);
            best_d2 = d2;
        }
    }
    if (best < 0) return {-1, kInf};
    // The distance returned is haversine metres to the winner, and the tests compare it bit for
    // bit.
    return {best, haversine_m(lat, lng, rlat[best], rlng[best])};
}

TEST(NearestNodes, MatchesAScanWithDuplicatesAndUnusablePoints) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> lat(-89.0, 89.0), lng(-180.0, 180.0);
    // Points on a coarse lattice repeat, so equal distances and identical
    // coordinates occur; some coordinates are not finite.
    auto coarse = [&](double v) { return std::round(v / 7.0) * 7.0; };
    for (std::size_t m : {1u, 2u, 3u, 17u, 500u, 20000u}) {  // the largest builds its halves in parallel
        F64 rlat, rlng, qlat, qlng;
        for (std::size_t i = 0; i < m; ++i) {
            // Positions that are 5 mod 11 get a NaN latitude and positions that are 7 mod 13 get
            // an infinite longitude; with m up to 3 there are none of them.
            rlat.push_back(i % 11 == 5 ? kNaN : coarse(lat(rng)));
            rlng.push_back(i % 13 == 7 ? kInf : coarse(lng(rng)));
        }
        for (int i = 0; i < 400; ++i) {
            qlat.push_back(i % 3 == 0 ? coarse(lat(rng)) : lat(rng));
            qlng.push_back(i % 3 == 0 ? coarse(lng(rng)) : lng(rng));
        }
        qlat.push_back(kNaN);
        qlng.push_back(0.0);
        const NearestNodes got = nearest_nodes(qlat, qlng, rlat, rlng);
        for (std::size_t i = 0; i < qlat.size(); ++i) {
            const auto [index, metres] = nearest_by_scan(qlat[i], qlng[i], rlat, rlng);
            ASSERT_EQ(got.indices[i], index) << "m=" << m << " query " << i;
            EXPECT_EQ(got.distances_m[i], metres);
        }
    }
}

TEST(NearestNodes, ManyCopiesOfAPointAreSearchedOnce) {
    // Copies of two points among a few others, shuffled: each search once took
    // every copy (quadratic in the copies); the least position must still win.
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> lat(-60.0, 60.0), lng(-180.0, 180.0);
    for (std::size_t copies : {2u, 3u, 1000u, 20000u}) {
        F64 rlat, rlng, qlat, qlng;
        for (std::size_t i = 0; i < copies; ++i) {
            rlat.push_back(i % 2 == 0 ? 45.0 : -12.5);
            rlng.push_back(i % 2 == 0 ? 9.0 : 130.25);
        }
        for (int i = 0; i < 25; ++i) {
            rlat.push_back(lat(rng));
            rlng.push_back(lng(rng));
        }
        std::vector<std::size_t> order(rlat.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::shuffle(order.begin(), order.end(), rng);
        F64 slat(rlat.size()), slng(rlat.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            slat[i] = rlat[order[i]];
            slng[i] = rlng[order[i]];
        }
        for (int i = 0; i < 300; ++i) {
            // Every tenth query lies exactly on (45, 9), where all its copies tie at zero, so the
            // least shuffled position must win.
            qlat.push_back(i % 10 == 0 ? 45.0 : lat(rng));
            qlng.push_back(i % 10 == 0 ? 9.0 : lng(rng));
        }
        const NearestNodes got = nearest_nodes(qlat, qlng, slat, slng);
        for (std::size_t i = 0; i < qlat.size(); ++i) {
            const auto [index, metres] = nearest_by_scan(qlat[i], qlng[i], slat, slng);
            ASSERT_EQ(got.indices[i], index) << "copies=" << copies << " query " << i;
            EXPECT_EQ(got.distances_m[i], metres);
        }
    }
}

TEST(NearestNodes, TiesAntimeridianAndNoUsablePoint) {
    // Identical points at 4 and 9: the smaller position wins.
    F64 rlat(12, 40.0), rlng(12, 0.0);
    for (std::size_t i = 0; i < 12; ++i) rlng[i] = 10.0 + static_cast<double>(i);
    rlng[9] = rlng[4];
    EXPECT_EQ(nearest_nodes(F64{40.0}, F64{14.01}, rlat, rlng).indices, I64{4});

    // The query is 0.15 degrees from 179.9 across the antimeridian but 10.05 degrees from 170, so
    // index 0 wins only if longitudes wrap; without wrapping, 170 would be closer.
    const NearestNodes across = nearest_nodes(F64{10.0}, F64{-179.95}, F64{10.0, 10.0}, F64{179.9, 170.0});
    EXPECT_EQ(across.indices, I64{0});

    // One reference has a NaN latitude and the other an infinite longitude, so neither is usable.
    const NearestNodes none = nearest_nodes(F64{1.0, 2.0}, F64{1.0, 2.0}, F64{kNaN, 3.0}, F64{0.0, kInf});
    EXPECT_EQ(none.indices, (I64{-1, -1}));
    EXPECT_EQ(none.distances_m, (F64{kInf, kInf}));
    EXPECT_TRUE(nearest_nodes(F64{}, F64{}, F64{1.0}, F64{1.0}).indices.empty());
}

TEST(SubsampleWaypoints, EvenPositions) {
    // Each case is (n, k, positions). For 2 <= k < n the positions are j * (n - 1) / (k - 1)
    // rounded with halves up: n = 10, k = 3 gives 0, 4.5 and 9, hence 0, 5, 9. A k of 0, 1 or at
    // least n keeps every point.
    const std::tuple<std::size_t, std::uint64_t, I64> cases[] = {
        {10, 3, {0, 5, 9}},
        {6, 4, {0, 2, 3, 5}},
        {100, 7, {0, 17, 33, 50, 66, 83, 99}},
        {3, 2, {0, 2}},
        {4, 0, {0, 1, 2, 3}},
        {4, 1, {0, 1, 2, 3}},
        {4, 4, {0, 1, 2, 3}},
        {4, 9, {0, 1, 2, 3}},
        {0, 3, {}},
    };
    for (const auto& [n, k, positions] : cases) {
        F64 lats(n), lngs(n);
        I64 values(n);
        for (std::size_t i = 0; i < n; ++i) {
            lats[i] = static_cast<double>(i) + 0.5;
            lngs[i] = -static_cast<double>(i);
            values[i] = static_cast<std::int64_t>(i);
        }
        Waypoints out;
        subsample_waypoints_evenly(lats, lngs, values, k, out);
        EXPECT_EQ(out.values, positions) << n << " " << k;
        ASSERT_EQ(out.lats.size(), positions.size());
        for (std::size_t j = 0; j < positions.size(); ++j) {
            EXPECT_EQ(out.lats[j], lats[positions[j]]);
            EXPECT_EQ(out.lngs[j], lngs[positions[j]]);
        }
    }
}

// A 30 x 30 grid with random weights and lengths in both directions.
RoadGraph random_grid(std::mt19937_64& rng) {
    const std::uint64_t w = 30;
    std::uniform_int_distribution<std::uint64_t> weight(1, 50);
    std::uniform_real_distribution<double> length(10.0, 500.0);
    U64 from, to, weights;
    F64 lengths, lat, lng;
    for (std::uint64_t v = 0; v < w * w; ++v) {
        lat.push_back(static_cast<double>(v / w) * 0.01);
        lng.push_back(static_cast<double>(v % w) * 0.01);
        for (const std::uint64_t u : {v + 1, v + w}) {
            // Skips the right neighbour at the end of a row, where v + 1 would be the first node
            // of the next row, and skips the neighbour below past the last row.
            if ((u == v + 1 && v % w == w - 1) || u >= w * w) continue;
            for (const auto& [a, b] : {std::pair(v, u), std::pair(u, v)}) {
                from.push_back(a);
                to.push_back(b);
                weights.push_back(weight(rng));
                lengths.push_back(length(rng));
            }
        }
    }
    return build_road_graph(from, to, weights, lengths, lat, lng);
}

TEST(BatchRouting, SameAnswersForAnyThreadCount) {
    std::mt19937_64 rng(9);
    const RoadGraph g = random_grid(rng);
    // Ids -2..905 reach past the grid's nodes 0..899, so some pairs name nodes outside the graph.
    std::uniform_int_distribution<std::int64_t> node(-2, 905);
    // Flows of mixed magnitude, so that a different order of additions would
    // round differently.
    std::uniform_real_distribution<double> exponent(-8.0, 8.0);
    I64 from, to;
    F64 flows;
    for (int i = 0; i < 3000; ++i) {
        from.push_back(node(rng));
        to.push_back(node(rng));
        flows.push_back(std::pow(10.0, exponent(rng)) / 3.0);
    }
    auto run = [&](int threads) {
        // All three batch calls run with the given thread count. The tuple holds their output
        // columns, so == compares every value exactly.
        return in_arena(threads, [&] {
            const PairDistances d = road_batch_distances(g, from, to);
            const PairRoutes r = road_batch_routes(g, from, to, 5);
            const EdgeFlows f = road_route_edge_flows(g, from, to, flows);
            return std::tuple(d.distance_m, d.found, r.waypoints.lats, r.waypoints.values, r.starts, r.ends, f.tails,
                              f.heads, f.totals, f.unrouted);
        });
    };
    const auto one = run(1);
    EXPECT_EQ(one, run(3));
    EXPECT_EQ(one, run(8));
}

TEST(BatchRouting, FlowTotalsAreInputOrderSumsSortedHeaviestFirst) {
    // 0 -> 1 -> 2 and a slower 0 -> 2.
    const RoadGraph g = graph_of({0, 1, 0}, {1, 2, 2}, {10, 10, 30}, {100.0, 150.0, 120.0}, 3);
    // 0->2 (5) goes 0->1->2, weight 20 against 30, and 0->1 (2) adds to 0->1. 2->0 (1) has no path
    // and -1->1 (0.5) has an outside start, so unrouted is 1.5. 1->1 (9) adds to neither. So 0->1
    // carries 7, 1->2 carries 5, and the unused 0->2 is absent.
    const EdgeFlows f = road_route_edge_flows(g, I64{0, 0, 2, -1, 1}, I64{2, 1, 0, 1, 1}, F64{5.0, 2.0, 1.0, 0.5, 9.0});
    EXPECT_EQ(f.tails, (U64{0, 1}));
    EXPECT_EQ(f.heads, (U64{1, 2}));
    EXPECT_EQ(f.totals, (F64{7.0, 5.0}));
    EXPECT_EQ(f.unrouted, 1.5);

    // NaN totals go last; equal totals by (tail, head).
    const RoadGraph chain = graph_of({0, 1, 2, 3}, {1, 2, 3, 4}, {1, 1, 1, 1}, {1.0, 1.0, 1.0, 1.0});
    // The NaN flow of 0->2 makes 0->1 and 1->2 NaN, and adding 1 keeps 0->1 NaN. 2->3 and 3->4 tie
    // at 4 and sort by tail, and the two NaN edges follow, also sorted by tail.
    const EdgeFlows g2 = road_route_edge_flows(chain, I64{0, 2, 3, 0}, I64{2, 3, 4, 1}, F64{kNaN, 4.0, 4.0, 1.0});
    EXPECT_EQ(g2.tails, (U64{2, 3, 0, 1}));
    EXPECT_EQ(g2.totals[0], 4.0);
    EXPECT_EQ(g2.totals[1], 4.0);
    EXPECT_TRUE(std::isnan(g2.totals[2]) && std::isnan(g2.totals[3]));

    // No pairs give an unrouted total of -0.0, while one routed pair of flow -0.0 gives +0.0;
    // signbit tells the two zeros apart where == cannot.
    EXPECT_TRUE(std::signbit(road_route_edge_flows(chain, I64{}, I64{}, F64{}).unrouted));
    EXPECT_FALSE(std::signbit(road_route_edge_flows(chain, I64{0}, I64{1}, F64{-0.0}).unrouted));
}

}  // namespace
}  // namespace korvane::road
