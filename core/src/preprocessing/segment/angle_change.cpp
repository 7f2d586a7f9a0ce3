// A new segment where the heading of a fast enough step turns at least
// min_angle_deg away from the heading of the step that opened the segment.
#include <cmath>

#include "preprocessing/segment/segment.hpp"
#include "utils/haversine.hpp"

namespace korvane::preprocessing {

namespace {

// Initial bearing a -> b in degrees, in [0, 360); identical points give 0.
double initial_bearing_deg(const Trajectory& tr, std::size_t a, std::size_t b) {
    constexpr double r = kDegreesToRadians;
    const double phi_a = tr.lat[a] * r, phi_b = tr.lat[b] * r, dlambda = (tr.lng[b] - tr.lng[a]) * r;
    const double y = std::sin(dlambda) * std::cos(phi_b);
    const double x = std::cos(phi_a) * std::sin(phi_b) - std::sin(phi_a) * std::cos(phi_b) * std::cos(dlambda);
    return std::fmod(std::atan2(y, x) * kRadiansToDegrees + 360.0, 360.0);
}

double heading_difference_deg(double b1, double b2) {
    const double d = std::fabs(b1 - b2);
    return d > 180.0 ? std::fabs(d - 360.0) : d;
}

}  // namespace

void segment_angle_change(const Trajectory& tr, double min_angle_deg, double min_speed_kmh,
                          std::span<std::uint32_t> ids) {
    const std::size_t n = tr.size();
    if (n < 2) return;
    double reference = initial_bearing_deg(tr, 0, 1);
    std::uint32_t c = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (step_speed_kmh(tr, i, i + 1) >= min_speed_kmh) {
            const double bearing = initial_bearing_deg(tr, i, i + 1);
            if (heading_difference_deg(reference, bearing) >= min_angle_deg) {
                ++c;
                reference = bearing;
            }
        }
        ids[i + 1] = c;
    }
}

}  // namespace korvane::preprocessing
