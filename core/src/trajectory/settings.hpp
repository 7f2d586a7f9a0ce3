// Settings records of the configurable trajectory algorithms. Numeric fields
// are stored as given; each algorithm decides what out-of-range values mean.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::trajectory {

struct DistanceConfig {
    std::string method = "dtw";  // matched only when a distance is computed
    double epsilon_km = 0.1;
};

enum class InterpolationMethod : std::uint8_t { linear = 0, cubic_spline = 1, kinematic = 2, random_walk = 3 };

// The method of a name, compared byte for byte; nullopt for an unknown name.
std::optional<InterpolationMethod> interpolation_method_from_name(std::string_view name);

struct InterpolationConfig {
    double sampling_rate_s = 3600.0;
    double max_speed_kmh = 300.0;
    double step_std_km = 0.01;
    std::uint64_t seed = 0;
    InterpolationMethod method = InterpolationMethod::linear;
};

// Constant-velocity Kalman smoothing is the only smoothing method.
struct SmoothConfig {
    double process_noise_std_km = 0.05;
    double measurement_noise_std_km = 0.1;
};

}  // namespace korvane::trajectory
