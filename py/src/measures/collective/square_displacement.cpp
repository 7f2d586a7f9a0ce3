// square_displacement_km2, mean_square_displacement_indexed.
#include "measures/collective/square_displacement.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

// Four Python floats are read as doubles and the squared displacement is returned as a Python
// float.
PyObject* square_displacement_km2_body(const Arguments& args) {
    const auto [lat0, lng0, lat_t, lng_t] = float_arguments<4>(args);
    return from_f64(korvane::square_displacement_km2(lat0, lng0, lat_t, lng_t));
}

// Sequential on the calling thread, with the lock released.
PyObject* mean_square_displacement_indexed_body(const Arguments& args) {
    // Arguments 0 to 4 are Arrow arrays; delta_s, argument 5, is read separately as a float.
    auto arrays = measures::import_arrays<5>(args);
    const double delta_s = args.get(5, to_f64);
    const auto coords = measures::indexed_coordinates(std::move(arrays[0]), std::move(arrays[1]));
    // Timestamps are read as int64 milliseconds, nulls allowed.
    const auto timestamps = arrow::downcast_array_i64(std::move(arrays[2]));
    // Lengths are checked before the grouping and mask are built, so a length mismatch is reported
    // first.
    measures::check_coordinate_lengths(coords);
    measures::check_time_lengths(coords.rows(), timestamps.size());
    // The grouping comes from the indices and ends arrays and is checked against the row count.
    const auto grouping = measures::indexed_grouping(arrays[3], arrays[4], coords.rows());
    // A row is used only if latitude, longitude and timestamp are all valid.
    const auto mask = arrow::valid_row_mask_with_timestamps({&coords.lat, &coords.lng}, timestamps);
    // Milliseconds are converted to seconds so they share a unit with delta_s.
    const auto seconds = arrow::timestamps_ms_to_seconds(timestamps.values);
    // The mean is computed without the interpreter lock on the calling thread.
    const double mean = compute_without_lock([&] {
        return mean_square_displacement(coords.lat.values, coords.lng.values, seconds, grouping.indices,
                                        grouping.ends, measures::row_mask(mask), delta_s);
    });
    return from_f64(mean);
}

}  // namespace

KORVANE_FUNCTION(square_displacement_km2, "square_displacement_km2", "(lat0, lng0, lat_t, lng_t)", "",
                 square_displacement_km2_body);

KORVANE_FUNCTION(mean_square_displacement_indexed, "mean_square_displacement_indexed",
                 "(latitudes, longitudes, timestamps_ms, indices, ends, delta_s)", "",
                 mean_square_displacement_indexed_body);

}  // namespace korvane::py
