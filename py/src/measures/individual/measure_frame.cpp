/*
 * Implements the typing, length checks, grouping validation and result wrapping that the
 * individual measures share. The two bundle functions run a fixed order: they type both coordinate
 * columns, compare their lengths, move the index arrays into the result, and check those arrays
 * against the row count. The indexed bundle then builds the validity mask. The bundles keep the
 * ImportedArrays whose buffers the grouping spans read, so the spans stay valid as long as the
 * bundle does. The result helpers give each new Python object to a Ref before packing it into a
 * tuple.
 */
#include "measures/individual/measure_frame.hpp"

#include "frame/errors.hpp"
#include "grouping/grouping.hpp"
#include "numpy/numpy.hpp"

namespace korvane::py::measures {

void check_coordinate_lengths(std::size_t latitudes, std::size_t longitudes) {
    if (latitudes != longitudes) raise_value_error("latitudes and longitudes must have the same length");
}

void check_time_lengths(std::size_t latitudes, std::size_t times) {
    if (times != latitudes) raise_value_error("latitudes, longitudes, and time values must have the same length");
}

// Indexed coordinates may hold nulls. `names` supplies the column names the converters put in
// their error messages.
Coordinates indexed_coordinates(arrow::ImportedArray lat, arrow::ImportedArray lng, CoordinateNames names) {
    return {arrow::downcast_array_f64(std::move(lat), names.latitudes),
            arrow::downcast_array_f64(std::move(lng), names.longitudes)};
}

Coordinates presorted_coordinates(arrow::ImportedArray lat, arrow::ImportedArray lng, CoordinateNames names) {
    return {arrow::downcast_non_null_array_f64(std::move(lat), names.latitudes),
            arrow::downcast_non_null_array_f64(std::move(lng), names.longitudes)};
}

IndexedGroupingView indexed_grouping(const arrow::ImportedArray& indices, const arrow::ImportedArray& ends,
                                     std::uint64_t rows) {
    // Both spans view the arrays' own buffers without copying. They are validated against `rows`
    // before being returned.
    IndexedGroupingView out{arrow::index_array_as_slice(indices), arrow::index_array_as_slice(ends)};
    validate_indexed_ranges(rows, out.indices, out.ends);
    return out;
}

std::span<const std::uint64_t> presorted_ends(const arrow::ImportedArray& ends, std::uint64_t rows) {
    const auto out = arrow::index_array_as_slice(ends);
    validate_range_ends(rows, out);
    return out;
}

IndexedCoordinateInputs indexed_coordinate_inputs(std::array<arrow::ImportedArray, 4>&& arrays) {
    IndexedCoordinateInputs in;
    in.coords = indexed_coordinates(std::move(arrays[0]), std::move(arrays[1]));
    check_coordinate_lengths(in.coords);
    // The arrays are moved into `in` before the views are taken, so the spans point into arrays
    // that `in` owns.
    in.indices_array = std::move(arrays[2]);
    in.ends_array = std::move(arrays[3]);
    in.grouping = indexed_grouping(in.indices_array, in.ends_array, in.coords.rows());
    // The mask is built last, only after every length and grouping check has passed.
    in.mask = arrow::valid_row_mask(in.coords.lat, in.coords.lng);
    return in;
}

PresortedCoordinateInputs presorted_coordinate_inputs(std::array<arrow::ImportedArray, 3>&& arrays) {
    PresortedCoordinateInputs in;
    in.coords = presorted_coordinates(std::move(arrays[0]), std::move(arrays[1]));
    check_coordinate_lengths(in.coords);
    in.ends_array = std::move(arrays[2]);
    // The ends span is taken from the array now held by `in`, so it stays valid with the returned
    // bundle.
    in.ends = presorted_ends(in.ends_array, in.coords.rows());
    return in;
}

// Each part is owned by a Ref as soon as it is built. PyTuple_Pack takes its own reference to each
// of the three objects.
PyObject* per_user_values_result(PerUserValues&& result) {
    Ref starts = Ref::steal(numpy::array_from_vector(std::move(result.starts)));
    Ref ends = Ref::steal(numpy::array_from_vector(std::move(result.ends)));
    Ref values = Ref::steal(arrow::float64_values_to_py_array(std::move(result.values)));
    return checked(PyTuple_Pack(3, starts.get(), ends.get(), values.get()));
}

// Same pattern with two parts: the Float64 Arrow values and a NumPy bool array made from the
// validity bytes.
PyObject* values_with_validity_result(std::vector<double>&& values, std::vector<std::uint8_t>&& valid) {
    Ref array = Ref::steal(arrow::float64_values_to_py_array(std::move(values)));
    Ref flags = Ref::steal(numpy::bool_array_from_bytes(std::move(valid)));
    return checked(PyTuple_Pack(2, array.get(), flags.get()));
}

}  // namespace korvane::py::measures
