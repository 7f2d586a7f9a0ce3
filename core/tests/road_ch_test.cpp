#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <queue>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "in_arena.hpp"
#include "road/ch/flat_adjacency.hpp"
#include "road/ch/hierarchy.hpp"
#include "road/ch/witness_search.hpp"
#include "utils/errors.hpp"

namespace korvane::road::ch {
namespace {

constexpr std::uint64_t kUnreached = std::numeric_limits<std::uint64_t>::max();

struct Graph {
    std::vector<std::uint64_t> tails, heads, weights;
    std::uint64_t node_count = 0;
};

// Unique (tail, head) pairs in increasing order, no self-loops, the lighter of
// two parallel edges kept.
Graph normalised(std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> edges) {
    std::sort(edges.begin(), edges.end());
    Graph g;
    for (const auto& [a, b, w] : edges) {
        if (a == b) continue;
        if (!g.tails.empty() && g.tails.back() == a && g.heads.back() == b) continue;
        g.tails.push_back(a);
        g.heads.push_back(b);
        g.weights.push_back(std::max<std::uint64_t>(w, 1));
        g.node_count = std::max(g.node_count, std::max(a, b) + 1);
    }
    return g;
}

Graph random_graph(std::mt19937_64& rng, std::uint64_t nodes, std::size_t edges, std::uint64_t max_weight) {
    std::uniform_int_distribution<std::uint64_t> node(0, nodes - 1), weight(0, max_weight);
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> list;
    for (std::size_t i = 0; i < edges; ++i) list.emplace_back(node(rng), node(rng), weight(rng));
    return normalised(std::move(list));
}

// A grid of w x h nodes with edges between neighbours, each direction with
// its own random weight from min_weight to max_weight; a street is one-way
// (either direction) with probability one_way. Weights in a narrow band, as
// in a city without road classes, give long shortest paths that zigzag and
// almost tie, and the dense last rounds of a contraction.
Graph grid_graph(std::mt19937_64& rng, std::uint64_t w, std::uint64_t h, std::uint64_t max_weight,
                 std::uint64_t min_weight = 1, double one_way = 0) {
    std::uniform_int_distribution<std::uint64_t> weight(min_weight, max_weight);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> list;
    auto street = [&](std::uint64_t a, std::uint64_t b) {
        const bool one = unit(rng) < one_way, flip = unit(rng) < 0.5;
        if (!one || !flip) list.emplace_back(a, b, weight(rng));
        if (!one || flip) list.emplace_back(b, a, weight(rng));
    };
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint64_t v = y * w + x;
            if (x + 1 < w) street(v, v + 1);
            if (y + 1 < h) street(v, v + w);
        }
    }
    return normalised(std::move(list));
}

// Plain Dijkstra from one source over the input edges.
std::vector<std::uint64_t> dijkstra(const Graph& g, std::uint64_t source) {
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> out(g.node_count);
    for (std::size_t e = 0; e < g.tails.size(); ++e) out[g.tails[e]].emplace_back(g.heads[e], g.weights[e]);
    std::vector<std::uint64_t> dist(g.node_count, kUnreached);
    using Item = std::pair<std::uint64_t, std::uint64_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
    dist[source] = 0;
    heap.emplace(0, source);
    while (!heap.empty()) {
        const auto [d, u] = heap.top();
        heap.pop();
        if (d != dist[u]) continue;
        for (const auto& [v, w] : out[u]) {
            if (d + w < dist[v]) {
                dist[v] = d + w;
                heap.emplace(dist[v], v);
            }
        }
    }
    return dist;
}

// Every answer of the calculator against Dijkstra (to every target_step-th
// target): same reachability and weight, and the edges form a path from
// source to target of that weight.
void expect_exact(const Graph& g, const Hierarchy& h, const std::vector<std::uint64_t>& sources,
                  std::uint64_t target_step = 1) {
    PathCalculator calc(h);
    std::vector<std::uint32_t> edges;
    for (std::uint64_t s : sources) {
        const auto dist = dijkstra(g, s);
        for (std::uint64_t t = 0; t < g.node_count; t += target_step) {
            const auto got = calc.shortest_path(s, t, edges);
            ASSERT_EQ(got.has_value(), dist[t] != kUnreached) << s << " -> " << t;
            if (!got) {
                EXPECT_TRUE(edges.empty());
                continue;
            }
            ASSERT_EQ(*got, dist[t]) << s << " -> " << t;
            std::uint64_t at = s, total = 0;
            for (std::uint32_t e : edges) {
                ASSERT_EQ(g.tails[e], at);
                at = g.heads[e];
                total += g.weights[e];
            }
            EXPECT_EQ(at, t);
            EXPECT_EQ(total, *got);
        }
    }
}

