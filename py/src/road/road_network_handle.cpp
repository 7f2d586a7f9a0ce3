// RoadNetworkHandle(edge_from, edge_to, edge_weight_ds, edge_length_m,
// node_lat, node_lng) and its methods. The constructor holds the interpreter
// lock throughout (the preparation runs on the pool while the caller waits);
// the methods convert with the lock held, then release it under their shared
// borrow of the handle, so Python threads may query one handle at once.
#include "road/road_network_handle.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/gil.hpp"
#include "road/batch_routing.hpp"
#include "road/nearest_nodes.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

// Throws korvane::InvalidInput naming `what` when the two lengths differ. For example, lengths 3
// and 4 with "latitudes and longitudes" give "latitudes and longitudes must have the same length".
// Equal lengths, including two empty columns, pass.
void check_same_length(std::size_t a, std::size_t b, const char* what) {
    if (a != b) throw korvane::InvalidInput(fmt::format("{} must have the same length", what));
}

// The downcast from_nodes and to_nodes columns of one method call. Their lengths are not compared
// here; each caller runs check_pair_lengths.
struct NodePairs {
    arrow::Int64Array from, to;
};

// from_nodes and to_nodes as Int64 columns: both imported, then `between`
// takes the method's further arguments, then both are downcast.
template <class Between>
NodePairs node_pairs(const Arguments& args, Between&& between) {
    // Arguments 0 and 1 are imported, then `between` binds argument 2, and only after that are the
    // first two downcast. So a failing later argument is reported before a type or null error in
    // from_nodes or to_nodes.
    auto from_in = args.get(0, arrow::import_arrow);
    auto to_in = args.get(1, arrow::import_arrow);
    between();
    return {arrow::downcast_non_null_array_i64(std::move(from_in), "from_nodes"),
            arrow::downcast_non_null_array_i64(std::move(to_in), "to_nodes")};
}

// Shared by the three pair methods so that they report a from/to mismatch with the same message.
void check_pair_lengths(const NodePairs& pairs) {
    check_same_length(pairs.from.values.size(), pairs.to.values.size(), "from_nodes and to_nodes");
}

// Each array is turned into a Python object in the order given, and the optional float becomes the
// last tuple item. route_edge_flows uses that slot for its unrouted value.
PyObject* result_tuple(std::initializer_list<arrow::ResultArray> arrays, std::optional<double> last = {}) {
    std::vector<Ref> items;
    for (const arrow::ResultArray& a : arrays) items.push_back(Ref::steal(a.to_python()));
    if (last) items.push_back(Ref::steal(from_f64(*last)));
    return tuple_of(std::span<const Ref>(items));
}

// Snaps the query points to the handle's own nodes (graph.node_lat and graph.node_lng), not to a
// separate reference set. max_distance_m is bound before either column is downcast.
PyObject* batch_nearest_nodes_body(const road::RoadGraph& graph, const Arguments& args) {
    auto lat_in = args.get(0, arrow::import_arrow);
    auto lng_in = args.get(1, arrow::import_arrow);
    const double max_distance_m = args.get(2, to_f64);
    const auto lat = arrow::downcast_non_null_array_f64(std::move(lat_in), "latitudes");
    const auto lng = arrow::downcast_non_null_array_f64(std::move(lng_in), "longitudes");
    check_same_length(lat.values.size(), lng.values.size(), "latitudes and longitudes");
    return nearest_nodes_tuple(lat.values, lng.values, graph.node_lat, graph.node_lng, max_distance_m);
}

// This method takes no further argument, so `between` is empty. The result tuple is (distance_m as
// float64, found as bool), one entry per pair.
PyObject* batch_distances_body(const road::RoadGraph& graph, const Arguments& args) {
    const NodePairs pairs = node_pairs(args, [] {});
    check_pair_lengths(pairs);
    auto result = compute_without_lock([&] { return road::road_batch_distances(graph, pairs.from.values, pairs.to.values); });
    return result_tuple({arrow::float64_values_to_arrow(std::move(result.distance_m)),
                         arrow::bool_values_to_arrow(result.found)});
}

PyObject* batch_routes_body(const road::RoadGraph& graph, const Arguments& args) {
    std::uint64_t max_waypoints = 0;
    // The waypoint limit is written from inside `between`, so it is read after both node columns
    // are imported but before they are downcast.
    const NodePairs pairs = node_pairs(args, [&] { max_waypoints = args.get(2, to_u64); });
    check_pair_lengths(pairs);
    auto routes = compute_without_lock(
        [&] { return road::road_batch_routes(graph, pairs.from.values, pairs.to.values, max_waypoints); });
    // Six arrays in this order: waypoint latitudes, longitudes, values, the per-pair found flags,
    // then the starts and ends columns.
    return result_tuple({arrow::float64_values_to_arrow(std::move(routes.waypoints.lats)),
                         arrow::float64_values_to_arrow(std::move(routes.waypoints.lngs)),
                         arrow::int64_values_to_arrow(std::move(routes.waypoints.values)),
                         arrow::bool_values_to_arrow(routes.found), arrow::uint64_values_to_arrow(std::move(routes.starts)),
                         arrow::uint64_values_to_arrow(std::move(routes.ends))});
}

