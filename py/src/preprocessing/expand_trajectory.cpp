// expand_5min_trajectory_batch_indexed, expand_5min_trajectory_with_imputation_batch_indexed.
#include "preprocessing/expand_trajectory.hpp"

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "grouping/grouping_arguments.hpp"
#include "measures/individual/measure_frame.hpp"
#include "numpy/numpy.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

namespace pre = korvane::preprocessing;

// The interval columns: plain Int64 without nulls.
struct IntervalColumns {
    // Start timestamps in epoch milliseconds, typed as Int64 without nulls; entry i pairs with
    // ends entry i.
    arrow::Int64Array starts;
    arrow::Int64Array ends;

    // Hands both columns' values to the kernel as one StayIntervals, start i matching end i.
    pre::StayIntervals intervals() const { return {starts.values, ends.values}; }
};

// Both columns go through the non-null Int64 downcast, which refuses nulls or another type. The
// names match the signature's argument names.
IntervalColumns interval_columns(arrow::ImportedArray starts, arrow::ImportedArray ends) {
    return {arrow::downcast_non_null_array_i64(std::move(starts), "start_timestamps_ms"),
            arrow::downcast_non_null_array_i64(std::move(ends), "end_timestamps_ms")};
}

// The kernel pairs start i with end i, so the two columns must have equal length. Example: 5
// starts and 4 ends throws InvalidInput.
void check_interval_lengths(const IntervalColumns& columns) {
    if (columns.starts.size() != columns.ends.size()) {
        throw InvalidInput("start_timestamps_ms and end_timestamps_ms must have the same length");
    }
}

PyObject* expand_5min_trajectory_batch_indexed_body(const Arguments& args) {
    // The four arrays are start_timestamps_ms, end_timestamps_ms, sorted_indices and ends.
    auto arrays = measures::import_arrays<4>(args);
    const IntervalColumns columns = interval_columns(std::move(arrays[0]), std::move(arrays[1]));
    check_interval_lengths(columns);
    // The grouping is checked against starts.size(), which after the length check is the row count
    // of both columns.
    const IndexedGroupingVectors grouping = indexed_grouping_vectors(columns.starts.size(), arrays[2], arrays[3]);
    // A fresh MemoryBudget is made inside the lambda for each call and passed by reference to the
    // kernel.
    pre::ExpandedSlots slots = compute_without_lock([&] {
        MemoryBudget budget;
        return pre::expand_5min_slots_indexed(columns.intervals(), grouping.view(), budget);
    });
    // The user and source-row indices go out as NumPy arrays and the slice starts as an Arrow
    // Int64 array, each moved out of slots.
    return tuple_of({Ref::steal(numpy::array_from_vector(std::move(slots.user_range_idx))),
                     Ref::steal(arrow::int64_values_to_arrow(std::move(slots.slot_start_ms)).to_python()),
                     Ref::steal(numpy::array_from_vector(std::move(slots.source_row_idx)))});
}

PyObject* expand_5min_trajectory_with_imputation_batch_indexed_body(const Arguments& args) {
    // The five arrays are starts, ends, location_codes, sorted_indices and ends, so the grouping
    // sits at positions 3 and 4 here.
    auto arrays = measures::import_arrays<5>(args);
    const IntervalColumns columns = interval_columns(std::move(arrays[0]), std::move(arrays[1]));
    // Location codes must be UInt32 without nulls, one per input row.
    const auto locations = arrow::downcast_non_null_array_u32(std::move(arrays[2]), "location_codes");
    check_interval_lengths(columns);
    // Anchors are picked by location per row, so a code must exist for every interval row.
    // Example: 10 starts with 9 codes throws.
    if (locations.size() != columns.starts.size()) {
        throw InvalidInput("location_codes must have the same length as start_timestamps_ms");
    }
    const IndexedGroupingVectors grouping = indexed_grouping_vectors(columns.starts.size(), arrays[3], arrays[4]);
    pre::ImputedRuns runs = compute_without_lock([&] {
        MemoryBudget budget;
        return pre::expand_5min_with_imputation_indexed_nogil(columns.intervals(), locations.values, grouping.view(),
                                                              budget);
    });
    // Each run record spans four parallel outputs: group position (NumPy), run start (Int64),
    // location code (UInt32) and run length in slices (UInt32).
    return tuple_of({Ref::steal(numpy::array_from_vector(std::move(runs.user_range_idx))),
                     Ref::steal(arrow::int64_values_to_arrow(std::move(runs.run_start_ms)).to_python()),
                     Ref::steal(arrow::uint32_values_to_arrow(std::move(runs.location_code)).to_python()),
                     Ref::steal(arrow::uint32_values_to_arrow(std::move(runs.run_length)).to_python())});
}

}  // namespace

// Worked example: start 1000 and end 650000 round to 300000 and 600000, so that row yields the two
// slices 300000 and 600000.
KORVANE_FUNCTION(expand_5min_trajectory_batch_indexed, "expand_5min_trajectory_batch_indexed",
                 "(start_timestamps_ms, end_timestamps_ms, sorted_indices, ends)",
                 "Expands each user's [start, end] staypoint intervals (Int64 epoch milliseconds, both bounds\n"
                 "inclusive) into the 5-minute-aligned slices they cover, in parallel per user: every multiple of\n"
                 "300000 ms from the start rounded up to the end rounded down, each instant once per user (the\n"
                 "first row listed that covers it supplies it). A bound equal to the smallest int64 marks a row\n"
                 "without an interval. Only timestamps go through the kernel: `source_row_idx` lets the caller\n"
                 "take locations or any other per-row column from the input row. Returns (user_range_idx,\n"
                 "slot_start_ms, source_row_idx): the group's position in `ends` (NumPy uint64), the slice\n"
                 "(Arrow Int64) and the row that produced it (NumPy uint64), group by group.",
                 expand_5min_trajectory_batch_indexed_body);

// Summing run_length over a user's records gives that user's slice count, since each record stands
// for run_length consecutive slices.
KORVANE_FUNCTION(expand_5min_trajectory_with_imputation_batch_indexed,
                 "expand_5min_trajectory_with_imputation_batch_indexed",
                 "(start_timestamps_ms, end_timestamps_ms, location_codes, sorted_indices, ends)",
                 "The gap-imputing counterpart of expand_5min_trajectory_batch_indexed: each user's stays are\n"
                 "expanded onto the 5-minute grid, and the gaps between the user's first and last observed\n"
                 "slice are filled with hour-of-day anchor locations (UTC hours 2-5, 10 and 14-16, each class\n"
                 "taking the location observed most often in its hours, ties to the one observed there first).\n"
                 "Anchor selection depends on location, so one location code per input row is needed\n"
                 "(`location_codes`, UInt32, as factorize_arrow produces). Returns one (user_range_idx,\n"
                 "run_start_ms, location_code, run_length) record per run of consecutive same-location slices\n"
                 "rather than one per slice (NumPy uint64, Arrow Int64, UInt32, UInt32); a location's first\n"
                 "slice forms a run of its own, and the caller sums `run_length` where it would count slices.",
                 expand_5min_trajectory_with_imputation_batch_indexed_body);

}  // namespace korvane::py
