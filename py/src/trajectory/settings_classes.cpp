// DistanceConfig, InterpolationConfig and SmoothConfig: immutable settings
// records that Python builds once and passes as `config`.
#include "trajectory/settings_classes.hpp"

#include <fmt/format.h>

#include "frame/convert.hpp"
#include "frame/quoted_text.hpp"

namespace korvane::py {

using trajectory::InterpolationMethod;

// An absent argument falls back on the Value's own default for that field. The method name is not
// checked here but later in trajectory_distance, so an unknown name still constructs.
DistanceConfigClass::Value DistanceConfigClass::construct(const Arguments& args) {
    Value v;
    v.method = args.get_or(0, v.method, to_string);
    v.epsilon_km = args.get_or(1, v.epsilon_km, to_f64);
    return v;
}

InterpolationConfigClass::Value InterpolationConfigClass::construct(const Arguments& args) {
    Value v;
    // The default "linear" is written here rather than taken from Value. The name is only parsed
    // after all five arguments have converted.
    const std::string method = args.get_or(0, std::string("linear"), to_string);
    v.sampling_rate_s = args.get_or(1, v.sampling_rate_s, to_f64);
    v.max_speed_kmh = args.get_or(2, v.max_speed_kmh, to_f64);
    v.step_std_km = args.get_or(3, v.step_std_km, to_f64);
    v.seed = args.get_or(4, v.seed, to_u64);
    // The method is checked only once every argument converted.
    const auto parsed = trajectory::interpolation_method_from_name(method);
    if (!parsed) raise_value_error(fmt::format("unknown interpolate method: {}", quoted_for_message(method)));
    // Only a name accepted by interpolation_method_from_name reaches the stored Value.
    v.method = *parsed;
    return v;
}

SmoothConfigClass::Value SmoothConfigClass::construct(const Arguments& args) {
    Value v;
    // "kalman_cv" is the only name accepted. It is checked but not stored, because the Value holds
    // only the two noise values.
    const std::string method = args.get_or(0, std::string("kalman_cv"), to_string);
    v.process_noise_std_km = args.get_or(1, v.process_noise_std_km, to_f64);
    v.measurement_noise_std_km = args.get_or(2, v.measurement_noise_std_km, to_f64);
    if (method != "kalman_cv") {
        raise_value_error(fmt::format("unknown smooth method: {}", quoted_for_message(method)));
    }
    return v;
}

// The settings are copied out, so callers keep no tie to the Python object.
trajectory::InterpolationConfig extract_interpolation_config(PyObject* config) {
    return PyClass<InterpolationConfigClass>::copy_argument(config, "config");
}

trajectory::SmoothConfig extract_smooth_config(PyObject* config) {
    return PyClass<SmoothConfigClass>::copy_argument(config, "config");
}

}  // namespace korvane::py
