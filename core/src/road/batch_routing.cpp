/*
 * Answers batches of node pairs through answer_pair_chunks. A work callback queries each pair of a
 * chunk's range with a path calculator and writes into a per-chunk scratch object. A merge
 * callback then folds that chunk into the result. Distances go straight into output slots by pair
 * index, so their merge does nothing. Routes and edge flows keep each chunk's results and append
 * or add them in the merge, which relies on chunks arriving in input order. Each path is a list of
 * edge indices into the graph's edge arrays, read with prefetch hints.
 */
#include "road/batch_routing.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/parallel_sort.h>

#include "road/pair_query.hpp"
#include "utils/errors.hpp"

namespace korvane::road {

namespace {

// Each chunk's result carries the scratch of its pair queries.
struct ChunkScratch {
    // query_pair refills this with the edge list of each pair in turn.
    std::vector<std::uint32_t> path;
};

// The routed paths of one chunk, concatenated: pair k's edges end at ends[k].
struct ChunkPaths : ChunkScratch {
    std::vector<std::uint32_t> edges;
    // Offsets into edges after each pair, so pair k's edges start where pair k - 1's end, and the
    // first pair's start at 0.
    std::vector<std::size_t> ends;
    std::vector<std::uint8_t> found;
};

struct ChunkRoutes : ChunkScratch {
    Waypoints waypoints;
    // Chunk-local offsets into waypoints after each pair; a pair not found adds no waypoints, so
    // its range is empty.
    std::vector<std::size_t> ends;
    std::vector<std::uint8_t> found;
    Waypoints full;  // one route before thinning
};

void clear(Waypoints& w) {
    w.lats.clear();
    w.lngs.clear();
    w.values.clear();
}

// A path's edges lie scattered over the edge arrays: a loop along the path
// asks for the entries of the edge kAhead places on while it reads this one.
constexpr std::size_t kAhead = 8;

template <class... Arrays>
void prefetch_ahead(std::span<const std::uint32_t> edges, std::size_t k, const Arrays&... arrays) {
    // The fold expression issues one prefetch hint per array for the same edge index; the bound
    // test keeps the read of edges inside the path.
    if (k + kAhead < edges.size()) (__builtin_prefetch(&arrays[edges[k + kAhead]]), ...);
}

void check_pairs(std::span<const std::int64_t> from, std::span<const std::int64_t> to) {
    check_invariant(from.size() == to.size(), "pair columns of unequal length");
}

}  // namespace

PairDistances road_batch_distances(const RoadGraph& graph, std::span<const std::int64_t> from,
                                   std::span<const std::int64_t> to) {
    check_pairs(from, to);
    const std::size_t n = from.size();
    PairDistances out{std::vector<double>(n), std::vector<std::uint8_t>(n)};
    answer_pair_chunks<ChunkScratch>(
        graph, n,
        [&](std::size_t begin, std::size_t end, ch::PathCalculator& calculator, ChunkScratch& chunk) {
            std::vector<std::uint32_t>& edges = chunk.path;
            for (std::size_t i = begin; i < end; ++i) {
                const bool found = query_pair(calculator, from[i], to[i], edges);
                // Adding a positive length to -0.0 gives the same sum as adding it to 0.0, so only
                // a found path with no edges keeps the sign. That sign is what tells from equal to
                // to apart from not found.
                double metres = found ? -0.0 : 0.0;
                for (std::size_t k = 0; k < edges.size(); ++k) {
                    prefetch_ahead(edges, k, graph.edge_lengths);
                    metres += graph.edge_lengths[edges[k]];
                }
                // Each pair writes only its own slot, which is why the merge callback is empty.
                out.distance_m[i] = metres;
                out.found[i] = found;
            }
        },
        [](std::size_t, std::size_t, ChunkScratch&) {});
    return out;
}

PairRoutes road_batch_routes(const RoadGraph& graph, std::span<const std::int64_t> from,
                             std::span<const std::int64_t> to, std::uint64_t max_waypoints) {
    check_pairs(from, to);
    const std::size_t n = from.size();
    PairRoutes out;
    out.found.reserve(n);
    out.starts.reserve(n);
    out.ends.reserve(n);
    // Nodes at or past this index have no coordinates and add no waypoint, though the weights of
    // their edges still count in the total.
    const std::uint64_t with_coordinates = graph.node_lat.size();
    answer_pair_chunks<ChunkRoutes>(
        graph, n,
        [&](std::size_t begin, std::size_t end, ch::PathCalculator& calculator, ChunkRoutes& chunk) {
            std::vector<std::uint32_t>& edges = chunk.path;
            // The offsets in chunk.ends count from the start of this chunk's waypoints, so these
            // buffers start empty.
            clear(chunk.waypoints);
            chunk.ends.clear();
            chunk.found.clear();
            Waypoints& full = chunk.full;
            for (std::size_t i = begin; i < end; ++i) {
                const bool found = query_pair(calculator, from[i], to[i], edges);
                if (found) {
                    clear(full);
                    // Weights sum to at most the largest int64 (checked when
                    // the network was built), so the total cannot overflow.
                    std::uint64_t total = 0;
                    auto visit = [&](std::uint64_t node) {
                        if (node >= with_coordinates) return;
                        full.lats.push_back(graph.node_lat[node]);
                        full.lngs.push_back(graph.node_lng[node]);
                        full.values.push_back(static_cast<std::int64_t>(total));
                    };
                    // The source gets total 0; each edge head then gets the weight summed up to
                    // and including that edge.
                    visit(static_cast<std::uint64_t>(from[i]));
                    for (std::size_t k = 0; k < edges.size(); ++k) {
                        prefetch_ahead(edges, k, graph.edge_weights, graph.edge_heads);
                        // The head of an edge half as far on was asked for kAhead / 2 steps ago.
                        if (k + kAhead / 2 < edges.size()) {
                            const std::uint64_t ahead = graph.edge_heads[edges[k + kAhead / 2]];
                            if (ahead < with_coordinates) {
                                __builtin_prefetch(&graph.node_lat[ahead]);
                                __builtin_prefetch(&graph.node_lng[ahead]);
                            }
                        }
                        total += graph.edge_weights[edges[k]];
                        visit(graph.edge_heads[edges[k]]);
                    }
                    subsample_waypoints_evenly(full.lats, full.lngs, full.values, max_waypoints, chunk.waypoints);
                }
                // The waypoint count reached here marks the end of this pair's range.
                chunk.ends.push_back(chunk.waypoints.lats.size());
                chunk.found.push_back(found);
            }
        },
        [&](std::size_t, std::size_t, ChunkRoutes& chunk) {
            const std::uint64_t base = out.waypoints.lats.size();
            std::uint64_t start = base;
            for (std::size_t k = 0; k < chunk.ends.size(); ++k) {
                out.starts.push_back(start);
                // Example: with 10 waypoints already in out and chunk ends 3, 3, 7, the pairs get
                // [10, 13), [13, 13) and [13, 17).
                start = base + chunk.ends[k];
                out.ends.push_back(start);
                out.found.push_back(chunk.found[k]);
            }
            auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
            append(out.waypoints.lats, chunk.waypoints.lats);
            append(out.waypoints.lngs, chunk.waypoints.lngs);
            append(out.waypoints.values, chunk.waypoints.values);
        });
    return out;
}

EdgeFlows road_route_edge_flows(const RoadGraph& graph, std::span<const std::int64_t> from,
                                std::span<const std::int64_t> to, std::span<const double> flows) {
    check_pairs(from, to);
    check_invariant(flows.size() == from.size(), "flow column of unequal length");
    const std::size_t n = from.size();
    EdgeFlows out;
    // With no pairs, unrouted keeps its default -0.0; otherwise it starts from 0.0.
    if (n == 0) return out;

    // Totals by kept edge, summed on one thread in input order as the chunks
    // arrive, so that no total depends on the chunking or the thread count.
    std::vector<double> totals(graph.edge_tails.size());
    // used marks the edges already listed, so listed holds each edge once, in order of first use.
    std::vector<std::uint8_t> used(graph.edge_tails.size(), 0);
    std::vector<std::uint32_t> listed;
    double unrouted = 0.0;
    answer_pair_chunks<ChunkPaths>(
        graph, n,
        [&](std::size_t begin, std::size_t end, ch::PathCalculator& calculator, ChunkPaths& chunk) {
            std::vector<std::uint32_t>& edges = chunk.path;
            chunk.edges.clear();
            chunk.ends.clear();
            chunk.found.clear();
            for (std::size_t i = begin; i < end; ++i) {
                const bool found = query_pair(calculator, from[i], to[i], edges);
                // Edges are appended for every pair, found or not, so ends keeps exactly one entry
                // per pair.
                chunk.edges.insert(chunk.edges.end(), edges.begin(), edges.end());
                chunk.ends.push_back(chunk.edges.size());
                chunk.found.push_back(found);
            }
        },
        [&](std::size_t begin, std::size_t, ChunkPaths& chunk) {
            // at runs over the chunk's concatenated edges; pair k's edges are those below ends[k].
            std::size_t at = 0;
            for (std::size_t k = 0; k < chunk.ends.size(); ++k) {
                // begin is the chunk's first pair index, which lines the flows up with the chunk's
                // pairs.
                const double flow = flows[begin + k];
                if (!chunk.found[k]) unrouted += flow;
                for (; at < chunk.ends[k]; ++at) {
                    prefetch_ahead(chunk.edges, at, totals, used);
                    const std::uint32_t e = chunk.edges[at];
                    if (!used[e]) {
                        used[e] = 1;
                        listed.push_back(e);
                        totals[e] = 0.0;
                    }
                    totals[e] += flow;
                }
            }
        });

    // Heaviest first; NaN totals after every number; ties by edge index, which
    // is (tail, head) order.
    tbb::parallel_sort(listed.begin(), listed.end(), [&](std::uint32_t a, std::uint32_t b) {
        const double ta = totals[a], tb = totals[b];
        const bool na = std::isnan(ta), nb = std::isnan(tb);
        // When exactly one total is NaN, a comes first only if b is the NaN. Example: totals 7, 5,
        // NaN, 5 at edges 0 to 3 sort as 0, 1, 3, 2.
        if (na != nb) return nb;
        if (!na && ta != tb) return ta > tb;
        // Equal totals and pairs of NaNs fall back to the index, so no two edges compare equal and
        // the result does not depend on how the parallel sort splits the work.
        return a < b;
    });
    out.tails.reserve(listed.size());
    out.heads.reserve(listed.size());
    out.totals.reserve(listed.size());
    for (std::uint32_t e : listed) {
        out.tails.push_back(graph.edge_tails[e]);
        out.heads.push_back(graph.edge_heads[e]);
        out.totals.push_back(totals[e]);
    }
    out.unrouted = unrouted;
    return out;
}

}  // namespace korvane::road
