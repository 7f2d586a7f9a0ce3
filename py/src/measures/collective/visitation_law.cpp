// visitation_distances, visitation_distances_km.
#include "measures/collective/visitation_law.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

// The distances are computed on the pool with the interpreter lock held.
PyObject* distances_list(std::span<const double> home_lat, std::span<const double> home_lng,
                         std::span<const double> location_lat, std::span<const double> location_lng) {
    // The kernel runs under compute_with_lock, which keeps the interpreter lock; the spans point
    // into the caller's arrays or vectors, which stay alive throughout.
    const auto km = compute_with_lock(
        [&] { return korvane::visitation_distances_km(home_lat, home_lng, location_lat, location_lng); });
    // The distances go back as a Python list of floats.
    return f64_list(km);
}

// Arrow variant: each column must be Float64 without nulls, and errors name the argument through
// args.name.
PyObject* visitation_distances_body(const Arguments& args) {
    auto arrays = measures::import_arrays<4>(args);
    const auto home_lat = arrow::downcast_non_null_array_f64(std::move(arrays[0]), args.name(0));
    const auto home_lng = arrow::downcast_non_null_array_f64(std::move(arrays[1]), args.name(1));
    const auto location_lat = arrow::downcast_non_null_array_f64(std::move(arrays[2]), args.name(2));
    const auto location_lng = arrow::downcast_non_null_array_f64(std::move(arrays[3]), args.name(3));
    return distances_list(home_lat.values, home_lng.values, location_lat.values, location_lng.values);
}

// Sequence variant: to_f64_vector copies each argument into a vector of doubles, then the same
// shared path is taken.
PyObject* visitation_distances_km_body(const Arguments& args) {
    const auto home_lat = args.get(0, to_f64_vector);
    const auto home_lng = args.get(1, to_f64_vector);
    const auto location_lat = args.get(2, to_f64_vector);
    const auto location_lng = args.get(3, to_f64_vector);
    return distances_list(home_lat, home_lng, location_lat, location_lng);
}

}  // namespace

// Two Python entry points share one kernel and differ only in how inputs are converted.
KORVANE_FUNCTION(visitation_distances_km, "visitation_distances_km",
                 "(home_latitudes, home_longitudes, location_latitudes, location_longitudes)", "",
                 visitation_distances_km_body);

KORVANE_FUNCTION(visitation_distances, "visitation_distances",
                 "(home_latitudes, home_longitudes, location_latitudes, location_longitudes)", "",
                 visitation_distances_body);

}  // namespace korvane::py
