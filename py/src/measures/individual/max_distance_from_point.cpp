// max_distance_from_point_presorted, max_distance_from_point_indexed. Both keep
// nulls in the row coordinates and skip masked rows, with no finiteness test.
#include "measures/individual/max_distance_from_point.hpp"

#include "frame/errors.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "grouping/grouping.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

// Two coordinate pairs. `points` holds one (lat, lng) per group and is checked against the number
// of groups; `rows` holds the per-row coordinates the distances are measured to.
struct PointColumns {
    measures::Coordinates points;  // one per group
    measures::Coordinates rows;
};

// The first four arrays: the group points, then the row coordinates, under
// the names the converters report.
PointColumns point_columns(std::span<arrow::ImportedArray> arrays) {
    // The group points are typed as non-null, while the row columns keep their nulls. The order is
    // group lat, group lng, row lat, row lng, so the first failing array names the error. The four
    // elements are moved from and must not be typed again.
    PointColumns out{{arrow::downcast_non_null_array_f64(std::move(arrays[0]), "group_latitudes"),
                      arrow::downcast_non_null_array_f64(std::move(arrays[1]), "group_longitudes")},
                     {arrow::downcast_array_f64(std::move(arrays[2]), "row_latitudes"),
                      arrow::downcast_array_f64(std::move(arrays[3]), "row_longitudes")}};
    return out;
}

// The checks run in this order: group pair lengths, row pair lengths, then the group count. For
// example, 3 ends with 2 home latitudes and 2 home longitudes passes the first check and fails the
// last.
void check_group_coordinates(const PointColumns& columns, std::size_t groups) {
    measures::check_coordinate_lengths(columns.points);
    measures::check_coordinate_lengths(columns.rows);
    if (columns.points.rows() != groups) raise_value_error("group coordinate arrays must match the number of groups");
}

// The returned spans reference the typed arrays in `columns`, so they are valid only while
// `columns` lives.
GroupPoints group_points(const PointColumns& columns) {
    return {columns.points.lat.values, columns.points.lng.values};
}

PyObject* max_distance_from_point_presorted_body(const Arguments& args) {
    auto arrays = measures::import_arrays<5>(args);
    const PointColumns columns = point_columns(arrays);
    // arrays[4] is read in place after the coordinate arrays are typed; point_columns never
    // touches it.
    const auto ends = arrow::index_array_as_slice(arrays[4]);
    check_group_coordinates(columns, ends.size());
    // The ends are checked against the row count here; their count was already compared with the
    // group points.
    validate_range_ends(columns.rows.rows(), ends);
    // Marks the rows whose coordinates pass the validity test. measures::row_mask turns the mask
    // into nullopt when none was built, otherwise into a byte span the kernel uses to skip rows.
    const auto mask = arrow::valid_row_mask(columns.rows.lat, columns.rows.lng);
    auto values = compute_without_lock([&] {
        return korvane::max_distance_from_point_presorted(group_points(columns), columns.rows.lat.values,
                                                          columns.rows.lng.values, ends, measures::row_mask(mask));
    });
    return arrow::float64_values_to_py_array(std::move(values));
}

// indices and ends are read before any coordinate column is typed.
PyObject* max_distance_from_point_indexed_body(const Arguments& args) {
    auto arrays = measures::import_arrays<6>(args);
    // arrays[4] and arrays[5] are outside the span that point_columns moves from, so reading them
    // first leaves the coordinate arrays intact.
    const auto indices = arrow::index_array_as_slice(arrays[4]);
    const auto ends = arrow::index_array_as_slice(arrays[5]);
    const PointColumns columns = point_columns(arrays);
    check_group_coordinates(columns, ends.size());
    // Both indices and ends are checked against the row count while the lock is held, so bad
    // grouping arrays are reported before the unlocked computation.
    validate_indexed_ranges(columns.rows.rows(), indices, ends);
    const auto mask = arrow::valid_row_mask(columns.rows.lat, columns.rows.lng);
    auto values = compute_without_lock([&] {
        return korvane::max_distance_from_point_indexed(group_points(columns), columns.rows.lat.values,
                                                        columns.rows.lng.values, indices, ends,
                                                        measures::row_mask(mask));
    });
    return arrow::float64_values_to_py_array(std::move(values));
}

}  // namespace

KORVANE_FUNCTION(max_distance_from_point_presorted, "max_distance_from_point_presorted",
                 "(home_lats, home_lngs, latitudes, longitudes, ends)",
                 "Largest great-circle distance in km from each user's point (home_lats[g], home_lngs[g]) to the "
                 "user's non-null rows of presorted data; 0.0 without such rows.",
                 max_distance_from_point_presorted_body);

KORVANE_FUNCTION(max_distance_from_point_indexed, "max_distance_from_point_indexed",
                 "(home_lats, home_lngs, latitudes, longitudes, indices, ends)",
                 "Largest great-circle distance in km from each user's point (home_lats[g], home_lngs[g]) to the "
                 "user's non-null rows of an indexed grouping; 0.0 without such rows.",
                 max_distance_from_point_indexed_body);

}  // namespace korvane::py
