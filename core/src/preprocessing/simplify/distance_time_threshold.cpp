// The threshold methods: min_distance and min_time_delta keep a point once it
// lies far enough (great-circle distance, time) from the last kept point;
// max_distance opens a window of points that one line out of an anchor must
// still represent, and keeps the point before the one that breaks it.
#include "preprocessing/simplify/simplify.hpp"

#include "utils/haversine.hpp"

namespace korvane::preprocessing {

void min_distance_keep(const Trajectory& tr, double min_distance_km, std::span<std::uint8_t> keep) {
    const std::size_t n = tr.size();
    std::size_t last = 0;
    keep[0] = 1;
    for (std::size_t i = 1; i < n; ++i) {
        if (haversine_km(tr.lat[last], tr.lng[last], tr.lat[i], tr.lng[i]) >= min_distance_km) {
            keep[i] = 1;
            last = i;
        }
    }
    keep[n - 1] = 1;
}

void min_time_delta_keep(std::span<const double> t, double min_time_delta_s, std::span<std::uint8_t> keep) {
    const std::size_t n = t.size();
    std::size_t last = 0;
    keep[0] = 1;
    for (std::size_t i = 1; i < n; ++i) {
        if (t[i] - t[last] >= min_time_delta_s) {
            keep[i] = 1;
            last = i;
        }
    }
    keep[n - 1] = 1;
}

void max_distance_keep(std::span<const PlanePoint> points, double epsilon_km, std::span<std::uint8_t> keep,
                       std::vector<std::size_t>& window) {
    const std::size_t n = points.size();
    keep[0] = 1;
    PlanePoint anchor = points[0];
    window.clear();
    for (std::size_t i = 1; i < n; ++i) {
        const PlaneSegment line(anchor, points[i]);
        for (const std::size_t w : window) {
            if (line.distance(points[w]) > epsilon_km) {
                // The line up to i-1 represented the window; the next one starts at p_i.
                keep[i - 1] = 1;
                window.clear();
                anchor = points[i];
                break;
            }
        }
        window.push_back(i);
    }
    keep[n - 1] = 1;
}

}  // namespace korvane::preprocessing