Hierarchy prepare(const Graph& g, CoreSwitch core = {}) {
    return Hierarchy::prepare(g.tails, g.heads, g.weights, core);
}

// The contraction as built, the whole graph handed to the core elimination,
// the core taken at three arcs per node whatever its size, and the whole
// graph left to the queries' searches.
const CoreSwitch kSwitches[] = {
    {},
    {.arcs_per_node = 0, .min_nodes = 0, .share = 0},
    {.arcs_per_node = 3, .min_nodes = 0, .share = 0},
    {.arcs_per_node = 0, .min_nodes = 0, .share = 0, .work_per_arc = -1},
};

// A sparse random street graph (one-way and two-way) of `nodes` nodes with
// hubs joined both ways to many nodes, a hub that is only entered and one
// that is only left, and a star hanging off node 0. Small weights make many
// shortest paths tie.
Graph hub_graph(std::mt19937_64& rng, std::uint64_t nodes, std::uint64_t hubs, std::uint64_t links,
                std::uint64_t leaves) {
    std::uniform_int_distribution<std::uint64_t> node(0, nodes - 1), weight(1, 4);
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> list;
    for (std::uint64_t i = 0; i < 2 * nodes; ++i) {
        const std::uint64_t a = node(rng), b = node(rng);
        list.emplace_back(a, b, weight(rng));
        if (i % 3 != 0) list.emplace_back(b, a, weight(rng));
    }
    std::uint64_t next = nodes;
    for (std::uint64_t h = 0; h < hubs + 2; ++h, ++next) {
        for (std::uint64_t k = 0; k < links; ++k) {
            const std::uint64_t a = node(rng);
            if (h != hubs + 1) list.emplace_back(a, next, weight(rng));  // the last hub is only left
            if (h != hubs) list.emplace_back(next, a, weight(rng));      // the one before only entered
        }
    }
    const std::uint64_t centre = next++;
    list.emplace_back(0, centre, 1);
    list.emplace_back(centre, 0, 1);
    for (std::uint64_t k = 0; k < leaves; ++k, ++next) {
        list.emplace_back(centre, next, weight(rng));
        list.emplace_back(next, centre, weight(rng));
    }
    return normalised(std::move(list));
}


TEST(ContractionHierarchy, MatchesDijkstraOnRandomGraphs) {
    std::mt19937_64 rng(7);
    // Sparse and dense, with unit, tiny and wide weight ranges (many equal
    // weights stress the witness searches' ties).
    const std::tuple<std::uint64_t, std::size_t, std::uint64_t> cases[] = {
        {8, 12, 3},       {30, 60, 1},      {50, 400, 5},    {120, 300, 1000},
        {200, 1200, 2},   {300, 900, 40},   {300, 1500, 1},  {60, 3000, 100000},
    };
    for (const auto& [nodes, edges, max_weight] : cases) {
        for (int round = 0; round < 3; ++round) {
            const Graph g = random_graph(rng, nodes, edges, max_weight);
            std::vector<std::uint64_t> sources;
            for (std::uint64_t s = 0; s < g.node_count; s += 1 + g.node_count / 25) sources.push_back(s);
            for (const CoreSwitch core : kSwitches) {
                const Hierarchy h = prepare(g, core);
                EXPECT_EQ(h.node_count(), g.node_count);
                expect_exact(g, h, sources);
            }
        }
    }
}

TEST(ContractionHierarchy, MatchesDijkstraOnGrids) {
    std::mt19937_64 rng(11);
    // Unit, small and wide weights both ways, then weights in a narrow band
    // with one-way streets.
    const std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, double> cases[] = {
        {40, 30, 1, 1, 0}, {45, 45, 9, 1, 0}, {60, 20, 1000, 1, 0}, {70, 70, 130, 90, 0.2}, {90, 60, 1010, 1000, 0.4},
    };
    for (const auto& [w, h, max_weight, min_weight, one_way] : cases) {
        const Graph g = grid_graph(rng, w, h, max_weight, min_weight, one_way);
        for (const CoreSwitch core : kSwitches) {
            expect_exact(g, prepare(g, core), {0, 17, w * h / 2, w * h - 1 - w / 3});
        }
    }
}

