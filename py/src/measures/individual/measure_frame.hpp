// The frame shared by the bodies of the individual measures.
//
// A body runs these steps in order, the first failure ending the call:
//   1. argument parsing (the entry wrapper);
//   2. import of every Arrow-array argument in signature order, then the
//      options (`import_arrays`, then Arguments::get);
//   3. typing of the data columns: latitudes, longitudes, then the measure's
//      own columns (`indexed_coordinates`, `presorted_coordinates`);
//   4. length checks (`check_coordinate_lengths`, then the measure's own);
//   5-6. the index arrays, `indices` then `ends`, read in place and validated
//      against the row count (`indexed_grouping`, `presorted_ends`);
//   7. `_indexed` only: the RowValidityMask of the columns read;
//   8-10. the computation with the interpreter lock released
//      (compute_without_lock), each group written to its own slot;
//   11-12. wrapping: Arrow arrays for values, NumPy arrays for offsets and flags.
// The common shapes are bundled in `indexed_coordinate_inputs` and
// `presorted_coordinate_inputs`; measures that depart from the frame call the
// single steps in their own order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "arrow/arrow.hpp"
#include "frame/arguments.hpp"
#include "frame/python.hpp"
#include "measures/individual/groups.hpp"
#include "measures/individual/per_user_values.hpp"

namespace korvane::py::measures {

// Step 2: the Arrow arrays of parameters first .. first + N - 1, in order.
template <std::size_t N>
std::array<arrow::ImportedArray, N> import_arrays(const Arguments& args, std::size_t first = 0) {
    std::array<arrow::ImportedArray, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = args.get(first + i, arrow::import_arrow);
    return out;
}

struct CoordinateNames {
    const char* latitudes = "latitudes";
    const char* longitudes = "longitudes";
};

struct Coordinates {
    arrow::Float64Array lat;
    arrow::Float64Array lng;
    std::uint64_t rows() const { return lat.size(); }
};

// Step 3 for the coordinate pair: `_indexed` keeps nulls, `_presorted`
// rejects them. The measure's own columns are typed next, before any length
// is compared.
Coordinates indexed_coordinates(arrow::ImportedArray lat, arrow::ImportedArray lng, CoordinateNames names = {});
Coordinates presorted_coordinates(arrow::ImportedArray lat, arrow::ImportedArray lng, CoordinateNames names = {});

// Step 4's first check: ValueError "latitudes and longitudes must have the same length".
void check_coordinate_lengths(std::size_t latitudes, std::size_t longitudes);
inline void check_coordinate_lengths(const Coordinates& coords) {
    check_coordinate_lengths(coords.lat.size(), coords.lng.size());
}
// A measure's time column against the coordinates: ValueError "latitudes,
// longitudes, and time values must have the same length".
void check_time_lengths(std::size_t latitudes, std::size_t times);

struct IndexedGroupingView {
    std::span<const std::uint64_t> indices;
    std::span<const std::uint64_t> ends;
};

// Steps 5-6. The views read the arrays in place: the arrays must outlive them.
IndexedGroupingView indexed_grouping(const arrow::ImportedArray& indices, const arrow::ImportedArray& ends,
                                     std::uint64_t rows);
std::span<const std::uint64_t> presorted_ends(const arrow::ImportedArray& ends, std::uint64_t rows);

// The core's view of a mask built by the Arrow layer.
inline RowMask row_mask(const arrow::RowValidityMask& mask) {
    if (!mask) return std::nullopt;
    return std::span<const std::uint8_t>(*mask);
}

// Steps 3-7 of an `_indexed` measure over (latitudes, longitudes, indices, ends).
struct IndexedCoordinateInputs {
    arrow::ImportedArray indices_array, ends_array;  // keep the grouping views valid
    Coordinates coords;
    IndexedGroupingView grouping;
    arrow::RowValidityMask mask;

    std::span<const double> lat() const { return coords.lat.values; }
    std::span<const double> lng() const { return coords.lng.values; }
    RowMask rows() const { return row_mask(mask); }
};
IndexedCoordinateInputs indexed_coordinate_inputs(std::array<arrow::ImportedArray, 4>&& arrays);

// Steps 3-6 of a `_presorted` measure over (latitudes, longitudes, ends).
struct PresortedCoordinateInputs {
    arrow::ImportedArray ends_array;
    Coordinates coords;
    std::span<const std::uint64_t> ends;

    std::span<const double> lat() const { return coords.lat.values; }
    std::span<const double> lng() const { return coords.lng.values; }
};
PresortedCoordinateInputs presorted_coordinate_inputs(std::array<arrow::ImportedArray, 3>&& arrays);

// Step 12, by result layout.
// PerUserValues: the tuple (starts, ends, values), offsets as NumPy uint64
// arrays and values as a Float64 Arrow array.
PyObject* per_user_values_result(PerUserValues&& result);
// Values with validity: (values as Float64 Arrow array, valid as NumPy bool array).
PyObject* values_with_validity_result(std::vector<double>&& values, std::vector<std::uint8_t>&& valid);

}  // namespace korvane::py::measures
