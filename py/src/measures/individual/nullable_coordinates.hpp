// Inputs of the measures that keep nulls in both forms and skip null and
// non-finite rows (recency rank, individual mobility network): coordinates typed
// with nulls kept, the index arrays converted right after them, then the
// coordinate lengths, the grouping and the row mask.
#pragma once

#include <array>
#include <span>

#include "arrow/arrow.hpp"
#include "measures/individual/groups.hpp"

namespace korvane::py::measures {

struct NullableCoordinateInputs {
    arrow::Float64Array lat;
    arrow::Float64Array lng;
    std::span<const std::uint64_t> indices;  // empty for presorted rows
    std::span<const std::uint64_t> ends;
    arrow::RowValidityMask mask;

    RowMask rows() const;
};

// (latitudes, longitudes, indices, ends); the arrays must outlive the result.
NullableCoordinateInputs nullable_indexed_inputs(std::array<arrow::ImportedArray, 4>& arrays);
// (latitudes, longitudes, ends); the arrays must outlive the result.
NullableCoordinateInputs nullable_presorted_inputs(std::array<arrow::ImportedArray, 3>& arrays);

}  // namespace korvane::py::measures
