// Ramer-Douglas-Peucker, iterative: the stretches still to split wait on an
// explicit stack, so a trajectory of any length and shape needs no deep
// recursion.
#include "preprocessing/simplify/simplify.hpp"

#include <algorithm>

namespace korvane::preprocessing {

void douglas_peucker_keep(std::span<const PlanePoint> points, double epsilon_km, std::span<std::uint8_t> keep,
                          std::vector<std::pair<std::size_t, std::size_t>>& stack) {
    const std::size_t n = points.size();
    if (0.0 >= epsilon_km) {
        std::fill(keep.begin(), keep.end(), std::uint8_t{1});
        return;
    }
    keep[0] = keep[n - 1] = 1;
    stack.assign(1, {0, n - 1});
    while (!stack.empty()) {
        const auto [s, e] = stack.back();
        stack.pop_back();
        if (e <= s + 1) continue;
        const PlaneSegment chord(points[s], points[e]);
        // The last of equally far points; a NaN distance never compares.
        double farthest = -1.0;
        std::size_t at = s;
        for (std::size_t i = s + 1; i < e; ++i) {
            const double d = chord.distance(points[i]);
            if (d >= farthest) {
                farthest = d;
                at = i;
            }
        }
        if (at == s || !(farthest > epsilon_km)) continue;
        keep[at] = 1;
        stack.emplace_back(at, e);
        stack.emplace_back(s, at);
    }
}

}  // namespace korvane::preprocessing
