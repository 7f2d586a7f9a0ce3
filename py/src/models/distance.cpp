// model_distance_matrix_numpy.
#include "models/distance.hpp"

#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "numpy/numpy.hpp"

namespace korvane::py {

namespace {

// lat and lng stay in scope so that the spans lat_v and lng_v remain valid throughout the
// computation. For n = 3 locations the result holds 9 entries, and entry 1 * 3 + 2 = 5 is the
// distance from location 1 to location 2.
PyObject* model_distance_matrix_numpy_body(const Arguments& args) {
    using numpy::Array;
    const auto lat = args.get(0, Array<double>::take);
    const auto lng = args.get(1, Array<double>::take);
    const auto lat_v = lat.values(), lng_v = lng.values();
    auto matrix = compute_with_lock([&] { return models::distance_matrix_km(lat_v, lng_v); });
    return numpy::array_from_vector(std::move(matrix));
}

}  // namespace

KORVANE_FUNCTION(model_distance_matrix_numpy, "model_distance_matrix_numpy", "(latitudes, longitudes)",
                 "Great-circle distances in km between every pair of n locations, as a flat row-major float64 "
                 "array of n x n values (entry i * n + j from location i to location j).",
                 model_distance_matrix_numpy_body);

}  // namespace korvane::py
