/*
 * Builds GroupedInputs for the grouped trajectory functions in one of two forms. In the indexed
 * form, a sorted-indices array orders the rows and null rows become a validity mask. In the
 * presorted form, rows already come in group order and nulls are refused. Both forms type the
 * columns, compare lengths, read the group ends and convert times to seconds. columns() then gives
 * kernels one view whose spans point into the struct, so the struct must outlive the kernel call.
 */
#include "trajectory/grouped_inputs.hpp"

#include "frame/errors.hpp"

namespace korvane::py::trajectory_inputs {

namespace {

void check_time_length(const GroupedInputs& in) {
    // This runs after check_coordinate_lengths has matched latitudes with longitudes. For example,
    // 10 coordinates with 9 times fail here.
    if (in.timestamps.size() != in.coords.rows()) {
        raise_value_error("latitudes, longitudes, and time values must have the same length");
    }
}

}  // namespace

korvane::trajectory::GroupedColumns GroupedInputs::columns() const {
    korvane::trajectory::GroupedColumns out{coords.lat.values, coords.lng.values, seconds, grouping.ends,
                                            std::nullopt, measures::row_mask(mask)};
    // A presorted input leaves sorted_indices as nullopt, so kernels take the rows in stored
    // order.
    if (indexed) out.sorted_indices = grouping.indices;
    return out;
}

GroupedInputs indexed_inputs(std::array<arrow::ImportedArray, 5>&& arrays) {
    GroupedInputs in;
    in.indexed = true;
    in.coords = measures::indexed_coordinates(std::move(arrays[0]), std::move(arrays[1]));
    // Nulls are allowed in the time column here; null rows are excluded through the mask built
    // below.
    in.timestamps = arrow::downcast_array_i64(std::move(arrays[2]));
    measures::check_coordinate_lengths(in.coords);
    check_time_length(in);
    // The index arrays are moved into the struct before indexed_grouping reads them, so the
    // grouping views memory the struct itself owns.
    in.indices_array = std::move(arrays[3]);
    in.ends_array = std::move(arrays[4]);
    in.grouping = measures::indexed_grouping(in.indices_array, in.ends_array, in.coords.rows());
    in.mask = arrow::valid_row_mask_with_timestamps({&in.coords.lat, &in.coords.lng}, in.timestamps);
    in.seconds = arrow::timestamps_ms_to_seconds(in.timestamps.values);
    return in;
}

GroupedInputs presorted_inputs(std::array<arrow::ImportedArray, 4>&& arrays) {
    GroupedInputs in;
    in.coords = measures::presorted_coordinates(std::move(arrays[0]), std::move(arrays[1]));
    in.timestamps = arrow::downcast_non_null_array_i64(std::move(arrays[2]), "timestamps_ms");
    measures::check_coordinate_lengths(in.coords);
    check_time_length(in);
    in.seconds = arrow::timestamps_ms_to_seconds(in.timestamps.values);
    in.ends_array = std::move(arrays[3]);
    // Only the ends are filled; grouping.indices stays empty for a presorted input.
    in.grouping.ends = measures::presorted_ends(in.ends_array, in.coords.rows());
    return in;
}

}  // namespace korvane::py::trajectory_inputs
