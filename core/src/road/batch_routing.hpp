// Distances, routes and edge flows for batches of (from, to) node pairs over
// a prepared road network. A negative id stands for no node; such a pair, a
// pair with an id beyond the network and a pair without a directed path are
// not found. Pairs are answered in input order, the same for any thread count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "road/road_graph.hpp"
#include "road/waypoints.hpp"

namespace korvane::road {

struct PairDistances {
    // Length in metres of the least-weight path: its edges' lengths added in
    // path order onto -0.0 (so -0.0 for from equal to to); 0.0 when not found.
    std::vector<double> distance_m;
    std::vector<std::uint8_t> found;
};

PairDistances road_batch_distances(const RoadGraph& graph, std::span<const std::int64_t> from,
                                   std::span<const std::int64_t> to);

struct PairRoutes {
    // The waypoints of all routes, pair after pair: the path's nodes that have
    // coordinates, each with the path weight (deciseconds) accumulated up to
    // it, thinned by subsample_waypoints_evenly.
    Waypoints waypoints;
    std::vector<std::uint8_t> found;
    std::vector<std::uint64_t> starts, ends;  // pair i's waypoints: [starts[i], ends[i])
};

PairRoutes road_batch_routes(const RoadGraph& graph, std::span<const std::int64_t> from,
                             std::span<const std::int64_t> to, std::uint64_t max_waypoints);

struct EdgeFlows {
    // Every kept edge on some routed path, heaviest total first (NaN totals
    // last, ties by (tail, head)); an edge's total is 0.0 plus the flows of the
    // triples whose path uses it, added in input order.
    std::vector<std::uint64_t> tails, heads;
    std::vector<double> totals;
    // The flows of the triples without a route, added in input order onto
    // 0.0 (-0.0 when there are no triples). A triple from a node to itself
    // counts nowhere.
    double unrouted = -0.0;
};

EdgeFlows road_route_edge_flows(const RoadGraph& graph, std::span<const std::int64_t> from,
                                std::span<const std::int64_t> to, std::span<const double> flows);

}  // namespace korvane::road
