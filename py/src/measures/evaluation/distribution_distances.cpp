// wasserstein, kullback_leibler_divergence, jensen_shannon,
// common_part_of_commuters_distance. All four hold the interpreter lock and run
// on the calling thread.
#include "measures/evaluation/distribution_distances.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

// The two arguments as Float64 arrays without nulls, under the names that the
// converters' messages use.
template <double (*Distance)(std::span<const double>, std::span<const double>), const char* NameA,
          const char* NameB>
PyObject* distance_body(const Arguments& args) {
    auto arrays = measures::import_arrays<2>(args);
    const auto a = arrow::downcast_non_null_array_f64(std::move(arrays[0]), NameA);
    const auto b = arrow::downcast_non_null_array_f64(std::move(arrays[1]), NameB);
    return from_f64(Distance(a.values, b.values));
}

// Both types are checked before either column's nulls.
PyObject* common_part_of_commuters_distance_body(const Arguments& args) {
    auto arrays = measures::import_arrays<2>(args);
    if (arrays[0].type().id != arrow::TypeId::Float64) raise_value_error("values_a must be float64");
    if (arrays[1].type().id != arrow::TypeId::Float64) raise_value_error("values_b must be float64");
    const auto a = arrow::downcast_non_null_array_f64(std::move(arrays[0]), "values_a");
    const auto b = arrow::downcast_non_null_array_f64(std::move(arrays[1]), "values_b");
    return from_f64(korvane::common_part_of_commuters_distance(a.values, b.values));
}

constexpr char kA[] = "a";
constexpr char kB[] = "b";
constexpr char kTrue[] = "true";
constexpr char kPred[] = "pred";

}  // namespace

KORVANE_FUNCTION(common_part_of_commuters_distance, "common_part_of_commuters_distance", "(values_a, values_b)", "",
                 common_part_of_commuters_distance_body);

KORVANE_FUNCTION(wasserstein, "wasserstein", "(a, b)", "", (distance_body<korvane::wasserstein, kA, kB>));

KORVANE_FUNCTION(jensen_shannon, "jensen_shannon", "(a, b)", "", (distance_body<korvane::jensen_shannon, kA, kB>));

KORVANE_FUNCTION(kullback_leibler_divergence, "kullback_leibler_divergence", "(a, b)",
                 "Compute the KL divergence KL(true || pred) from paired Arrow float64 arrays.",
                 (distance_body<korvane::kullback_leibler_divergence, kTrue, kPred>));

}  // namespace korvane::py
