// number_of_locations_presorted, number_of_locations_indexed,
// uncorrelated_entropy_indexed.
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"
#include "measures/individual/spatial_counts.hpp"
#include "measures/individual/uncorrelated_entropy.hpp"

namespace korvane::py {

namespace {

// Presorted coordinates are typed as non-null, so no mask is passed to the kernel, only the two
// columns and the validated ends. The counts come back as a UInt64 Arrow array converted to a
// Python object.
PyObject* number_of_locations_presorted_body(const Arguments& args) {
    auto in = measures::presorted_coordinate_inputs(measures::import_arrays<3>(args));
    auto counts =
        compute_without_lock([&] { return compute_number_of_locations_presorted(in.lat(), in.lng(), in.ends); });
    return arrow::uint64_values_to_arrow(std::move(counts)).to_python();
}

// The indexed form keeps nulls, so in.rows() passes the kernel the optional view of the
// RowValidityMask built from the two columns.
PyObject* number_of_locations_indexed_body(const Arguments& args) {
    auto in = measures::indexed_coordinate_inputs(measures::import_arrays<4>(args));
    auto counts = compute_without_lock([&] {
        // `in` holds the ImportedArrays behind grouping.indices and grouping.ends, so these spans
        // stay valid while the lambda runs.
        return korvane::number_of_locations_indexed(in.lat(), in.lng(), in.grouping.indices, in.grouping.ends,
                                                    in.rows());
    });
    return arrow::uint64_values_to_arrow(std::move(counts)).to_python();
}

// The flag (argument 4) is read after the four arrays are imported but before any is typed. This
// keeps the frame's order: imports, then options, then typing.
PyObject* uncorrelated_entropy_indexed_body(const Arguments& args) {
    auto arrays = measures::import_arrays<4>(args);
    const bool normalize = args.get(4, to_bool);
    auto in = measures::indexed_coordinate_inputs(std::move(arrays));
    auto values = compute_without_lock([&] {
        return korvane::uncorrelated_entropy_indexed(in.lat(), in.lng(), in.grouping.indices, in.grouping.ends,
                                                     in.rows(), normalize);
    });
    // Unlike the two count measures, the entropies are returned through
    // float64_values_to_py_array, not a UInt64 Arrow array.
    return arrow::float64_values_to_py_array(std::move(values));
}

}  // namespace

KORVANE_FUNCTION(number_of_locations_presorted, "number_of_locations_presorted", "(latitudes, longitudes, ends)",
                 "Number of distinct locations (exact coordinate bits) of every user of presorted rows.",
                 number_of_locations_presorted_body);

KORVANE_FUNCTION(number_of_locations_indexed, "number_of_locations_indexed",
                 "(latitudes, longitudes, indices, ends)",
                 "Number of distinct locations (exact coordinate bits) among the usable rows (not null, finite) "
                 "of every user of an indexed grouping.",
                 number_of_locations_indexed_body);

KORVANE_FUNCTION(uncorrelated_entropy_indexed, "uncorrelated_entropy_indexed",
                 "(latitudes, longitudes, indices, ends, normalize)",
                 "Shannon entropy in bits of the visit frequencies of every user's distinct locations (usable "
                 "rows only); with normalize, divided by log2 of the number of locations.",
                 uncorrelated_entropy_indexed_body);

}  // namespace korvane::py
