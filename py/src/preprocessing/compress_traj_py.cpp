// compress_trajectory_batch and the compression representatives.
#include "preprocessing/compress_traj.hpp"

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

namespace pre = korvane::preprocessing;

// Consumes reps by moving its three vectors into Arrow arrays: rows become UInt64, latitudes and
// longitudes become Float64. It returns them as one Python tuple in that order.
PyObject* representatives_result(pre::CompressRepresentatives&& reps) {
    return arrow::arrow_triple_to_tuple(arrow::uint64_values_to_arrow(std::move(reps.rows)),
                                        arrow::float64_values_to_arrow(std::move(reps.latitudes)),
                                        arrow::float64_values_to_arrow(std::move(reps.longitudes)));
}

// The plain-sequence variant calls the kernel directly, without compute_without_lock, and builds
// an ordinary Python list rather than Arrow arrays.
PyObject* compress_trajectory_batch_body(const Arguments& args) {
    const auto lat = args.get(0, to_f64_vector);
    const auto lng = args.get(1, to_f64_vector);
    // Each range is a (start, end) pair of row positions; radius is read in kilometres, as the
    // signature names it.
    const auto ranges = args.get(2, to_ranges<RowRange>);
    const double radius = args.get(3, to_f64);
    const auto groups = pre::compress_trajectory_batch(lat, lng, ranges, radius);
    // The list is preallocated to the group count, and Ref owns it until release hands it to the
    // caller.
    Ref list = Ref::steal(checked(PyList_New(static_cast<Py_ssize_t>(groups.size()))));
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // PyList_SET_ITEM takes over the tuple's reference without checks, so each preallocated
        // slot must be filled exactly once, which the loop does.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                        tuple_of({Ref::steal(from_u64(groups[i].start)), Ref::steal(from_u64(groups[i].end))}));
    }
    return list.release();
}

PyObject* compress_trajectory_representatives_presorted_body(const Arguments& args) {
    // Arguments 0 and 1 are the coordinate columns, so the ranges and radius follow at positions 2
    // and 3.
    auto arrays = measures::import_arrays<2>(args);
    const auto ranges = args.get(2, to_ranges<RowRange>);
    const double radius = args.get(3, to_f64);
    // The presorted path types both columns as float64 without nulls, so the kernel gets no row
    // mask.
    const auto coords = measures::presorted_coordinates(std::move(arrays[0]), std::move(arrays[1]));
    // With the lock released, the lambda touches only C++ vectors (coords, ranges, radius), never
    // Python objects.
    auto reps = compute_without_lock([&] {
        return pre::compress_trajectory_representatives_presorted(coords.lat.values, coords.lng.values, ranges,
                                                                  radius);
    });
    return representatives_result(std::move(reps));
}

PyObject* compress_trajectory_representatives_indexed_body(const Arguments& args) {
    // The four arrays are latitudes, longitudes, sorted_indices and ends, which puts the radius at
    // position 4.
    auto arrays = measures::import_arrays<4>(args);
    const double radius = args.get(4, to_f64);
    // The index columns become vectors before the coordinate arrays are moved into
    // indexed_coordinates.
    const auto indices = arrow::index_array_to_vec(arrays[2]);
    const auto ends = arrow::index_array_to_vec(arrays[3]);
    const auto coords = measures::indexed_coordinates(std::move(arrays[0]), std::move(arrays[1]));
    // Every index and end is checked against the row count before any kernel reads a row through
    // them.
    validate_index_ranges(coords.rows(), indices, ends);
    // Rows are bounded by the latitudes; a shorter longitude column would be
    // read past its end. A longer one is accepted.
    if (coords.lng.size() < coords.lat.size()) measures::check_coordinate_lengths(coords);
    // The mask excludes rows with a null in either column, so the kernel skips them while
    // grouping. The docstring also excludes non-finite coordinates.
    const auto mask = arrow::valid_row_mask(coords.lat, coords.lng);
    auto reps = compute_without_lock([&] {
        // IndexedGrouping is built from the indices and ends vectors, which live in this frame for
        // the whole call.
        return pre::compress_trajectory_representatives_indexed(coords.lat.values, coords.lng.values,
                                                                IndexedGrouping{indices, ends},
                                                                measures::row_mask(mask), radius);
    });
    return representatives_result(std::move(reps));
}

}  // namespace

// Example: with a radius of 1 km, a point 1.5 km from its group's first point opens a new group,
// and later points are measured from that new first point.
KORVANE_FUNCTION(compress_trajectory_batch, "compress_trajectory_batch",
                 "(latitudes, longitudes, ranges, spatial_radius_km)",
                 "Compression groups of every (start, end) range of Python sequences of coordinates: a point\n"
                 "farther than `spatial_radius_km` from its group's first point starts a new group. Returns a\n"
                 "list of (start, end) row ranges, ranges in the order given, groups in row order.",
                 compress_trajectory_batch_body);

KORVANE_FUNCTION(compress_trajectory_representatives_presorted, "compress_trajectory_representatives_presorted",
                 "(latitudes, longitudes, ranges, spatial_radius_km)",
                 "One representative per compression group of every (start, end) range of presorted rows\n"
                 "(float64 columns without nulls): the group's first row and the medians of its latitudes and\n"
                 "of its longitudes. Returns (rows as UInt64, latitudes, longitudes as Float64) Arrow arrays.",
                 compress_trajectory_representatives_presorted_body);

KORVANE_FUNCTION(compress_trajectory_representatives_indexed, "compress_trajectory_representatives_indexed",
                 "(latitudes, longitudes, sorted_indices, ends, spatial_radius_km)",
                 "One representative per compression group of every group of an indexed grouping, over the\n"
                 "rows without nulls and with finite coordinates: the group's first row and the medians of its\n"
                 "latitudes and of its longitudes. Returns (rows as UInt64, latitudes, longitudes as Float64)\n"
                 "Arrow arrays, groups in order.",
                 compress_trajectory_representatives_indexed_body);

}  // namespace korvane::py
