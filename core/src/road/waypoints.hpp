// Thinning a sequence of points to a few spread evenly along its positions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane::road {

struct Waypoints {
    std::vector<double> lats, lngs;
    std::vector<std::int64_t> values;  // timestamps, or accumulated route weights
};

// Appends to `out` the points at positions round(i * (n - 1) / (k - 1)) for
// i = 0 .. k - 1 (halves away from zero, at most n - 1) when 1 < k < n, else
// every point; n is the length of `lats`, which the other two columns match.
// The first and the last point are always kept and no position repeats.
void subsample_waypoints_evenly(std::span<const double> lats, std::span<const double> lngs,
                                std::span<const std::int64_t> values, std::uint64_t k, Waypoints& out);

}  // namespace korvane::road
