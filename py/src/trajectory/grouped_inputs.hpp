// The argument prologue shared by the grouped trajectory functions
// (interpolation, positions at given times, smoothing). A body:
//   1. imports its Arrow arguments in signature order (measures::import_arrays);
//   2. reads its settings (config, or query times and method);
//   3. calls indexed_inputs or presorted_inputs: the columns typed (latitudes,
//      longitudes, timestamps_ms), lengths compared, the index arrays read and
//      the grouping validated, then (indexed) the validity mask, and the times
//      converted to seconds;
//   4. runs its kernel over `columns()` with the interpreter lock released.
#pragma once

#include <array>
#include <vector>

#include "arrow/arrow.hpp"
#include "measures/individual/measure_frame.hpp"
#include "trajectory/user_tracks.hpp"
#include "utils/huge_pages.hpp"

namespace korvane::py::trajectory_inputs {

struct GroupedInputs {
    arrow::ImportedArray indices_array, ends_array;  // keep the grouping views valid
    measures::Coordinates coords;
    arrow::Int64Array timestamps;
    UninitHugeVector<double> seconds;
    measures::IndexedGroupingView grouping;  // indices empty for a presorted grouping
    bool indexed = false;
    arrow::RowValidityMask mask;

    korvane::trajectory::GroupedColumns columns() const;
};

// (latitudes, longitudes, timestamps_ms, sorted_indices, ends): nulls allowed.
GroupedInputs indexed_inputs(std::array<arrow::ImportedArray, 5>&& arrays);
// (latitudes, longitudes, timestamps_ms, ends): nulls refused.
GroupedInputs presorted_inputs(std::array<arrow::ImportedArray, 4>&& arrays);

}  // namespace korvane::py::trajectory_inputs
