// One trajectory's coordinates, the input record of the whole-trajectory
// algorithms.
#pragma once

#include <span>

namespace korvane::trajectory {

// Latitudes and longitudes in degrees (equally long for a valid trajectory).
struct TrajectoryPoints {
    std::span<const double> lats, lngs;
};

}  // namespace korvane::trajectory
