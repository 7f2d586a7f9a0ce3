// outlier_trajectory_presorted, outlier_trajectory_indexed.
#include "preprocessing/outliers/outliers.hpp"

#include "frame/function.hpp"
#include "preprocessing/settings_classes.hpp"
#include "preprocessing/trajectory_arguments.hpp"

namespace korvane::py {

namespace {

namespace pre = korvane::preprocessing;

// Both bodies come from the same templates as the trajectory filter, so their argument order and
// validation match filter_trajectory_presorted and filter_trajectory_indexed. Only the config
// class, scratch type and keep-mask kernel differ.
constexpr auto outlier_trajectory_presorted_body =
    keep_mask_presorted_body<OutlierConfigClass, pre::OutlierScratch, &pre::outlier_keep_mask>;
constexpr auto outlier_trajectory_indexed_body =
    keep_mask_indexed_body<OutlierConfigClass, pre::OutlierScratch, &pre::outlier_keep_mask>;

}  // namespace

KORVANE_FUNCTION(outlier_trajectory_presorted, "outlier_trajectory_presorted",
                 "(latitudes, longitudes, timestamps_s, ranges, config)",
                 "Outlier removal (hampel, greedy, smart_greedy or zheng, from an OutlierConfig) on every\n"
                 "(start, end) range of presorted float64 Arrow columns without nulls. Returns the keep mask\n"
                 "as a Boolean Arrow array, one entry per row; rows outside every range are True.",
                 outlier_trajectory_presorted_body);

// The presorted variant takes seconds, while this indexed one takes epoch milliseconds, as the two
// signature strings name them.
KORVANE_FUNCTION(outlier_trajectory_indexed, "outlier_trajectory_indexed",
                 "(latitudes, longitudes, timestamps_ms, sorted_indices, ends, config)",
                 "Outlier removal (from an OutlierConfig) on every group of an indexed grouping (times in\n"
                 "epoch milliseconds). Rows with a null or non-finite coordinate or time are False and unseen\n"
                 "by the method. Returns the keep mask as a Boolean Arrow array; rows in no group are True.",
                 outlier_trajectory_indexed_body);

}  // namespace korvane::py
