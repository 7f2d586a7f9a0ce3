/*
 * Builds NullableCoordinateInputs from imported Arrow arrays for the indexed and presorted forms.
 * Both type the two coordinate columns, convert the index arrays, check lengths and ranges against
 * the latitude length, and only then build the row mask. The stored spans point into the caller's
 * array slots.
 */
#include "measures/individual/nullable_coordinates.hpp"

#include "grouping/grouping.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py::measures {

namespace {

// Slots 0 and 1 are moved out here, so callers read only the index slots afterwards.
void type_coordinates(NullableCoordinateInputs& in, std::span<arrow::ImportedArray> arrays) {
    in.lat = arrow::downcast_array_f64(std::move(arrays[0]), "latitudes");
    in.lng = arrow::downcast_array_f64(std::move(arrays[1]), "longitudes");
}

}  // namespace

// Wraps the stored mask, which both builders set as their last step.
RowMask NullableCoordinateInputs::rows() const { return row_mask(mask); }

NullableCoordinateInputs nullable_indexed_inputs(std::array<arrow::ImportedArray, 4>& arrays) {
    NullableCoordinateInputs in;
    type_coordinates(in, arrays);
    in.indices = arrow::index_array_as_slice(arrays[2]);
    in.ends = arrow::index_array_as_slice(arrays[3]);
    check_coordinate_lengths(in.lat.size(), in.lng.size());
    validate_indexed_ranges(in.lat.size(), in.indices, in.ends);
    // Built only after every check has passed, from both coordinate columns together.
    in.mask = arrow::valid_row_mask(in.lat, in.lng);
    return in;
}

// indices stays an empty span, and ends is checked against the latitude length alone.
NullableCoordinateInputs nullable_presorted_inputs(std::array<arrow::ImportedArray, 3>& arrays) {
    NullableCoordinateInputs in;
    type_coordinates(in, arrays);
    in.ends = arrow::index_array_as_slice(arrays[2]);
    check_coordinate_lengths(in.lat.size(), in.lng.size());
    validate_range_ends(in.lat.size(), in.ends);
    in.mask = arrow::valid_row_mask(in.lat, in.lng);
    return in;
}

}  // namespace korvane::py::measures
