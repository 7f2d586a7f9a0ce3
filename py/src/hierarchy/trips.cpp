// trips_from_timeline.
//
// The columns are typed with the interpreter lock held; build_trips, its length
// check included, runs on the calling thread with the lock released.
#include "hierarchy/trips.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"
#include "numpy/numpy.hpp"

namespace korvane::py {

namespace {

// Seven Arrow columns are imported; each must have the stated type and no nulls, and the given
// name appears in conversion errors.
PyObject* trips_from_timeline_body(const Arguments& args) {
    auto arrays = measures::import_arrays<7>(args);
    const auto uid_codes = arrow::downcast_non_null_array_u32(std::move(arrays[0]), "uid_codes");
    const auto kind_codes = arrow::downcast_non_null_array_u8(std::move(arrays[1]), "kind_codes");
    const auto activity = arrow::downcast_non_null_array_bool(std::move(arrays[2]), "activity");
    const auto staypoint_ids = arrow::downcast_non_null_array_i64(std::move(arrays[3]), "staypoint_ids");
    const auto tripleg_ids = arrow::downcast_non_null_array_i64(std::move(arrays[4]), "tripleg_ids");
    const auto started_at_us = arrow::downcast_non_null_array_i64(std::move(arrays[5]), "started_at_us");
    const auto finished_at_us = arrow::downcast_non_null_array_i64(std::move(arrays[6]), "finished_at_us");
    // The bit-packed activity column is expanded to one byte per row with the lock still held,
    // since build_trips takes bytes.
    const std::vector<std::uint8_t> activity_bytes = arrow::bool_values_to_bytes(activity);
    // Declared before the block so the table survives the released-lock scope.
    TripTable trips;
    {
        // Between here and the closing brace the interpreter lock is released; build_trips touches
        // only spans into the arrays and activity_bytes, all of which outlive the block.
        ReleasedLock released;
        trips = build_trips({uid_codes.values, kind_codes.values, activity_bytes, staypoint_ids.values,
                             tripleg_ids.values, started_at_us.values, finished_at_us.values});
    }
    // Seven outputs in fixed order: tripleg_offsets goes out as a NumPy array, every other column
    // as an Arrow array, each reference taken over by Ref::steal.
    return tuple_of({Ref::steal(arrow::uint32_values_to_arrow(std::move(trips.trip_uids)).to_python()),
                     Ref::steal(arrow::int64_values_to_arrow(std::move(trips.trip_started_at_us)).to_python()),
                     Ref::steal(arrow::int64_values_to_arrow(std::move(trips.trip_finished_at_us)).to_python()),
                     Ref::steal(arrow::int64_values_to_arrow(std::move(trips.origin_staypoint_ids)).to_python()),
                     Ref::steal(arrow::int64_values_to_arrow(std::move(trips.destination_staypoint_ids)).to_python()),
                     Ref::steal(numpy::array_from_vector(std::move(trips.tripleg_offsets))),
                     Ref::steal(arrow::int64_values_to_arrow(std::move(trips.trip_tripleg_ids)).to_python())});
}

}  // namespace

// Registered with its argument list and an empty docstring.
KORVANE_FUNCTION(trips_from_timeline, "trips_from_timeline",
                 "(uid_codes, kind_codes, activity, staypoint_ids, tripleg_ids, started_at_us, finished_at_us)", "",
                 trips_from_timeline_body);

}  // namespace korvane::py
