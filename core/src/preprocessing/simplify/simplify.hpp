// Simplification of one time-ordered trajectory: every point is kept or
// dropped so that the kept points still describe the movement within a
// tolerance. Seven methods: douglas_peucker and top_down_time_ratio split
// stretches at their farthest point (the latter measuring against the position
// interpolated in time), min_distance and min_time_delta keep a point once it
// is far enough from the last kept one, max_distance opens a window until a
// line no longer represents it, chan_chin and imai_iri keep few points while
// every skipped one stays within a corridor around a line out of a kept point.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "preprocessing/trajectory_frame.hpp"

namespace korvane::preprocessing {

enum class SimplifyMethod : std::uint8_t {
    douglas_peucker = 0,
    top_down_time_ratio = 1,
    min_distance = 2,
    min_time_delta = 3,
    max_distance = 4,
    chan_chin = 5,
    imai_iri = 6,
};

// The method of an exact, case-sensitive name; none for any other string.
std::optional<SimplifyMethod> simplify_method_from_name(std::string_view name);

struct SimplifySettings {
    double epsilon_km = 0.001;      // all methods but min_distance and min_time_delta
    double min_distance_km = 0.01;  // min_distance
    double min_time_delta_s = 60.0; // min_time_delta
    SimplifyMethod method = SimplifyMethod::douglas_peucker;
};

// A point of the local plane, in kilometres.
struct PlanePoint {
    double x, y;
};

inline double plane_distance(PlanePoint a, PlanePoint b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// The segment from a to b; distance() measures to its nearest point (the
// projection clamped to the ends; a NaN projection stays NaN), so a segment of
// length 0 measures the distance to a.
struct PlaneSegment {
    PlanePoint a;
    double dx, dy, length2;
    PlaneSegment(PlanePoint from, PlanePoint to)
        : a(from), dx(to.x - from.x), dy(to.y - from.y), length2(dx * dx + dy * dy) {}
    double distance(PlanePoint w) const {
        if (length2 == 0.0) return plane_distance(w, a);
        double u = ((w.x - a.x) * dx + (w.y - a.y) * dy) / length2;
        if (u < 0.0) u = 0.0;
        else if (u > 1.0) u = 1.0;
        return plane_distance(w, PlanePoint{a.x + u * dx, a.y + u * dy});
    }
};

// The trajectory projected on a plane tangent at its mean latitude:
// x = cos(mean latitude) * lng * R, y = lat * R (radians, R = 6371.0088 km);
// the mean adds the latitudes in point order from -0.0.
void local_plane_points(const Trajectory& trajectory, std::vector<PlanePoint>& points);

// Work space of one worker, reused from trajectory to trajectory.
struct SimplifyScratch {
    std::vector<PlanePoint> points, reversed;
    std::vector<std::pair<std::size_t, std::size_t>> stretches;
    std::vector<std::size_t> window, forward, backward, reach, parent, queue;
    std::vector<std::array<std::size_t, 4>> links;  // chain graph: up to two edges per chain
    std::vector<std::uint8_t> link_count, visited;
};

// Writes one flag per point (true = keep): all points of a trajectory of fewer
// than three, else those the method keeps (always the first and the last).
void simplify_keep_mask(const Trajectory& trajectory, const SimplifySettings& settings, std::span<std::uint8_t> keep,
                        SimplifyScratch& scratch);

// The methods, each over n >= 3 points and a flag span pre-set to false.
void douglas_peucker_keep(std::span<const PlanePoint> points, double epsilon_km, std::span<std::uint8_t> keep,
                          std::vector<std::pair<std::size_t, std::size_t>>& stack);
void top_down_time_ratio_keep(std::span<const PlanePoint> points, std::span<const double> t, double epsilon_km,
                              std::span<std::uint8_t> keep, std::vector<std::pair<std::size_t, std::size_t>>& stack);
void min_distance_keep(const Trajectory& trajectory, double min_distance_km, std::span<std::uint8_t> keep);
void min_time_delta_keep(std::span<const double> t, double min_time_delta_s, std::span<std::uint8_t> keep);
void max_distance_keep(std::span<const PlanePoint> points, double epsilon_km, std::span<std::uint8_t> keep,
                       std::vector<std::size_t>& window);
void chan_chin_keep(std::span<const PlanePoint> points, double epsilon_km, std::span<std::uint8_t> keep,
                    SimplifyScratch& scratch);
void imai_iri_keep(std::span<const PlanePoint> points, double epsilon_km, std::span<std::uint8_t> keep,
                   std::vector<std::size_t>& reach);

}  // namespace korvane::preprocessing