// Cores above the size that is ordered in one piece are split by separators
// first, also when they fall apart: a grid, and two grids side by side with no
// street between them.
TEST(ContractionHierarchy, MatchesDijkstraOnCoresSplitBySeparators) {
    std::mt19937_64 rng(13);
    const Graph grid = grid_graph(rng, 120, 100, 130, 90, 0.2);
    const Graph half = grid_graph(rng, 100, 50, 20);
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> two;
    for (std::uint64_t shift : {std::uint64_t{0}, half.node_count}) {
        for (std::size_t e = 0; e < half.tails.size(); ++e) {
            two.emplace_back(half.tails[e] + shift, half.heads[e] + shift, half.weights[e]);
        }
    }
    const Graph apart = normalised(std::move(two));
    for (const Graph* g : {&grid, &apart}) {
        const std::uint64_t n = g->node_count;
        expect_exact(*g, prepare(*g, kSwitches[1]), {0, 333, n / 2 - 7, n / 2 + 5, n - 1});
    }
}

TEST(ContractionHierarchy, SameHierarchyForAnyThreadCount) {
    std::mt19937_64 rng(3);
    // Small weights (many ties), and a narrow band with one-way streets
    // (dense last rounds, whose searches are spread one by one).
    for (const Graph& g : {grid_graph(rng, 50, 50, 20), grid_graph(rng, 80, 80, 130, 90, 0.2)}) {
        for (const CoreSwitch core : kSwitches) {
            auto summary = [&](int threads) {
                return in_arena(threads, [&] {
                    const Hierarchy h = prepare(g, core);
                    PathCalculator calc(h);
                    std::vector<std::uint32_t> edges, all;
                    for (std::uint64_t t = 0; t < g.node_count; t += 7) {
                        calc.shortest_path(3, t, edges);
                        all.insert(all.end(), edges.begin(), edges.end());
                    }
                    return std::pair(h.shortcut_count(), all);
                });
            };
            const auto one = summary(1);
            EXPECT_EQ(one, summary(3));
            EXPECT_EQ(one, summary(8));
        }
    }
}

TEST(ContractionHierarchy, MatchesDijkstraWithHubsStarsAndCliques) {
    std::mt19937_64 rng(19);
    // Hubs of 150 links have more pairs of arcs than are simulated and lists
    // long enough to be read by lookup in the witness searches.
    const Graph hubs = hub_graph(rng, 400, 4, 150, 300);
    std::vector<std::uint64_t> sources;
    for (std::uint64_t s = 0; s < hubs.node_count; s += 13) sources.push_back(s);
    for (std::uint64_t s = 400; s < 407; ++s) sources.push_back(s);  // the hubs and the star's centre
    for (const CoreSwitch core : kSwitches) expect_exact(hubs, prepare(hubs, core), sources);

    // A complete digraph: every node is a hub of the others.
    std::uniform_int_distribution<std::uint64_t> weight(1, 50);
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> clique;
    for (std::uint64_t a = 0; a < 90; ++a) {
        for (std::uint64_t b = 0; b < 90; ++b) clique.emplace_back(a, b, weight(rng));
    }
    const Graph dense = normalised(std::move(clique));
    for (const CoreSwitch core : kSwitches) expect_exact(dense, prepare(dense, core), {0, 1, 44, 89});
}

TEST(ContractionHierarchy, SameArcsForAnyThreadCountWithHubs) {
    std::mt19937_64 rng(23);
    const Graph g = hub_graph(rng, 2000, 5, 200, 500);
    auto arcs = [&](int threads) {
        return in_arena(threads, [&] {
            const Hierarchy h = prepare(g);
            std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, int>> all;
            for (std::uint64_t v = 0; v < g.node_count; ++v) {
                const auto rank = h.rank_of(v);
                if (!rank) continue;  // a node without edges has no rank
                const std::uint32_t r = *rank;
                for (const SearchArc& a : h.forward_arcs(r)) all.emplace_back(r, a.head, a.weight, 0);
                for (const SearchArc& a : h.backward_arcs(r)) all.emplace_back(r, a.head, a.weight, 1);
            }
            return std::pair(h.shortcut_count(), all);
        });
    };
    const auto one = arcs(1);
    EXPECT_EQ(one, arcs(3));
    EXPECT_EQ(one, arcs(8));
}

