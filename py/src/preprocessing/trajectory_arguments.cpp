/*
 * Turns the Arrow arguments of the presorted and indexed trajectory calls into checked column
 * views. The presorted path first imports three arrays and the `ranges` argument. It then
 * downcasts them to float64 columns without nulls and checks the ranges against the shortest
 * column. The indexed path imports five arrays and downcasts the coordinates with nulls allowed.
 * It then checks the lengths, builds and checks the grouping, and derives the usable-row mask and
 * the times in seconds. Import and downcast are separate calls so that each family can read its
 * config between them.
 */
#include "preprocessing/trajectory_arguments.hpp"

#include <algorithm>

#include "frame/convert.hpp"
#include "grouping/grouping_arguments.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

PresortedImport import_presorted(const Arguments& args) {
    PresortedImport in{measures::import_arrays<3>(args), {}};
    in.ranges = args.get(3, to_ranges<RowRange>);
    return in;
}

PresortedTrajectories presorted_trajectories(PresortedImport&& in) {
    PresortedTrajectories out;
    out.lat = arrow::downcast_non_null_array_f64(std::move(in.arrays[0]), "latitudes");
    out.lng = arrow::downcast_non_null_array_f64(std::move(in.arrays[1]), "longitudes");
    out.t = arrow::downcast_non_null_array_f64(std::move(in.arrays[2]), "timestamps_s");
    out.ranges = std::move(in.ranges);
    // Ranges are checked against the shortest of the three columns, so a range past the end of any
    // column is refused.
    preprocessing::validate_trajectory_ranges(std::min({out.lat.size(), out.lng.size(), out.t.size()}), out.ranges);
    return out;
}

std::array<arrow::ImportedArray, 5> import_indexed(const Arguments& args) { return measures::import_arrays<5>(args); }

IndexedTrajectories indexed_trajectories(std::array<arrow::ImportedArray, 5>&& arrays) {
    IndexedTrajectories out;
    out.lat = arrow::downcast_array_f64(std::move(arrays[0]), "latitudes");
    out.lng = arrow::downcast_array_f64(std::move(arrays[1]), "longitudes");
    const arrow::Int64Array timestamps = arrow::downcast_array_i64(std::move(arrays[2]));
    // Lengths are checked before the grouping is built over out.rows(), which is the latitude
    // length.
    measures::check_coordinate_lengths(out.lat.size(), out.lng.size());
    measures::check_time_lengths(out.lat.size(), timestamps.size());
    IndexedGroupingVectors grouping = indexed_grouping_vectors(out.rows(), arrays[3], arrays[4]);
    out.sorted_indices = std::move(grouping.sorted_indices);
    out.ends = std::move(grouping.ends);
    // The groups must not share rows.
    preprocessing::validate_disjoint_groups(out.rows(), out.grouping());
    // The mask is built from both coordinates and the raw millisecond timestamps.
    out.mask = arrow::valid_row_mask_with_timestamps({&out.lat, &out.lng}, timestamps);
    out.seconds = arrow::timestamps_ms_to_seconds(timestamps.values);
    return out;
}

RowFilter IndexedTrajectories::filter() const {
    // The filter combines the validity mask with the three value columns, seconds included.
    return RowFilter(measures::row_mask(mask), {lat.values, lng.values, std::span<const double>(seconds)});
}

}  // namespace korvane::py
