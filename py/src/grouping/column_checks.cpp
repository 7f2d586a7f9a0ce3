// coordinates_all_finite, validate_timestamps_sorted and
// validate_timestamps_within_ends: whether data meets the preconditions of the
// presorted functions. Failing data is an answer (False), never an error.
#include "grouping/column_checks.hpp"

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "grouping/timestamp_column.hpp"

namespace korvane::py {

namespace {

// Converts argument i to a float64 Arrow array; errors name the argument through args.name(i).
arrow::Float64Array coordinate_argument(const Arguments& args, std::size_t i) {
    return args.get(i, [&](PyObject* obj) {
        return arrow::downcast_array_f64(arrow::extract_arrow_array(obj, args.name(i)), args.name(i));
    });
}

// Errors always name "timestamps", whichever position the argument takes.
TimestampColumn timestamps_argument(const Arguments& args, std::size_t i) {
    return args.get(i, [](PyObject* obj) {
        return extract_timestamp_column(arrow::extract_arrow_array(obj, "timestamps"));
    });
}

// Null checks run with the lock held and answer False before any scan of values.
PyObject* coordinates_all_finite_body(const Arguments& args) {
    const arrow::Float64Array latitudes = coordinate_argument(args, 0);
    const arrow::Float64Array longitudes = coordinate_argument(args, 1);
    if (latitudes.contains_nulls() || longitudes.contains_nulls()) return from_bool(false);
    const bool finite =
        compute_without_lock([&] { return all_finite(latitudes.values) && all_finite(longitudes.values); });
    return from_bool(finite);
}

PyObject* validate_timestamps_sorted_body(const Arguments& args) {
    // The value span is taken while the lock is still held, then only read in the unlocked scan.
    const TimestampColumn timestamps = timestamps_argument(args, 0);
    const auto values = timestamps.values();
    return from_bool(compute_without_lock([&] { return timestamps_non_decreasing(values); }));
}

PyObject* validate_timestamps_within_ends_body(const Arguments& args) {
    const TimestampColumn timestamps = timestamps_argument(args, 0);
    // The ends go through the non-null uint64 downcast before any scan starts.
    const arrow::UInt64Array ends = args.get(1, [](PyObject* obj) {
        return arrow::downcast_non_null_array_u64(arrow::extract_arrow_array(obj, "ends"), "ends");
    });
    const auto values = timestamps.values();
    // Both spans are captured by reference; the column and ends objects stay alive for the whole
    // unlocked call.
    return from_bool(
        compute_without_lock([&] { return timestamps_non_decreasing_within_ends(values, ends.values); }));
}

}  // namespace

// Registers the check under its Python name, with a text signature naming both columns.
KORVANE_FUNCTION(coordinates_all_finite, "coordinates_all_finite", "(latitudes, longitudes)",
                 "True when neither float64 column holds a null and every value of both is finite.",
                 coordinates_all_finite_body);

// The description states that nulls count as earliest.
KORVANE_FUNCTION(validate_timestamps_sorted, "validate_timestamps_sorted", "(timestamps)",
                 "True when the timestamp column never decreases (nulls count as earliest).",
                 validate_timestamps_sorted_body);

// Takes the timestamp column and the run ends, in that order.
KORVANE_FUNCTION(validate_timestamps_within_ends, "validate_timestamps_within_ends", "(timestamps, ends)",
                 "True when the last end does not exceed the column and the timestamps never decrease inside any "
                 "run delimited by the uint64 ends.",
                 validate_timestamps_within_ends_body);

}  // namespace korvane::py
