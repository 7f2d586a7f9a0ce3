// h3_cluster_labels_arrow.
#include "preprocessing/h3_cluster.hpp"

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "h3/h3.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

// The arguments are three Arrow columns, then resolution and min_samples; positions 3 and 4 have
// no defaults.
PyObject* h3_cluster_labels_arrow_body(const Arguments& args) {
    arrow::ImportedArray lat_in = args.get(0, arrow::import_arrow);
    arrow::ImportedArray lng_in = args.get(1, arrow::import_arrow);
    arrow::ImportedArray ends_in = args.get(2, arrow::import_arrow);
    const std::uint8_t resolution = args.get(3, to_u8);
    const std::uint64_t min_samples = args.get(4, to_u64);
    // The resolution is checked here against h3::kMaxResolution, before any column is typed.
    // Example: 16 throws InvalidInput.
    if (resolution > h3::kMaxResolution) throw korvane::InvalidInput("H3 resolution must be between 0 and 15");
    // Unlike the H3 point functions, these columns must have no nulls, since the non-null float64
    // downcast refuses them.
    const auto lat = arrow::downcast_non_null_array_f64(std::move(lat_in), "latitudes");
    const auto lng = arrow::downcast_non_null_array_f64(std::move(lng_in), "longitudes");
    // Group ends are UInt64 without nulls; they mark where each group's rows stop.
    const auto ends = arrow::downcast_non_null_array_u64(std::move(ends_in), "group_ends");
    auto labels = compute_without_lock([&] {
        return korvane::preprocessing::h3_cluster_labels(lat.values, lng.values, ends.values, resolution,
                                                         min_samples);
    });
    // The labels go out as an Arrow array; per the docstring they are Int32, with -1 for points in
    // sparse cells.
    return arrow::values_to_arrow(std::move(labels)).to_python();
}

}  // namespace

KORVANE_FUNCTION(h3_cluster_labels_arrow, "h3_cluster_labels_arrow",
                 "(latitudes, longitudes, group_ends, resolution, min_samples)",
                 "H3 connected-component labels per group, from Arrow columns alone (which spares every\n"
                 "dataframe back end a NumPy conversion): cells holding at least `min_samples` of a group's\n"
                 "points are dense, touching dense cells form one cluster, clusters are numbered from 0 by\n"
                 "size (ties by first point) and points of sparse cells get -1. Returns an Int32 array.",
                 h3_cluster_labels_arrow_body);

}  // namespace korvane::py
