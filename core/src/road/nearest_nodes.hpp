// Snapping points to the nearest of a set of reference points on the sphere.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane::road {

struct NearestNodes {
    std::vector<std::int64_t> indices;  // position of the nearest reference point, -1 for none
    std::vector<double> distances_m;    // great-circle distance to it, +inf for none
};

// For each query point (degrees) the nearest reference point with finite
// coordinates, by chord distance between unit vectors (the order of the
// great-circle distance); among points at exactly equal distance the smallest
// position wins. The distance is haversine_m from the query to the winner. A
// query with a non-finite coordinate, or no usable reference point, gives
// (-1, +inf). Queries are answered in parallel; the result does not depend on
// the thread count. The first min(len) positions of each pair of columns count.
// Throws InvalidInput when a reference coordinate tested finite is no longer
// so when it is read again (caller memory rewritten during the call).
NearestNodes nearest_nodes(std::span<const double> query_lat, std::span<const double> query_lng,
                           std::span<const double> reference_lat, std::span<const double> reference_lng);

// Keeps a match only when its distance is at most max_distance_m: every other
// index (farther, or either value NaN) becomes -1 while its distance stays.
void drop_matches_beyond(NearestNodes& matches, double max_distance_m);

}  // namespace korvane::road
