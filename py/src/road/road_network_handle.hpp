// The class RoadNetworkHandle: a road network prepared once by its
// constructor and queried by its methods.
#pragma once

#include <span>

#include "frame/pyclass.hpp"
#include "road/road_graph.hpp"

namespace korvane::py {

struct RoadNetworkHandleClass {
    using Value = road::RoadGraph;
    static constexpr const char* name = "RoadNetworkHandle";
    static constexpr const char* params = "(edge_from, edge_to, edge_weight_ds, edge_length_m, node_lat, node_lng)";
    static constexpr const char* description =
        "A road (or rail) network prepared once (contraction hierarchy) and reused\n"
        "for Arrow-native snapping and routing queries.";
    static Value construct(const Arguments& args);
    static PyMethodDef* methods();
};

// The body of snapping shared by batch_nearest_nodes and nearest_nodes_arrow:
// nearest reference point of each query point with the lock released, then
// the distance limit; returns the (indices, distances) tuple.
PyObject* nearest_nodes_tuple(std::span<const double> query_lat, std::span<const double> query_lng,
                              std::span<const double> reference_lat, std::span<const double> reference_lng,
                              double max_distance_m);

}  // namespace korvane::py
