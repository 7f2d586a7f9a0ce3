// trajectory_distance: one of four distances between two whole trajectories.
#include "trajectory/distance.hpp"

#include <fmt/format.h>

#include "arrow/arrow.hpp"
#include "frame/errors.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "trajectory/settings_classes.hpp"
#include "frame/quoted_text.hpp"

namespace korvane::py {

namespace {

// The four arrays are imported first, then the config is copied, the method name checked, the
// arrays typed and their lengths compared, all with the lock held. Only the distance runs without
// the lock.
PyObject* trajectory_distance_body(const Arguments& args) {
    arrow::ImportedArray imported[4];
    for (std::size_t i = 0; i < 4; ++i) imported[i] = args.get(i, arrow::import_arrow);
    const trajectory::DistanceConfig config =
        PyClass<DistanceConfigClass>::copy_argument(args[4], "config");
    // An unknown method is reported before the arrays' types.
    const auto method = trajectory::distance_method_from_name(config.method);
    if (!method) raise_value_error(fmt::format("unknown distance method: {}", quoted_for_message(config.method)));
    // Each name given here is the one that appears in the null or type error for that column.
    const auto lat_a = arrow::downcast_non_null_array_f64(std::move(imported[0]), "latitudes_a");
    const auto lng_a = arrow::downcast_non_null_array_f64(std::move(imported[1]), "longitudes_a");
    const auto lat_b = arrow::downcast_non_null_array_f64(std::move(imported[2]), "latitudes_b");
    const auto lng_b = arrow::downcast_non_null_array_f64(std::move(imported[3]), "longitudes_b");
    // Only each trajectory's own latitude and longitude lengths must agree. The two trajectories
    // may differ, for example 5 points against 8.
    if (lat_a.size() != lng_a.size() || lat_b.size() != lng_b.size()) {
        raise_value_error("latitudes and longitudes must have the same length");
    }
    const double distance = compute_without_lock([&] {
        return trajectory::trajectory_distance(*method, {lat_a.values, lng_a.values}, {lat_b.values, lng_b.values},
                                               config.epsilon_km);
    });
    // PyFloat_FromDouble returns a new reference, which passes straight to the caller.
    return checked(PyFloat_FromDouble(distance));
}

}  // namespace

KORVANE_FUNCTION(trajectory_distance, "trajectory_distance",
                 "(latitudes_a, longitudes_a, latitudes_b, longitudes_b, config)", "", trajectory_distance_body);

}  // namespace korvane::py
