// recast_rnd, recast_t_rnd and recast_expected_degree_graph: random graphs
// that keep the expected degrees of a contact graph, of each day window, or of
// a given degree sequence.
#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "numpy/numpy.hpp"
#include "social/contact_adjacency.hpp"
#include "social/edge_counts.hpp"
#include "social/event_graphs.hpp"
#include "social/expected_degree.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

PyObject* recast_rnd_body(const Arguments& args) {
    const std::uint64_t node_count = args.get(0, to_u64);
    const arrow::ImportedArray from_in = args.get(1, arrow::import_arrow);
    const arrow::ImportedArray to_in = args.get(2, arrow::import_arrow);
    const std::uint64_t seed = args.get(3, to_u64);
    const auto from = arrow::downcast_non_null_array_u32(from_in, "edge_from");
    const auto to = arrow::downcast_non_null_array_u32(to_in, "edge_to");
    // Only the two column lengths are compared here; node_count bounds are not checked at this
    // point.
    check_edge_column_lengths(from.size(), to.size());
    // The endpoints are checked as the kernel reads them.
    EdgeColumns sampled =
        compute_without_lock([&] { return split_edge_pairs(rnd_null_graph(node_count, from.values, to.values, seed)); });
    return arrow::arrow_pair_to_tuple(arrow::uint32_values_to_arrow(std::move(sampled.edge_from)),
                                      arrow::uint32_values_to_arrow(std::move(sampled.edge_to)));
}

// Arguments in order: node_count, window_starts_ms, edge_offsets, edge_from, edge_to, replica,
// seed.
PyObject* recast_t_rnd_body(const Arguments& args) {
    const std::uint64_t node_count = args.get(0, to_u64);
    const arrow::ImportedArray starts_in = args.get(1, arrow::import_arrow);
    const arrow::ImportedArray offsets_in = args.get(2, arrow::import_arrow);
    const arrow::ImportedArray from_in = args.get(3, arrow::import_arrow);
    const arrow::ImportedArray to_in = args.get(4, arrow::import_arrow);
    const std::uint64_t replica = args.get(5, to_u64);
    const std::uint64_t seed = args.get(6, to_u64);
    const auto starts = arrow::downcast_non_null_array_i64(starts_in, "window_starts_ms");
    const auto offsets = arrow::downcast_non_null_array_u64(offsets_in, "edge_offsets");
    const auto from = arrow::downcast_non_null_array_u32(from_in, "edge_from");
    const auto to = arrow::downcast_non_null_array_u32(to_in, "edge_to");
    check_edge_column_lengths(from.size(), to.size());
    // There must be one offset per window plus one. For example, 3 window starts need 4 offsets
    // such as [0, 2, 2, 5] for 5 edges, where the middle window is empty.
    if (offsets.size() != starts.size() + 1 || !window_offsets_valid(offsets.values, from.size())) {
        throw InvalidInput("edge_offsets must start at 0, end at edge count, and have one entry per window plus one");
    }
    EventGraphsCsr csr = compute_without_lock([&] {
        // The offsets and endpoints are checked (again) as they are read.
        EventGraphs graphs = event_graphs_from_csr(node_count, starts.values, offsets.values, from.values, to.values);
        // The windows are replaced by their randomised versions. Both seed and replica are passed
        // to t_rnd_windows.
        graphs.windows = t_rnd_windows(node_count, graphs.windows, seed, replica);
        MemoryBudget budget;
        return event_graphs_to_csr(graphs, budget);
    });
    // The output uses the same four-array CSR tuple as recast_event_graphs, so it can be fed to
    // recast_aggregate_event_graphs.
    return tuple_of({Ref::steal(checked(arrow::int64_values_to_arrow(std::move(csr.window_starts_ms)).to_python())),
                     Ref::steal(checked(arrow::uint64_values_to_arrow(std::move(csr.edge_offsets)).to_python())),
                     Ref::steal(checked(arrow::uint32_values_to_arrow(std::move(csr.edge_from)).to_python())),
                     Ref::steal(checked(arrow::uint32_values_to_arrow(std::move(csr.edge_to)).to_python()))});
}

// The degrees arrive as a NumPy uint64 array, and the sampled edges go back as NumPy arrays rather
// than Arrow arrays, unlike recast_rnd.
PyObject* recast_expected_degree_graph_body(const Arguments& args) {
    const auto degrees_array = args.get(0, numpy::Array<std::uint64_t>::take);
    const std::uint64_t seed = args.get(1, to_u64);
    const auto degrees = degrees_array.values();
    EdgeColumns sampled =
        compute_without_lock([&] { return split_edge_pairs(expected_degree_graph(degrees, seed)); });
    return tuple_of({Ref::steal(numpy::array_from_vector(std::move(sampled.edge_from))),
                     Ref::steal(numpy::array_from_vector(std::move(sampled.edge_to)))});
}

}  // namespace

// None of these three functions has a docstring; each Python signature lists its arguments in the
// order the body binds them.
KORVANE_FUNCTION(recast_rnd, "recast_rnd", "(node_count, edge_from, edge_to, seed)", "", recast_rnd_body);

KORVANE_FUNCTION(recast_t_rnd, "recast_t_rnd",
                 "(node_count, window_starts_ms, edge_offsets, edge_from, edge_to, replica, seed)", "",
                 recast_t_rnd_body);

KORVANE_FUNCTION(recast_expected_degree_graph, "recast_expected_degree_graph", "(degrees, seed)", "",
                 recast_expected_degree_graph_body);

}  // namespace korvane::py
