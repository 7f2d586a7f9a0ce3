// smooth_trajectory_indexed and smooth_trajectory_presorted: constant-velocity
// Kalman smoothing of every user's trajectory.
#include "trajectory/smooth.hpp"

#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "trajectory/grouped_inputs.hpp"
#include "trajectory/settings_classes.hpp"

namespace korvane::py {

namespace {

// Returns a 2-tuple of float64 Arrow arrays, the smoothed latitudes and longitudes, in the row
// order the kernel produces.
PyObject* smoothed_result(trajectory::SmoothedColumns&& smoothed) {
    return arrow::arrow_pair_to_tuple(arrow::float64_values_to_arrow(std::move(smoothed.lat)),
                                      arrow::float64_values_to_arrow(std::move(smoothed.lng)));
}

// Shared by both layouts. The kernel runs without the lock and reads only the column spans and the
// two noise values copied from the config.
template <class Inputs>
PyObject* smooth(const Inputs& in, const trajectory::SmoothConfig& config) {
    return smoothed_result(compute_without_lock([&] {
        return trajectory::smooth_trajectories(in.columns(), config.process_noise_std_km,
                                               config.measurement_noise_std_km);
    }));
}

PyObject* smooth_trajectory_indexed_body(const Arguments& args) {
    // The config is read before the inputs are built, so an unknown smooth method is reported
    // before any column type or length error.
    auto arrays = measures::import_arrays<5>(args);
    const auto config = extract_smooth_config(args[5]);
    // The GroupedInputs temporary lives until smooth returns, which keeps the spans from columns()
    // valid during the kernel.
    return smooth(trajectory_inputs::indexed_inputs(std::move(arrays)), config);
}

PyObject* smooth_trajectory_presorted_body(const Arguments& args) {
    auto arrays = measures::import_arrays<4>(args);
    const auto config = extract_smooth_config(args[4]);
    return smooth(trajectory_inputs::presorted_inputs(std::move(arrays)), config);
}

}  // namespace

KORVANE_FUNCTION(smooth_trajectory_indexed, "smooth_trajectory_indexed",
                 "(latitudes, longitudes, timestamps_ms, sorted_indices, ends, config)", "",
                 smooth_trajectory_indexed_body);

KORVANE_FUNCTION(smooth_trajectory_presorted, "smooth_trajectory_presorted",
                 "(latitudes, longitudes, timestamps_ms, ends, config)", "", smooth_trajectory_presorted_body);

}  // namespace korvane::py
