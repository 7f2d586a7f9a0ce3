// tours_from_trips.
//
// The columns are typed with the interpreter lock held; the length check and
// the tours are computed on the calling thread with the lock released.
#include "hierarchy/tours.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"
#include "numpy/numpy.hpp"

namespace korvane::py {

namespace {

// The first six arguments are imported as Arrow arrays; each must have the given type and no
// nulls, and the name passed appears in conversion errors.
PyObject* tours_from_trips_body(const Arguments& args) {
    auto arrays = measures::import_arrays<6>(args);
    const auto uid_codes = arrow::downcast_non_null_array_u32(std::move(arrays[0]), "uid_codes");
    const auto trip_ids = arrow::downcast_non_null_array_i64(std::move(arrays[1]), "trip_ids");
    const auto started_at_us = arrow::downcast_non_null_array_i64(std::move(arrays[2]), "started_at_us");
    const auto finished_at_us = arrow::downcast_non_null_array_i64(std::move(arrays[3]), "finished_at_us");
    const auto origins = arrow::downcast_non_null_array_i64(std::move(arrays[4]), "origin_location_ids");
    const auto destinations = arrow::downcast_non_null_array_i64(std::move(arrays[5]), "destination_location_ids");
    // Declared outside the block so the result outlives the released-lock scope.
    TourTable tours;
    {
        // ReleasedLock gives up the interpreter lock for this block and takes it back at the
        // closing brace; build_tours reads only spans into the buffers of the arrays above, which
        // stay alive through the call.
        ReleasedLock released;
        tours = build_tours({uid_codes.values, trip_ids.values, started_at_us.values, finished_at_us.values,
                             origins.values, destinations.values});
    }
    // Six outputs in fixed order: trip_offsets becomes a NumPy array and the rest Arrow arrays,
    // each new reference handed to the tuple through Ref::steal.
    return tuple_of({Ref::steal(arrow::uint32_values_to_arrow(std::move(tours.tour_uids)).to_python()),
                     Ref::steal(arrow::int64_values_to_arrow(std::move(tours.tour_started_at_us)).to_python()),
                     Ref::steal(arrow::int64_values_to_arrow(std::move(tours.tour_finished_at_us)).to_python()),
                     Ref::steal(arrow::int64_values_to_arrow(std::move(tours.tour_location_ids)).to_python()),
                     Ref::steal(numpy::array_from_vector(std::move(tours.trip_offsets))),
                     Ref::steal(arrow::int64_values_to_arrow(std::move(tours.tour_trip_ids)).to_python())});
}

}  // namespace

// Registered with the argument list but an empty docstring.
KORVANE_FUNCTION(tours_from_trips, "tours_from_trips",
                 "(uid_codes, trip_ids, started_at_us, finished_at_us, origin_location_ids, destination_location_ids)",
                 "", tours_from_trips_body);

}  // namespace korvane::py
