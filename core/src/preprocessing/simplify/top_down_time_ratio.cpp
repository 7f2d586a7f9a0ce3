// Top-down time ratio: Douglas-Peucker with the synchronized distance, from
// each point to where the stretch's chord places it at the point's time.
#include "preprocessing/simplify/simplify.hpp"

namespace korvane::preprocessing {

void top_down_time_ratio_keep(std::span<const PlanePoint> points, std::span<const double> t, double epsilon_km,
                              std::span<std::uint8_t> keep, std::vector<std::pair<std::size_t, std::size_t>>& stack) {
    const std::size_t n = points.size();
    keep[0] = keep[n - 1] = 1;
    stack.assign(1, {0, n - 1});
    while (!stack.empty()) {
        const auto [s, e] = stack.back();
        if (e <= s + 1) {
            stack.pop_back();
            continue;
        }
        const double dt = t[e] - t[s];
        const PlanePoint ps = points[s], pe = points[e];
        // The first of equally far points; a NaN distance never wins.
        double farthest = -1.0;
        std::size_t candidate = s + 1;
        for (std::size_t i = s + 1; i < e; ++i) {
            const double ratio = dt == 0.0 ? 0.0 : (t[i] - t[s]) / dt;
            const PlanePoint predicted{ps.x + (pe.x - ps.x) * ratio, ps.y + (pe.y - ps.y) * ratio};
            const double d = plane_distance(points[i], predicted);
            if (d > farthest) {
                farthest = d;
                candidate = i;
            }
        }
        if (farthest > epsilon_km) {
            keep[candidate] = 1;
            stack.back() = {s, candidate};
            stack.emplace_back(candidate, e);
        } else {
            stack.pop_back();
        }
    }
}

}  // namespace korvane::preprocessing