PyObject* route_edge_flows_body(const road::RoadGraph& graph, const Arguments& args) {
    // This is optional because the array can only be assigned inside the lambda. node_pairs always
    // calls `between`, so `*flows_in` is set whenever it returns normally.
    std::optional<arrow::ImportedArray> flows_in;
    const NodePairs pairs = node_pairs(args, [&] { flows_in = args.get(2, arrow::import_arrow); });
    const auto flows = arrow::downcast_non_null_array_f64(std::move(*flows_in), "flows");
    // The node pair lengths are checked before the flow length, so a from/to mismatch is reported
    // ahead of a flow mismatch.
    check_pair_lengths(pairs);
    if (flows.values.size() != pairs.from.values.size()) {
        throw korvane::InvalidInput("node and flow arrays must have the same length");
    }
    auto result = compute_without_lock(
        [&] { return road::road_route_edge_flows(graph, pairs.from.values, pairs.to.values, flows.values); });
    // The result is (tails as uint64, heads as uint64, totals as float64, unrouted as a Python
    // float).
    return result_tuple({arrow::uint64_values_to_arrow(std::move(result.tails)),
                         arrow::uint64_values_to_arrow(std::move(result.heads)),
                         arrow::float64_values_to_arrow(std::move(result.totals))},
                        result.unrouted);
}

}  // namespace

PyObject* nearest_nodes_tuple(std::span<const double> query_lat, std::span<const double> query_lng,
                              std::span<const double> reference_lat, std::span<const double> reference_lng,
                              double max_distance_m) {
    // Both the nearest-node search and the distance cut run inside one lock-free call. `found` is
    // filtered in place before it is returned.
    auto matches = compute_without_lock([&] {
        auto found = road::nearest_nodes(query_lat, query_lng, reference_lat, reference_lng);
        road::drop_matches_beyond(found, max_distance_m);
        return found;
    });
    // Indices go out as int64 and distances as float64 in a two-item tuple.
    return arrow::arrow_pair_to_tuple(arrow::int64_values_to_arrow(std::move(matches.indices)),
                                      arrow::float64_values_to_arrow(std::move(matches.distances_m)));
}

// All six arguments are imported before any is downcast. Edge ids and weights must be Int64, while
// lengths and coordinates must be Float64.
RoadNetworkHandleClass::Value RoadNetworkHandleClass::construct(const Arguments& args) {
    auto from_in = args.get(0, arrow::import_arrow);
    auto to_in = args.get(1, arrow::import_arrow);
    auto weight_in = args.get(2, arrow::import_arrow);
    auto length_in = args.get(3, arrow::import_arrow);
    auto lat_in = args.get(4, arrow::import_arrow);
    auto lng_in = args.get(5, arrow::import_arrow);
    const auto from = arrow::downcast_non_null_array_i64(std::move(from_in), "edge_from");
    const auto to = arrow::downcast_non_null_array_i64(std::move(to_in), "edge_to");
    const auto weight = arrow::downcast_non_null_array_i64(std::move(weight_in), "edge_weight_ds");
    const auto length = arrow::downcast_non_null_array_f64(std::move(length_in), "edge_length_m");
    const auto lat = arrow::downcast_non_null_array_f64(std::move(lat_in), "node_lat");
    const auto lng = arrow::downcast_non_null_array_f64(std::move(lng_in), "node_lng");
    // Every edge column must match edge_from's length, and node_lat must match node_lng. Edge and
    // node counts are not compared with each other here.
    check_same_length(to.values.size(), from.values.size(), "edge_from and edge_to");
    check_same_length(weight.values.size(), from.values.size(), "edge arrays");
    check_same_length(length.values.size(), from.values.size(), "edge arrays");
    check_same_length(lat.values.size(), lng.values.size(), "node_lat and node_lng");
    // Endpoint ids and weights each pass through node_ids_to_u64, which is given the column name
    // for its errors.
    const auto tails = road::node_ids_to_u64(from.values, "edge_from");
    const auto heads = road::node_ids_to_u64(to.values, "edge_to");
    const auto weights = road::node_ids_to_u64(weight.values, "edge_weight_ds");
    // The built road::RoadGraph becomes the handle's Value, and every method body later receives
    // it by const reference.
    return compute_with_lock(
        [&] { return road::build_road_graph(tails, heads, weights, length.values, lat.values, lng.values); });
}

// Each registration binds a body taking (graph, args) to the class under its Python name and
// signature text, with an empty docstring.
KORVANE_METHOD(road_network_batch_nearest_nodes, RoadNetworkHandleClass, "batch_nearest_nodes",
               "(latitudes, longitudes, max_distance_m)", "", batch_nearest_nodes_body);
KORVANE_METHOD(road_network_batch_distances, RoadNetworkHandleClass, "batch_distances", "(from_nodes, to_nodes)", "",
               batch_distances_body);
KORVANE_METHOD(road_network_batch_routes, RoadNetworkHandleClass, "batch_routes",
               "(from_nodes, to_nodes, max_waypoints)", "", batch_routes_body);
KORVANE_METHOD(road_network_route_edge_flows, RoadNetworkHandleClass, "route_edge_flows",
               "(from_nodes, to_nodes, flows)", "", route_edge_flows_body);

// The four methods appear in the table in this order.
PyMethodDef* RoadNetworkHandleClass::methods() {
    return method_table({&road_network_batch_nearest_nodes, &road_network_batch_distances, &road_network_batch_routes,
                         &road_network_route_edge_flows});
}

}  // namespace korvane::py
