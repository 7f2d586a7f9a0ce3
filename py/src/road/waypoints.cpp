// subsample_waypoints: one track thinned to evenly spread points. It keeps
// the interpreter lock: the work is one pass over one sequence.
#include "road/waypoints.hpp"

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

// All four arguments are bound before any column is downcast. lats and lngs must be Float64 and
// times Int64, with max_points taken as an unsigned 64-bit integer.
PyObject* subsample_waypoints_body(const Arguments& args) {
    auto lats_in = args.get(0, arrow::import_arrow);
    auto lngs_in = args.get(1, arrow::import_arrow);
    auto times_in = args.get(2, arrow::import_arrow);
    const std::uint64_t max_points = args.get(3, to_u64);
    const auto lats = arrow::downcast_non_null_array_f64(std::move(lats_in), "lats");
    const auto lngs = arrow::downcast_non_null_array_f64(std::move(lngs_in), "lngs");
    const auto times = arrow::downcast_non_null_array_i64(std::move(times_in), "times");
    // lats is compared with lngs first, then times with lats, so a coordinate mismatch is reported
    // before a time mismatch.
    if (lats.values.size() != lngs.values.size()) throw korvane::InvalidInput("lats and lngs must have the same length");
    if (times.values.size() != lats.values.size()) {
        throw korvane::InvalidInput("coordinates and times must have the same length");
    }
    road::Waypoints kept;
    // `kept` is filled as an output argument; its `values` column holds the kept times.
    road::subsample_waypoints_evenly(lats.values, lngs.values, times.values, max_points, kept);
    // The result is (latitudes as float64, longitudes as float64, times as int64).
    return arrow::arrow_triple_to_tuple(arrow::float64_values_to_arrow(std::move(kept.lats)),
                                        arrow::float64_values_to_arrow(std::move(kept.lngs)),
                                        arrow::int64_values_to_arrow(std::move(kept.values)));
}

}  // namespace

KORVANE_FUNCTION(subsample_waypoints, "subsample_waypoints", "(lats, lngs, times, max_points)",
                 "At most `max_points` of a track's points, spread evenly along its positions and always\n"
                 "including the first and the last (0 and 1 keep every point). Returns the tuple of kept\n"
                 "latitudes, longitudes and times.",
                 subsample_waypoints_body);

}  // namespace korvane::py
