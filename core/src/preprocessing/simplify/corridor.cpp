/*
 * Implements the corridor scan and the greedy chain built on it. corridor_farthest_reach walks
 * forward from an anchor and keeps one interval [lo, hi] of ray directions. corridor_greedy_chain
 * jumps from reach to reach to build a strictly ascending chain of indices.
 */
#include "preprocessing/simplify/corridor.hpp"

#include <cmath>

namespace korvane::preprocessing {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

}  // namespace

std::size_t corridor_farthest_reach(std::span<const PlanePoint> points, std::size_t i, double epsilon_km) {
    const std::size_t count = points.size();
    // The last point, or any index past it, reaches only itself.
    if (i + 1 >= count) return i;
    const PlanePoint anchor = points[i];
    std::size_t best = i;
    bool window = false;
    double lo = 0.0, hi = 0.0;
    for (std::size_t j = i + 1; j < count; ++j) {
        const double d = plane_distance(anchor, points[j]);
        if (!(d > epsilon_km)) {  // within reach in every direction
            best = j;
            continue;
        }
        double theta = std::atan2(points[j].y - anchor.y, points[j].x - anchor.x);
        double ratio = epsilon_km / d;
        // A negative epsilon gives a negative alpha, so lo exceeds hi at the first far point and
        // the scan returns there.
        if (ratio < -1.0) ratio = -1.0;
        else if (ratio > 1.0) ratio = 1.0;
        // At d = 2 * epsilon the half-width is asin(0.5), which is 30 degrees either side of
        // theta.
        const double alpha = std::asin(ratio);
        if (!window) {
            lo = theta - alpha;
            hi = theta + alpha;
            window = true;
        } else {
            // Directions wrap at +-pi: compare theta on the window's side.
            const double centre = (lo + hi) * 0.5;
            while (theta - centre > kPi) theta -= kTwoPi;
            while (theta - centre < -kPi) theta += kTwoPi;
            const double low = theta - alpha, high = theta + alpha;
            if (low > lo) lo = low;  // a NaN bound leaves the window as it is
            if (high < hi) hi = high;
        }
        // No single direction serves every far point up to j, so j is not reached.
        if (lo > hi) return best;
        best = j;
    }
    return best;
}

void corridor_greedy_chain(std::span<const PlanePoint> points, double epsilon_km, std::vector<std::size_t>& chain) {
    chain.clear();
    if (points.empty()) return;
    chain.push_back(0);
    std::size_t cur = 0;
    while (cur + 1 < points.size()) {
        const std::size_t next = corridor_farthest_reach(points, cur, epsilon_km);
        // Each entry is larger than the one before it, which is the ascending order
        // chan_chin_keep's linking relies on.
        cur = next > cur ? next : cur + 1;
        chain.push_back(cur);
    }
}

}  // namespace korvane::preprocessing
