// The settings classes of the trajectory algorithms.
#pragma once

#include "frame/pyclass.hpp"
#include "trajectory/settings.hpp"

namespace korvane::py {

// Ties DistanceConfig to Python through a name, a signature text and construct, which builds the
// Value from positional or default arguments.
struct DistanceConfigClass {
    using Value = trajectory::DistanceConfig;
    static constexpr const char* name = "DistanceConfig";
    // construct falls back on the Value's field defaults, not on this text, so the two must be
    // kept alike.
    static constexpr const char* params = "(method=\"dtw\", epsilon_km=0.1)";
    static constexpr const char* description = "";
    static Value construct(const Arguments& args);
};

struct InterpolationConfigClass {
    using Value = trajectory::InterpolationConfig;
    static constexpr const char* name = "InterpolationConfig";
    // Here the method default is written in construct itself; the other four defaults come from
    // the Value's fields.
    static constexpr const char* params =
        "(method=\"linear\", sampling_rate_s=3600.0, max_speed_kmh=300.0, step_std_km=0.01, seed=0)";
    static constexpr const char* description = "";
    static Value construct(const Arguments& args);
};

struct SmoothConfigClass {
    using Value = trajectory::SmoothConfig;
    static constexpr const char* name = "SmoothConfig";
    // construct rejects any method other than "kalman_cv" with a ValueError.
    static constexpr const char* params =
        "(method=\"kalman_cv\", process_noise_std_km=0.05, measurement_noise_std_km=0.1)";
    static constexpr const char* description = "";
    static Value construct(const Arguments& args);
};

// The settings of a `config` argument, copied under a shared borrow.
trajectory::InterpolationConfig extract_interpolation_config(PyObject* config);
trajectory::SmoothConfig extract_smooth_config(PyObject* config);

}  // namespace korvane::py
