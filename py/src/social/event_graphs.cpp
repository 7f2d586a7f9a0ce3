// recast_event_graphs and recast_aggregate_event_graphs: contact events into
// per-day contact graphs, and those into one weighted edge list.
#include "social/event_graphs.hpp"

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "social/contact_adjacency.hpp"
#include "social/contact_events.hpp"
#include "social/edge_counts.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

// Users and locations are downcast to UInt32 and the times to Int64. The imported arrays are
// passed by const reference rather than moved.
PyObject* recast_event_graphs_body(const Arguments& args) {
    const arrow::ImportedArray users_in = args.get(0, arrow::import_arrow);
    const arrow::ImportedArray locations_in = args.get(1, arrow::import_arrow);
    const arrow::ImportedArray starts_in = args.get(2, arrow::import_arrow);
    const arrow::ImportedArray ends_in = args.get(3, arrow::import_arrow);
    const std::int64_t min_contact_ms = args.get(4, to_i64);
    const auto users = arrow::downcast_non_null_array_u32(users_in, "users");
    const auto locations = arrow::downcast_non_null_array_u32(locations_in, "locations");
    const auto starts = arrow::downcast_non_null_array_i64(starts_in, "starts_ms");
    const auto ends = arrow::downcast_non_null_array_i64(ends_in, "ends_ms");
    // Validation runs inside the lock-free call, so its InvalidInput arises there, before any
    // building starts. Each call gets its own default-constructed MemoryBudget.
    EventGraphsCsr csr = compute_without_lock([&] {
        validate_event_graph_input(users.size(), locations.size(), starts.values, ends.values, min_contact_ms);
        MemoryBudget budget;
        return build_event_graphs_csr(users.values, locations.values, starts.values, ends.values, min_contact_ms,
                                      budget);
    });
    // Every conversion passes through checked before its reference is stolen. The tuple order
    // (window_starts_ms, edge_offsets, edge_from, edge_to) is the CSR layout that
    // recast_aggregate_event_graphs and recast_t_rnd take back.
    return tuple_of({Ref::steal(checked(arrow::int64_values_to_arrow(std::move(csr.window_starts_ms)).to_python())),
                     Ref::steal(checked(arrow::uint64_values_to_arrow(std::move(csr.edge_offsets)).to_python())),
                     Ref::steal(checked(arrow::uint32_values_to_arrow(std::move(csr.edge_from)).to_python())),
                     Ref::steal(checked(arrow::uint32_values_to_arrow(std::move(csr.edge_to)).to_python()))});
}

// All checks here run with the interpreter lock held, before any computation.
PyObject* recast_aggregate_event_graphs_body(const Arguments& args) {
    const arrow::ImportedArray offsets_in = args.get(0, arrow::import_arrow);
    const arrow::ImportedArray from_in = args.get(1, arrow::import_arrow);
    const arrow::ImportedArray to_in = args.get(2, arrow::import_arrow);
    const auto offsets = arrow::downcast_non_null_array_u64(offsets_in, "edge_offsets");
    const auto from = arrow::downcast_non_null_array_u32(from_in, "edge_from");
    const auto to = arrow::downcast_non_null_array_u32(to_in, "edge_to");
    check_edge_column_lengths(from.size(), to.size());
    // For example, offsets [0, 2, 5] with 5 edges describe two windows of 2 and 3 edges. [0, 3, 2]
    // or [0, 2, 4] would be rejected.
    if (!window_offsets_valid(offsets.values, from.size())) {
        throw InvalidInput("edge_offsets must start at 0, end at edge count, and be non-decreasing");
    }
    CsrWindowAggregate edges =
        compute_without_lock([&] { return aggregate_csr_window_edges(offsets.values, from.values, to.values); });
    // One weighted edge list comes back as (edge_from as uint32, edge_to as uint32, weight as
    // float64).
    return arrow::arrow_triple_to_tuple(arrow::uint32_values_to_arrow(std::move(edges.edge_from)),
                                        arrow::uint32_values_to_arrow(std::move(edges.edge_to)),
                                        arrow::float64_values_to_arrow(std::move(edges.weight)));
}

}  // namespace

KORVANE_FUNCTION(recast_event_graphs, "recast_event_graphs", "(users, locations, starts_ms, ends_ms, min_contact_ms)",
                 "", recast_event_graphs_body);

KORVANE_FUNCTION(recast_aggregate_event_graphs, "recast_aggregate_event_graphs", "(edge_offsets, edge_from, edge_to)",
                 "", recast_aggregate_event_graphs_body);

}  // namespace korvane::py
