// nearest_nodes_arrow: snapping between two free point sets.
#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "road/road_network_handle.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

// The reference points come from two arrays rather than from a graph's nodes. All five arguments
// are bound before any downcast.
PyObject* nearest_nodes_arrow_body(const Arguments& args) {
    auto qlat_in = args.get(0, arrow::import_arrow);
    auto qlng_in = args.get(1, arrow::import_arrow);
    auto rlat_in = args.get(2, arrow::import_arrow);
    auto rlng_in = args.get(3, arrow::import_arrow);
    const double max_distance_m = args.get(4, to_f64);
    const auto qlat = arrow::downcast_non_null_array_f64(std::move(qlat_in), "query_lat");
    const auto qlng = arrow::downcast_non_null_array_f64(std::move(qlng_in), "query_lng");
    const auto rlat = arrow::downcast_non_null_array_f64(std::move(rlat_in), "reference_lat");
    const auto rlng = arrow::downcast_non_null_array_f64(std::move(rlng_in), "reference_lng");
    // Query and reference pairs are checked separately. The query count and the reference count
    // may differ.
    if (qlat.values.size() != qlng.values.size()) {
        throw korvane::InvalidInput("query coordinates must have the same length");
    }
    if (rlat.values.size() != rlng.values.size()) {
        throw korvane::InvalidInput("reference coordinates must have the same length");
    }
    // Shares the lock release and distance cut with batch_nearest_nodes, returning the same
    // (indices, distances) tuple.
    return nearest_nodes_tuple(qlat.values, qlng.values, rlat.values, rlng.values, max_distance_m);
}

}  // namespace

KORVANE_FUNCTION(nearest_nodes_arrow, "nearest_nodes_arrow",
                 "(query_lat, query_lng, reference_lat, reference_lng, max_distance_m)", "",
                 nearest_nodes_arrow_body);

}  // namespace korvane::py