// The nested dissection keeps its random state in the process: hierarchies
// prepared by several threads at once must still come out as one alone.
TEST(ContractionHierarchy, SameHierarchyWhenPreparedConcurrently) {
    std::mt19937_64 rng(29);
    const Graph g = grid_graph(rng, 150, 150, 130, 90, 0.2);
    auto arcs = [&] {
        const Hierarchy h = prepare(g, kSwitches[1]);
        std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> all;
        for (std::uint32_t r = 0; r < h.ranked_node_count(); ++r) {
            for (const SearchArc& a : h.forward_arcs(r)) all.emplace_back(r, a.head, a.weight);
        }
        return all;
    };
    const auto alone = arcs();
    std::vector<decltype(arcs())> together(4);
    std::vector<std::thread> threads;
    for (auto& result : together) threads.emplace_back([&] { result = arcs(); });
    for (auto& t : threads) t.join();
    for (const auto& result : together) EXPECT_EQ(result, alone);
}

// Arcs of one direction as lists sorted by the other end.
FlatAdjacency adjacency(std::uint32_t n, std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> arcs) {
    std::sort(arcs.begin(), arcs.end());
    std::vector<std::uint32_t> sizes(n, 0);
    for (const auto& [a, b, w] : arcs) ++sizes[a];
    FlatAdjacency out(sizes);
    std::vector<std::uint32_t> filled(n, 0);
    std::uint32_t id = 0;
    for (const auto& [a, b, w] : arcs) out.block(a)[filled[a]++] = {b, id++, w};
    return out;
}

TEST(WitnessSearch, PassesOnlyThroughEarlierRoundNodes) {
    // 0 -> 1 -> 2 through the node 1 being contracted, and the witness
    // 0 -> 3 -> 2 through node 3, contracted in the same round.
    const FlatAdjacency out = adjacency(4, {{0, 1, 5}, {1, 2, 5}, {0, 3, 4}, {3, 2, 4}});
    const Arc in{0, 0, 5};
    const std::vector<Arc> outs{{2, 1, 5}};
    WitnessSearch search;
    for (const auto& [order_of_1, order_of_3, witnessed] : {std::tuple{0u, 0u, true}, std::tuple{2u, 1u, true},
                                                            std::tuple{1u, 2u, false}}) {
        const std::vector<std::uint32_t> order{0, order_of_1, 0, order_of_3};
        search.run(out, order, 1, in, outs, {500, 5000});
        EXPECT_EQ(search.witnessed(2), witnessed) << order_of_1 << " " << order_of_3;
    }
    // A witness heavier than the path through the node is none.
    const FlatAdjacency heavy = adjacency(4, {{0, 1, 5}, {1, 2, 5}, {0, 3, 6}, {3, 2, 5}});
    search.run(heavy, std::vector<std::uint32_t>(4, 0), 1, in, outs, {500, 5000});
    EXPECT_FALSE(search.witnessed(2));
}

TEST(WitnessSearch, FindsWitnessesThroughAHubByLookup) {
    // Node 1 is a hub joined to 2..200; the paths 0 -> 201 -> x through the
    // node 201 being contracted have witnesses 0 -> 1 -> x for even x only.
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> arcs{{0, 1, 1}, {0, 201, 1}};
    std::vector<Arc> outs;
    for (std::uint32_t x = 2; x <= 200; ++x) {
        arcs.emplace_back(1, x, x % 2 == 0 ? 3 : 5);
        arcs.emplace_back(201, x, 3);
        if (x % 40 == 0) outs.push_back({x, 0, 3});
        if (x % 40 == 1) outs.push_back({x, 0, 3});
    }
    const FlatAdjacency out = adjacency(202, arcs);
    WitnessSearch search;
    search.run(out, std::vector<std::uint32_t>(202, 0), 201, Arc{0, 0, 1}, outs, {500, 5000});
    for (const Arc& a : outs) EXPECT_EQ(search.witnessed(a.node), a.node % 2 == 0) << a.node;
}

