/*
 * Resolves method names, projects a trajectory onto a local plane and routes it to one keep
 * routine. simplify_keep_mask clears the flags and handles min_distance and min_time_delta on raw
 * coordinates and times before any projection. It then fills scratch.points and passes the scratch
 * buffers to the five plane methods, so one worker reuses those buffers from trajectory to
 * trajectory.
 */
#include "preprocessing/simplify/simplify.hpp"

#include <algorithm>

#include "utils/haversine.hpp"

namespace korvane::preprocessing {

namespace {

constexpr double kEarthRadiusKm = 6371.0088;

}  // namespace

std::optional<SimplifyMethod> simplify_method_from_name(std::string_view name) {
    if (name == "douglas_peucker") return SimplifyMethod::douglas_peucker;
    if (name == "top_down_time_ratio") return SimplifyMethod::top_down_time_ratio;
    if (name == "min_distance") return SimplifyMethod::min_distance;
    if (name == "min_time_delta") return SimplifyMethod::min_time_delta;
    if (name == "max_distance") return SimplifyMethod::max_distance;
    if (name == "chan_chin") return SimplifyMethod::chan_chin;
    if (name == "imai_iri") return SimplifyMethod::imai_iri;
    return std::nullopt;
}

void local_plane_points(const Trajectory& tr, std::vector<PlanePoint>& points) {
    const std::size_t n = tr.size();
    double sum = -0.0;
    for (std::size_t k = 0; k < n; ++k) sum += tr.lat[k];
    // One cosine at the mean latitude scales every longitude. At a mean of 60 degrees c = 0.5, so
    // a degree of longitude spans about 55.6 km against 111.2 km for a degree of latitude.
    const double c = std::cos(sum / static_cast<double>(n) * kDegreesToRadians);
    points.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        points[k] = PlanePoint{c * ((tr.lng[k] * kDegreesToRadians) * kEarthRadiusKm),
                               (tr.lat[k] * kDegreesToRadians) * kEarthRadiusKm};
}

void simplify_keep_mask(const Trajectory& tr, const SimplifySettings& settings, std::span<std::uint8_t> keep,
                        SimplifyScratch& scratch) {
    // Fewer than three points leave nothing between the ends to drop, and the methods below assume
    // n >= 3.
    if (tr.size() < 3) {
        std::fill(keep.begin(), keep.end(), std::uint8_t{1});
        return;
    }
    // Each method only raises the flags of the points it keeps, so every flag starts at 0.
    std::fill(keep.begin(), keep.end(), std::uint8_t{0});
    const double epsilon = settings.epsilon_km;
    switch (settings.method) {
        case SimplifyMethod::min_distance:
            return min_distance_keep(tr, settings.min_distance_km, keep);
        case SimplifyMethod::min_time_delta:
            return min_time_delta_keep(tr.t, settings.min_time_delta_s, keep);
        default:
            break;
    }
    local_plane_points(tr, scratch.points);
    const std::span<const PlanePoint> points = scratch.points;
    switch (settings.method) {
        case SimplifyMethod::douglas_peucker:
            return douglas_peucker_keep(points, epsilon, keep, scratch.stretches);
        case SimplifyMethod::top_down_time_ratio:
            return top_down_time_ratio_keep(points, tr.t, epsilon, keep, scratch.stretches);
        case SimplifyMethod::max_distance:
            return max_distance_keep(points, epsilon, keep, scratch.window);
        case SimplifyMethod::chan_chin:
            return chan_chin_keep(points, epsilon, keep, scratch);
        case SimplifyMethod::imai_iri:
            return imai_iri_keep(points, epsilon, keep, scratch.reach);
        // Already returned above; these are listed so that every enumerator appears in the switch.
        case SimplifyMethod::min_distance:
        case SimplifyMethod::min_time_delta:
            break;
    }
}

}  // namespace korvane::preprocessing
