// The corridor primitive of chan_chin and imai_iri: how far along the
// trajectory one straight ray out of a point can pass within epsilon of every
// point in between. A point at distance d > epsilon is within epsilon of a ray
// whose direction differs from its own by at most asin(epsilon / d), so the
// directions that still serve form one window, narrowed point by point.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "preprocessing/simplify/simplify.hpp"

namespace korvane::preprocessing {

// The last point j >= i that a ray out of point i reaches: the scan stops at
// the first point that empties the direction window. i when i + 1 >= count.
// A point within epsilon of point i (or at a NaN distance) is always reached.
std::size_t corridor_farthest_reach(std::span<const PlanePoint> points, std::size_t i, double epsilon_km);

// 0, then each entry's farthest reach, up to the last point: the greedy chain.
// A step that makes no progress (a negative epsilon inverts every window)
// advances one point, so the chain always ends.
void corridor_greedy_chain(std::span<const PlanePoint> points, double epsilon_km, std::vector<std::size_t>& chain);

}  // namespace korvane::preprocessing
