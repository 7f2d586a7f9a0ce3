// waiting_times_presorted, waiting_times_presorted_flat, waiting_times_indexed,
// waiting_times_indexed_flat. All four keep the interpreter lock; the per-user
// work still runs on the pool.
#include "measures/individual/waiting_times.hpp"

#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

// In the presorted form every row is usable. Timestamps must carry no nulls, and ends is checked
// against their count, so no row mask is needed.
PerUserValues presorted_waiting_times(const Arguments& args) {
    auto arrays = measures::import_arrays<2>(args);
    const auto timestamps = arrow::downcast_non_null_array_i64(std::move(arrays[0]), "timestamps_ms");
    const auto ends = measures::presorted_ends(arrays[1], timestamps.values.size());
    // timestamps and ends are captured by reference and live on this frame until the lambda
    // returns.
    return compute_with_lock([&] { return korvane::waiting_times_presorted(timestamps.values, ends); });
}

// The index arrays are read before the timestamp column is typed.
PerUserValues indexed_waiting_times(const Arguments& args) {
    // Slot 0 stays untouched until the index slots are converted, then it is moved into the typed
    // timestamp array.
    auto arrays = measures::import_arrays<3>(args);
    const auto indices = arrow::index_array_as_slice(arrays[1]);
    const auto ends = arrow::index_array_as_slice(arrays[2]);
    // Nulls are allowed here, unlike the presorted form, because the mask below skips them.
    const auto timestamps = arrow::downcast_array_i64(std::move(arrays[0]));
    // The empty braces pass no coordinates, so usability depends on the timestamps alone. The mask
    // is a local that outlives the lambda wrapping it with row_mask.
    const arrow::RowValidityMask mask = arrow::valid_row_mask_with_timestamps({}, timestamps);
    return compute_with_lock(
        [&] { return korvane::waiting_times_indexed(timestamps.values, indices, ends, measures::row_mask(mask)); });
}

// Returns the (starts, ends, values) tuple, where user g's waiting times occupy
// values[starts[g]:ends[g]].
PyObject* waiting_times_presorted_body(const Arguments& args) {
    return measures::per_user_values_result(presorted_waiting_times(args));
}

// Runs the same computation as the tuple form but drops the per-user boundaries and returns only
// the values.
PyObject* waiting_times_presorted_flat_body(const Arguments& args) {
    return arrow::float64_values_to_py_array(std::move(presorted_waiting_times(args).values));
}

// A user with fewer than two usable rows has an empty slice, since waiting times fall between
// consecutive rows.
PyObject* waiting_times_indexed_body(const Arguments& args) {
    return measures::per_user_values_result(indexed_waiting_times(args));
}

// The flat value order matches the tuple form, user after user.
PyObject* waiting_times_indexed_flat_body(const Arguments& args) {
    return arrow::float64_values_to_py_array(std::move(indexed_waiting_times(args).values));
}

}  // namespace

// All four registrations reach one of two helpers, so the tuple and flat forms of each grouping
// always agree.
KORVANE_FUNCTION(waiting_times_presorted, "waiting_times_presorted", "(timestamps_ms, ends)",
                 "Seconds between consecutive rows of every user of presorted rows (epoch milliseconds in): the "
                 "tuple (starts, ends, values) with user g's waiting times at values[starts[g]:ends[g]].",
                 waiting_times_presorted_body);

KORVANE_FUNCTION(waiting_times_presorted_flat, "waiting_times_presorted_flat", "(timestamps_ms, ends)",
                 "The values of waiting_times_presorted alone: all users' waiting times in seconds, user after "
                 "user.",
                 waiting_times_presorted_flat_body);

KORVANE_FUNCTION(waiting_times_indexed, "waiting_times_indexed", "(timestamps_ms, indices, ends)",
                 "Seconds between consecutive usable rows (timestamp not null and not the smallest int64) of "
                 "every user of an indexed grouping: the tuple (starts, ends, values) with user g's waiting times "
                 "at values[starts[g]:ends[g]].",
                 waiting_times_indexed_body);

KORVANE_FUNCTION(waiting_times_indexed_flat, "waiting_times_indexed_flat", "(timestamps_ms, indices, ends)",
                 "The values of waiting_times_indexed alone: all users' waiting times in seconds, user after user.",
                 waiting_times_indexed_flat_body);

}  // namespace korvane::py
