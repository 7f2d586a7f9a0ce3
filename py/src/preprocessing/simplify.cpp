// simplify_trajectory_presorted, simplify_trajectory_indexed.
#include "preprocessing/simplify/simplify.hpp"

#include "frame/function.hpp"
#include "preprocessing/settings_classes.hpp"
#include "preprocessing/trajectory_arguments.hpp"

namespace korvane::py {

namespace {

namespace pre = korvane::preprocessing;

// Instantiates the shared keep-mask template, which reads the config at args[4] and returns a
// Boolean Arrow keep mask.
constexpr auto simplify_trajectory_presorted_body =
    keep_mask_presorted_body<SimplifyConfigClass, pre::SimplifyScratch, &pre::simplify_keep_mask>;
// The indexed form reads the config at args[5], after the five array imports.
constexpr auto simplify_trajectory_indexed_body =
    keep_mask_indexed_body<SimplifyConfigClass, pre::SimplifyScratch, &pre::simplify_keep_mask>;

}  // namespace

// Registers the presorted simplification with its signature and docstring.
KORVANE_FUNCTION(simplify_trajectory_presorted, "simplify_trajectory_presorted",
                 "(latitudes, longitudes, timestamps_s, ranges, config)",
                 "Simplification (douglas_peucker, top_down_time_ratio, min_distance, min_time_delta,\n"
                 "max_distance, chan_chin or imai_iri, from a SimplifyConfig) of every (start, end) range of\n"
                 "presorted float64 Arrow columns without nulls. Trajectories of fewer than three points keep\n"
                 "them all; longer ones keep at least their first and last point. Returns the keep mask as a\n"
                 "Boolean Arrow array, one entry per row; rows outside every range are True.",
                 simplify_trajectory_presorted_body);

// Registers the indexed simplification; unusable rows come back False.
KORVANE_FUNCTION(simplify_trajectory_indexed, "simplify_trajectory_indexed",
                 "(latitudes, longitudes, timestamps_ms, sorted_indices, ends, config)",
                 "Simplification (from a SimplifyConfig) of every group of an indexed grouping (each group's\n"
                 "rows in time order; times in epoch milliseconds). Rows with a null or non-finite coordinate\n"
                 "or time are False and unseen by the method, so their neighbours are simplified as\n"
                 "consecutive points. Returns the keep mask as a Boolean Arrow array; rows in no group are True.",
                 simplify_trajectory_indexed_body);

}  // namespace korvane::py
