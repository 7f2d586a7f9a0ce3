// outlier_trajectory_presorted, outlier_trajectory_indexed.
#include "preprocessing/outliers/outliers.hpp"

#include "arrow/arrow.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "preprocessing/settings_classes.hpp"
#include "preprocessing/trajectory_arguments.hpp"

namespace korvane::py {

namespace {

namespace pre = korvane::preprocessing;

// Outlier removal of one trajectory, as the frame calls it.
auto outlier_kernel(const pre::OutlierSettings& settings) {
    return [&settings](const pre::Trajectory& tr, std::span<std::uint8_t> keep, pre::OutlierScratch& scratch) {
        pre::outlier_keep_mask(tr, settings, keep, scratch);
    };
}

PyObject* outlier_trajectory_presorted_body(const Arguments& args) {
    PresortedImport imported = import_presorted(args);
    const pre::OutlierSettings settings = PyClass<OutlierConfigClass>::copy_argument(args[4], "config");
    const PresortedTrajectories in = presorted_trajectories(std::move(imported));
    const auto keep = compute_without_lock([&] {
        return pre::keep_mask_presorted<pre::OutlierScratch>(in.columns(), in.rows(), in.ranges,
                                                             outlier_kernel(settings));
    });
    return arrow::bool_values_to_arrow(keep).to_python();
}

PyObject* outlier_trajectory_indexed_body(const Arguments& args) {
    auto arrays = import_indexed(args);
    const pre::OutlierSettings settings = PyClass<OutlierConfigClass>::copy_argument(args[5], "config");
    const IndexedTrajectories in = indexed_trajectories(std::move(arrays));
    const auto keep = compute_without_lock([&] {
        return pre::keep_mask_indexed<pre::OutlierScratch>(in.columns(), in.rows(), in.grouping(), in.filter(),
                                                           outlier_kernel(settings));
    });
    return arrow::bool_values_to_arrow(keep).to_python();
}

}  // namespace

KORVANE_FUNCTION(outlier_trajectory_presorted, "outlier_trajectory_presorted",
                 "(latitudes, longitudes, timestamps_s, ranges, config)",
                 "Outlier removal (hampel, greedy, smart_greedy or zheng, from an OutlierConfig) on every\n"
                 "(start, end) range of presorted float64 Arrow columns without nulls. Returns the keep mask\n"
                 "as a Boolean Arrow array, one entry per row; rows outside every range are True.",
                 outlier_trajectory_presorted_body);

KORVANE_FUNCTION(outlier_trajectory_indexed, "outlier_trajectory_indexed",
                 "(latitudes, longitudes, timestamps_ms, sorted_indices, ends, config)",
                 "Outlier removal (from an OutlierConfig) on every group of an indexed grouping (times in\n"
                 "epoch milliseconds). Rows with a null or non-finite coordinate or time are False and unseen\n"
                 "by the method. Returns the keep mask as a Boolean Arrow array; rows in no group are True.",
                 outlier_trajectory_indexed_body);

}  // namespace korvane::py
