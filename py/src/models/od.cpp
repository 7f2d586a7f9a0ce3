// The gravity model's Python functions: the full matrix (NumPy and sparse
// Arrow) and the probabilities of one origin.
#include "models/od.hpp"

#include <string>

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "numpy/numpy.hpp"

namespace korvane::py {

namespace {

// The six scalar and text arguments after the four columns of the matrix functions.
struct GravitySettings {
    // The text "exponential" selects exp(-d * deterrence_arg). Any other text selects a power of
    // d.
    std::string deterrence_type;
    double deterrence_arg;
    double origin_exp;
    double destination_exp;
    // "globally constrained" normalises over the whole matrix, and any other text normalises per
    // origin.
    std::string gravity_type;
    // "flows" scales the result by tot_outflows, and any other text leaves it as probabilities.
    std::string out_format;
};

// Reads positions 4 to 9 in order, because both matrix functions place their four columns at 0 to
// 3. The row function puts origin first and has no outflow column, so it reads its settings
// itself.
GravitySettings gravity_settings(const Arguments& args) {
    GravitySettings s;
    s.deterrence_type = args.get(4, to_string);
    s.deterrence_arg = args.get(5, to_f64);
    s.origin_exp = args.get(6, to_f64);
    s.destination_exp = args.get(7, to_f64);
    s.gravity_type = args.get(8, to_string);
    s.out_format = args.get(9, to_string);
    return s;
}

// Forwards to the model. The result is n x n values in row-major order, one row per origin.
UninitVector<double> gravity_matrix(std::span<const double> lat, std::span<const double> lng,
                                    std::span<const double> rel, std::span<const double> outflows,
                                    const GravitySettings& s) {
    return models::gravity_matrix(lat, lng, rel, outflows, s.deterrence_type, s.deterrence_arg, s.origin_exp,
                                  s.destination_exp, s.gravity_type, s.out_format);
}

// Every argument is taken before any values are read. compute_with_lock keeps the interpreter lock
// held while the matrix is computed.
PyObject* model_gravity_matrix_numpy_body(const Arguments& args) {
    using numpy::Array;
    const auto lat = args.get(0, Array<double>::take);
    const auto lng = args.get(1, Array<double>::take);
    const auto rel = args.get(2, Array<double>::take);
    const auto outflows = args.get(3, Array<double>::take);
    const GravitySettings settings = gravity_settings(args);
    const auto lat_v = lat.values(), lng_v = lng.values(), rel_v = rel.values(), out_v = outflows.values();
    auto matrix = compute_with_lock([&] { return gravity_matrix(lat_v, lng_v, rel_v, out_v, settings); });
    return numpy::array_from_vector(std::move(matrix));
}

// Only this body releases the lock. The spans read from the downcast Arrow arrays, which stay
// alive until it returns.
PyObject* model_gravity_flows_arrow_body(const Arguments& args) {
    arrow::ImportedArray lat = args.get(0, arrow::import_arrow);
    arrow::ImportedArray lng = args.get(1, arrow::import_arrow);
    arrow::ImportedArray rel = args.get(2, arrow::import_arrow);
    arrow::ImportedArray outflows = args.get(3, arrow::import_arrow);
    const GravitySettings settings = gravity_settings(args);
    // Downcast order is latitudes, longitudes, relevances, tot_outflows. Each column must be
    // Float64 without nulls, and its name labels it.
    const auto lat_a = arrow::downcast_non_null_array_f64(std::move(lat), "latitudes");
    const auto lng_a = arrow::downcast_non_null_array_f64(std::move(lng), "longitudes");
    const auto rel_a = arrow::downcast_non_null_array_f64(std::move(rel), "relevances");
    const auto out_a = arrow::downcast_non_null_array_f64(std::move(outflows), "tot_outflows");
    const auto matrix = compute_without_lock(
        [&] { return gravity_matrix(lat_a.values, lng_a.values, rel_a.values, out_a.values, settings); });
    // The positive entries in row-major order.
    const std::size_t n = lat_a.values.size();
    std::vector<std::uint64_t> origins, destinations;
    std::vector<double> values;
    // Flat index k splits into origin k / n and destination k % n. For example, n = 3 and k = 5
    // give origin 1 and destination 2. Zero and negative entries, including the zero diagonal, are
    // dropped.
    for (std::size_t k = 0; k < matrix.size(); ++k) {
        if (matrix[k] > 0.0) {
            origins.push_back(k / n);
            destinations.push_back(k % n);
            values.push_back(matrix[k]);
        }
    }
    // Origins and destinations go to UInt64, values to Float64. The three arrays are then packed
    // into one tuple.
    const auto origins_array = arrow::uint64_values_to_arrow(std::move(origins));
    const auto destinations_array = arrow::uint64_values_to_arrow(std::move(destinations));
    const auto values_array = arrow::float64_values_to_arrow(std::move(values));
    return arrow::arrow_triple_to_tuple(origins_array, destinations_array, values_array);
}

// Argument 0 is the origin index, so the three columns sit at 1 to 3 and the deterrence settings
// at 4 to 7. There is no gravity_type or out_format.
PyObject* model_gravity_od_row_numpy_body(const Arguments& args) {
    using numpy::Array;
    const std::uint64_t origin = args.get(0, to_u64);
    const auto lat = args.get(1, Array<double>::take);
    const auto lng = args.get(2, Array<double>::take);
    const auto rel = args.get(3, Array<double>::take);
    const std::string deterrence_type = args.get(4, to_string);
    const double deterrence_arg = args.get(5, to_f64);
    const double origin_exp = args.get(6, to_f64);
    const double destination_exp = args.get(7, to_f64);
    const auto lat_v = lat.values(), lng_v = lng.values(), rel_v = rel.values();
    // The lock stays held while the single row is computed.
    auto row = compute_with_lock([&] {
        return models::gravity_od_probabilities(origin, lat_v, lng_v, rel_v, deterrence_type, deterrence_arg,
                                                origin_exp, destination_exp);
    });
    return numpy::array_from_vector(std::move(row));
}

}  // namespace

KORVANE_FUNCTION(model_gravity_matrix_numpy, "model_gravity_matrix_numpy",
                 "(latitudes, longitudes, relevances, tot_outflows, deterrence_type, deterrence_arg, origin_exp, "
                 "destination_exp, gravity_type, out_format)",
                 "Gravity model origin-destination matrix as a flat row-major float64 array of n x n values "
                 "(row = origin, diagonal 0). deterrence_type \"exponential\" gives exp(-d * deterrence_arg), "
                 "any other text d ** deterrence_arg, d in km. gravity_type \"globally constrained\" normalises "
                 "over the whole matrix, any other text per origin; out_format \"flows\" scales by tot_outflows, "
                 "any other text leaves probabilities.",
                 model_gravity_matrix_numpy_body);

// Unlike the matrix functions, this one needs no outflows, because it returns only probabilities.
KORVANE_FUNCTION(model_gravity_od_row_numpy, "model_gravity_od_row_numpy",
                 "(origin, latitudes, longitudes, relevances, deterrence_type, deterrence_arg, origin_exp, "
                 "destination_exp)",
                 "Gravity model probabilities of travelling from one origin to each of the n locations (its own "
                 "entry 0; uniform 1/n when no destination has positive weight), as a float64 array.",
                 model_gravity_od_row_numpy_body);

// Produces the same values as the NumPy matrix function, but returns them in sparse form, with
// zero entries left out.
KORVANE_FUNCTION(model_gravity_flows_arrow, "model_gravity_flows_arrow",
                 "(latitudes, longitudes, relevances, tot_outflows, deterrence_type, deterrence_arg, origin_exp, "
                 "destination_exp, gravity_type, out_format)",
                 "The positive entries of the gravity matrix of model_gravity_matrix_numpy, from float64 Arrow "
                 "columns, in row-major order: the tuple (origins UInt64, destinations UInt64, values Float64).",
                 model_gravity_flows_arrow_body);

}  // namespace korvane::py
