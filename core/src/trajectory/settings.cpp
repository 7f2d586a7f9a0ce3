/*
 * Maps the names accepted for an interpolation method to their enum values with exact string
 * comparison, and returns nullopt for any other name.
 */
#include "trajectory/settings.hpp"

namespace korvane::trajectory {

std::optional<InterpolationMethod> interpolation_method_from_name(std::string_view name) {
    if (name == "linear") return InterpolationMethod::linear;
    if (name == "cubic_spline") return InterpolationMethod::cubic_spline;
    if (name == "kinematic") return InterpolationMethod::kinematic;
    if (name == "random_walk") return InterpolationMethod::random_walk;
    return std::nullopt;
}

}  // namespace korvane::trajectory
