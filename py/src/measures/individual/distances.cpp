// total_distance_presorted, total_distance_indexed, maximum_distance_presorted,
// maximum_distance_indexed.
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/maximum_distance.hpp"
#include "measures/individual/measure_frame.hpp"
#include "measures/individual/total_distance.hpp"

namespace korvane::py {

namespace {

// A presorted measure of one float64 value per group.
template <auto Compute>
PyObject* presorted_distance_body(const Arguments& args) {
    // The three arrays are latitudes, longitudes and ends. The helper bundles them so that lat(),
    // lng() and ends feed the kernel directly.
    auto in = measures::presorted_coordinate_inputs(measures::import_arrays<3>(args));
    // Compute is a non-type template argument, so each registration below gets its own body with
    // the kernel fixed at compile time.
    auto values = compute_without_lock([&] { return Compute(in.lat(), in.lng(), in.ends); });
    return arrow::float64_values_to_py_array(std::move(values));
}

// An indexed measure of one float64 value per group.
template <auto Compute>
PyObject* indexed_distance_body(const Arguments& args) {
    // The indexed form adds an indices array, and rows() passes the total row count alongside the
    // grouping.
    auto in = measures::indexed_coordinate_inputs(measures::import_arrays<4>(args));
    auto values = compute_without_lock(
        [&] { return Compute(in.lat(), in.lng(), in.grouping.indices, in.grouping.ends, in.rows()); });
    return arrow::float64_values_to_py_array(std::move(values));
}

}  // namespace

// The presorted forms share one body template and the indexed forms the other; only the kernel
// argument differs. All four register with empty docstrings.
KORVANE_FUNCTION(total_distance_presorted, "total_distance_presorted", "(latitudes, longitudes, ends)", "",
                 presorted_distance_body<korvane::compute_total_distance_presorted>);
KORVANE_FUNCTION(total_distance_indexed, "total_distance_indexed", "(latitudes, longitudes, indices, ends)", "",
                 indexed_distance_body<korvane::total_distance_indexed>);
KORVANE_FUNCTION(maximum_distance_presorted, "maximum_distance_presorted", "(latitudes, longitudes, ends)", "",
                 presorted_distance_body<korvane::compute_maximum_distance_presorted>);
KORVANE_FUNCTION(maximum_distance_indexed, "maximum_distance_indexed", "(latitudes, longitudes, indices, ends)", "",
                 indexed_distance_body<korvane::maximum_distance_indexed>);

}  // namespace korvane::py
