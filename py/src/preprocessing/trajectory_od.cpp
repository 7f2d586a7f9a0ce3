// od_edge_counts_presorted.
#include "preprocessing/trajectory_od.hpp"

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"

namespace korvane::py {

namespace {

namespace pre = korvane::preprocessing;

// Argument order: cells at 0, ends at 1, drop_self_loops at 2; both imports finish before the
// downcasts.
PyObject* od_edge_counts_presorted_body(const Arguments& args) {
    arrow::ImportedArray cells_in = args.get(0, arrow::import_arrow);
    const arrow::ImportedArray ends_in = args.get(1, arrow::import_arrow);
    const bool drop_self_loops = args.get(2, to_bool);
    // Refuses a cells column that contains nulls.
    const auto cells = arrow::downcast_non_null_array_u64(std::move(cells_in), "cells");
    // The cumulative end offsets are copied into a plain vector for the kernel.
    const auto ends = arrow::index_array_to_vec(ends_in);
    pre::OdEdgeCounts counts;
    {
        // One pass over the rows: the calling thread does it, without the pool.
        ReleasedLock released;
        // The block scope reacquires the lock when `released` is destroyed, before any Python
        // object is built below.
        counts = pre::od_edge_counts_presorted(cells.values, ends, drop_self_loops);
    }
    // Packs the three UInt64 columns into one Python tuple.
    return arrow::arrow_triple_to_tuple(arrow::uint64_values_to_arrow(std::move(counts.origins)),
                                        arrow::uint64_values_to_arrow(std::move(counts.destinations)),
                                        arrow::uint64_values_to_arrow(std::move(counts.counts)));
}

}  // namespace

// Registers the function with its signature and docstring.
KORVANE_FUNCTION(od_edge_counts_presorted, "od_edge_counts_presorted", "(cells, ends, drop_self_loops)",
                 "Pairs each user's consecutive H3 cells and counts the unique (origin, destination) edges in\n"
                 "one pass. `cells` (UInt64) must already be sorted and grouped by user, with nulls dropped by\n"
                 "the caller; `ends` are the cumulative per-user end offsets. With `drop_self_loops` a pair of\n"
                 "equal cells is not counted. Returns (origins, destinations, counts) as UInt64 Arrow arrays,\n"
                 "sorted by origin, then destination.",
                 od_edge_counts_presorted_body);

}  // namespace korvane::py
