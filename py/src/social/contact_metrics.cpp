// recast_topological_overlaps, recast_local_clustering_coefficients and
// contact_graph_metrics: structure measures of one contact graph given as
// NumPy edge columns.
#include <span>
#include <utility>
#include <vector>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "numpy/numpy.hpp"
#include "social/clustering.hpp"
#include "social/contact_adjacency.hpp"
#include "social/topological_overlap.hpp"

namespace korvane::py {

namespace {

// Binds and checks the arguments of the three functions in order (node_count,
// the two copied arrays, their contiguity, then lengths and endpoint bounds,
// the last two with the interpreter lock released, before any computation)
// and returns measure(node_count, edge_from, edge_to).
template <class Measure>
auto measure_contact_edges(const Arguments& args, Measure measure) {
    const std::uint64_t node_count = args.get(0, to_u64);
    const auto from_array = args.get(1, numpy::Array<std::uint32_t>::take);
    const auto to_array = args.get(2, numpy::Array<std::uint32_t>::take);
    const auto from = from_array.values();
    const auto to = to_array.values();
    return compute_without_lock([&] {
        validate_contact_edges(node_count, from, to);
        return measure(node_count, from, to);
    });
}

using Edges = std::span<const std::uint32_t>;

PyObject* recast_topological_overlaps_body(const Arguments& args) {
    return numpy::array_from_vector(measure_contact_edges(args, topological_overlaps));
}

PyObject* recast_local_clustering_coefficients_body(const Arguments& args) {
    return numpy::array_from_vector(measure_contact_edges(args, [](std::uint64_t node_count, Edges from, Edges to) {
        return local_clustering_coefficients(node_count, from, to);
    }));
}

PyObject* contact_graph_metrics_body(const Arguments& args) {
    auto [coefficients, overlaps] = measure_contact_edges(args, [](std::uint64_t node_count, Edges from, Edges to) {
        std::vector<double> c = local_clustering_coefficients(node_count, from, to);
        const std::vector<float> narrow = topological_overlaps(node_count, from, to);
        return std::pair(std::move(c), std::vector<double>(narrow.begin(), narrow.end()));
    });
    return tuple_of({Ref::steal(numpy::array_from_vector(std::move(coefficients))),
                     Ref::steal(numpy::array_from_vector(std::move(overlaps)))});
}

}  // namespace

KORVANE_FUNCTION(recast_topological_overlaps, "recast_topological_overlaps", "(node_count, edge_from, edge_to)", "",
                 recast_topological_overlaps_body);

KORVANE_FUNCTION(recast_local_clustering_coefficients, "recast_local_clustering_coefficients",
                 "(node_count, edge_from, edge_to)", "", recast_local_clustering_coefficients_body);

KORVANE_FUNCTION(contact_graph_metrics, "contact_graph_metrics", "(node_count, edge_from, edge_to)", "",
                 contact_graph_metrics_body);

}  // namespace korvane::py