TEST(ContractionHierarchy, IdsOutsideTheGraph) {
    // Edges among 2, 5 and 9: the ids 0, 1, 3.. have no edge, 10 and beyond lie
    // outside the graph.
    const Graph g = normalised({{2, 5, 4}, {5, 9, 6}, {9, 2, 1}});
    const Hierarchy h = prepare(g);
    ASSERT_EQ(h.node_count(), 10u);
    PathCalculator calc(h);
    std::vector<std::uint32_t> edges{99};
    EXPECT_EQ(calc.shortest_path(2, 9, edges), 10u);
    EXPECT_EQ(edges, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(calc.shortest_path(9, 5, edges), 5u);
    EXPECT_EQ(calc.shortest_path(3, 3, edges), 0u);  // a node without edges reaches itself
    EXPECT_TRUE(edges.empty());
    EXPECT_EQ(calc.shortest_path(3, 2, edges), std::nullopt);
    EXPECT_EQ(calc.shortest_path(10, 10, edges), std::nullopt);
    EXPECT_EQ(calc.shortest_path(2, std::uint64_t{1} << 63, edges), std::nullopt);
}

TEST(ContractionHierarchy, HugeIdsCostNoMemory) {
    const std::uint64_t far = (std::uint64_t{1} << 62) + 5;
    const Graph g = normalised({{0, far, 3}, {far, 7, 2}});
    const Hierarchy h = prepare(g);
    EXPECT_EQ(h.node_count(), far + 1);
    PathCalculator calc(h);
    std::vector<std::uint32_t> edges;
    EXPECT_EQ(calc.shortest_path(0, 7, edges), 5u);
    EXPECT_EQ(edges.size(), 2u);
}

// Weights beyond 32 bits are read through their own table, also in a core.
TEST(ContractionHierarchy, WeightsNearTheTopDoNotWrap) {
    const std::uint64_t big = (std::uint64_t{1} << 63) - 1;
    const Graph g = normalised({{0, 1, big}, {1, 2, big}, {0, 2, 1}, {2, 3, 1}, {1, 3, 1}, {3, 4, 5000000000}});
    for (const CoreSwitch core : kSwitches) {
        const Hierarchy h = prepare(g, core);
        PathCalculator calc(h);
        std::vector<std::uint32_t> edges;
        EXPECT_EQ(calc.shortest_path(0, 3, edges), 2u);
        EXPECT_EQ(calc.shortest_path(0, 1, edges), big);
        EXPECT_EQ(calc.shortest_path(0, 4, edges), 5000000002u);
        expect_exact(g, h, {0, 1, 2, 3, 4});
    }
}

// Dense graphs go to the core whatever their share: a clique is eliminated,
// and a random graph without small separators, whose elimination would fill
// towards a clique, is left to the queries' searches.
TEST(ContractionHierarchy, DenseGraphsGoToTheCore) {
    std::mt19937_64 rng(31);
    std::uniform_int_distribution<std::uint64_t> weight(1, 50);
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> clique;
    for (std::uint64_t a = 0; a < 300; ++a) {
        for (std::uint64_t b = 0; b < 300; ++b) clique.emplace_back(a, b, weight(rng));
    }
    const Graph dense = normalised(std::move(clique));
    const Hierarchy eliminated = prepare(dense);
    EXPECT_EQ(eliminated.core_begin(), 0u);
    EXPECT_FALSE(eliminated.core_searched());
    expect_exact(dense, eliminated, {0, 150, 299});

    const Graph random = random_graph(rng, 20000, 100000, 1000);
    const Hierarchy searched = prepare(random);
    EXPECT_EQ(searched.core_begin(), 0u);
    EXPECT_TRUE(searched.core_searched());
    expect_exact(random, searched, {0, 7, 19999}, 97);
}

TEST(ContractionHierarchy, EmptyGraph) {
    const Hierarchy h = prepare(Graph{});
    EXPECT_EQ(h.node_count(), 0u);
    PathCalculator calc(h);
    std::vector<std::uint32_t> edges;
    EXPECT_EQ(calc.shortest_path(0, 0, edges), std::nullopt);
}

TEST(ContractionHierarchy, RefusesMalformedInput) {
    const std::vector<std::uint64_t> w{1, 1};
    EXPECT_THROW(Hierarchy::prepare(std::vector<std::uint64_t>{1, 0}, std::vector<std::uint64_t>{2, 1}, w), Panic);
    EXPECT_THROW(Hierarchy::prepare(std::vector<std::uint64_t>{0, 0}, std::vector<std::uint64_t>{1, 1}, w), Panic);
    EXPECT_THROW(Hierarchy::prepare(std::vector<std::uint64_t>{1}, std::vector<std::uint64_t>{1}, {w.data(), 1}),
                 Panic);
}

}  // namespace
}  // namespace korvane::road::ch
