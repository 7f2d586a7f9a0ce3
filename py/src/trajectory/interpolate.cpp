// interpolate_trajectory_indexed and interpolate_trajectory_presorted: one
// point into every long gap of every user's trajectory.
#include "trajectory/interpolate.hpp"

#include <tuple>

#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "numpy/numpy.hpp"
#include "trajectory/grouped_inputs.hpp"
#include "trajectory/settings_classes.hpp"
#include "utils/time_units.hpp"

namespace korvane::py {

namespace {

// Shared by both layouts. The kernel and the conversion back to milliseconds run without the lock.
// The Arrow and NumPy results are built after the lock is retaken, giving the 4-tuple (lat, lng,
// milliseconds, group).
template <class Inputs>
PyObject* interpolate(const Inputs& in, const trajectory::InterpolationConfig& config) {
    auto [lat, lng, group, millis] = compute_without_lock([&] {
        auto out = trajectory::interpolate_trajectories(in.columns(), config);
        std::vector<std::int64_t> ms(out.seconds.size());
        // The conversion to milliseconds is done inside the unlocked section, so this loop over
        // every output point does not hold the lock.
        for (std::size_t i = 0; i < ms.size(); ++i) ms[i] = seconds_to_ms_saturating(out.seconds[i]);
        return std::tuple(std::move(out.lat), std::move(out.lng), std::move(out.group),
                          std::move(ms));
    });
    // Each Ref releases its object if a later conversion throws, so a failure part way through
    // leaks nothing.
    Ref lat_py = Ref::steal(arrow::float64_values_to_arrow(std::move(lat)).to_python());
    Ref lng_py = Ref::steal(arrow::float64_values_to_arrow(std::move(lng)).to_python());
    Ref ms_py = Ref::steal(arrow::int64_values_to_arrow(std::move(millis)).to_python());
    Ref group_py = Ref::steal(numpy::array_from_vector(std::move(group)));
    // PyTuple_Pack adds its own references. The four Refs drop theirs on return, leaving the tuple
    // as the sole owner.
    return checked(PyTuple_Pack(4, lat_py.get(), lng_py.get(), ms_py.get(), group_py.get()));
}

PyObject* interpolate_trajectory_indexed_body(const Arguments& args) {
    // The config is read before the inputs are built, so a bad config is reported before any
    // column type or length error.
    auto arrays = measures::import_arrays<5>(args);
    const auto config = extract_interpolation_config(args[5]);
    // The GroupedInputs temporary lives until interpolate returns, which keeps the spans from
    // columns() valid during the kernel.
    return interpolate(trajectory_inputs::indexed_inputs(std::move(arrays)), config);
}

PyObject* interpolate_trajectory_presorted_body(const Arguments& args) {
    auto arrays = measures::import_arrays<4>(args);
    const auto config = extract_interpolation_config(args[4]);
    return interpolate(trajectory_inputs::presorted_inputs(std::move(arrays)), config);
}

}  // namespace

KORVANE_FUNCTION(interpolate_trajectory_indexed, "interpolate_trajectory_indexed",
                 "(latitudes, longitudes, timestamps_ms, sorted_indices, ends, config)", "",
                 interpolate_trajectory_indexed_body);

KORVANE_FUNCTION(interpolate_trajectory_presorted, "interpolate_trajectory_presorted",
                 "(latitudes, longitudes, timestamps_ms, ends, config)", "", interpolate_trajectory_presorted_body);

}  // namespace korvane::py
