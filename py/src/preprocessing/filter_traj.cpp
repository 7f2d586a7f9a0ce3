// filter_trajectory, filter_trajectory_presorted, filter_trajectory_indexed.
#include "preprocessing/filter_traj.hpp"

#include <algorithm>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "preprocessing/settings_classes.hpp"
#include "preprocessing/trajectory_arguments.hpp"

namespace korvane::py {

namespace {

namespace pre = korvane::preprocessing;

// Binds the filter's config class, scratch type and keep-mask function into one kernel factory.
// Called with settings, it makes the per-range kernel used below.
constexpr auto filter_kernel = keep_mask_kernel<FilterConfigClass, pre::FilterScratch, &pre::filter_keep_mask>;

// The Python-sequence variant converts all three columns to double vectors and returns a plain
// list of bools.
PyObject* filter_trajectory_body(const Arguments& args) {
    const auto lat = args.get(0, to_f64_vector);
    const auto lng = args.get(1, to_f64_vector);
    const auto t = args.get(2, to_f64_vector);
    const auto ranges = args.get(3, to_ranges<RowRange>);
    // The config at position 4 is turned into a FilterSettings value here, before the computation
    // begins.
    const pre::FilterSettings settings = PyClass<FilterConfigClass>::copy_argument(args[4], "config");
    // Ranges are checked against the shortest column. Example: 100 latitudes, 100 longitudes and
    // 90 timestamps allow rows 0 to 89 only.
    pre::validate_trajectory_ranges(std::min({lat.size(), lng.size(), t.size()}), ranges);
    const auto keep = compute_with_lock([&] {
        // The mask is sized to lat.size(), so rows past the shortest column that lie in no range
        // still get an entry.
        return pre::keep_mask_presorted<pre::FilterScratch>({lat, lng, t, {}, false}, lat.size(), ranges,
                                                            filter_kernel(settings));
    });
    return bool_list(keep);
}

// The Arrow bodies come from shared templates; the outlier functions instantiate the same
// templates with their own config and kernel.
constexpr auto filter_trajectory_presorted_body =
    keep_mask_presorted_body<FilterConfigClass, pre::FilterScratch, &pre::filter_keep_mask>;
constexpr auto filter_trajectory_indexed_body =
    keep_mask_indexed_body<FilterConfigClass, pre::FilterScratch, &pre::filter_keep_mask>;

}  // namespace

KORVANE_FUNCTION(filter_trajectory, "filter_trajectory", "(latitudes, longitudes, timestamps_s, ranges, config)",
                 "Speed and loop filter of every (start, end) range of Python sequences (degrees, degrees,\n"
                 "seconds; each range one trajectory in time order) with a FilterConfig. Returns a list of\n"
                 "bools, one per row, True = keep; rows outside every range are True.",
                 filter_trajectory_body);

KORVANE_FUNCTION(filter_trajectory_presorted, "filter_trajectory_presorted",
                 "(latitudes, longitudes, timestamps_s, ranges, config)",
                 "Speed and loop filter of every (start, end) range of presorted float64 Arrow columns\n"
                 "without nulls, with a FilterConfig. Returns the keep mask as a Boolean Arrow array, one\n"
                 "entry per row; rows outside every range are True.",
                 filter_trajectory_presorted_body);

// Unlike filter_trajectory_presorted, which takes seconds, this variant takes times in epoch
// milliseconds, as its signature names them.
KORVANE_FUNCTION(filter_trajectory_indexed, "filter_trajectory_indexed",
                 "(latitudes, longitudes, timestamps_ms, sorted_indices, ends, config)",
                 "Speed and loop filter of every group of an indexed grouping (each group's rows in time\n"
                 "order; times in epoch milliseconds), with a FilterConfig. Rows with a null or non-finite\n"
                 "coordinate or time are False and unseen by the filter. Returns the keep mask as a Boolean\n"
                 "Arrow array, one entry per row; rows in no group are True.",
                 filter_trajectory_indexed_body);

}  // namespace korvane::py
