// Filling the gaps of each user's trajectory: into every gap longer than the
// sampling rate s, one point dated s seconds after the gap's earlier point,
// placed by the configured method.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "trajectory/settings.hpp"
#include "trajectory/user_tracks.hpp"
#include "utils/random.hpp"

namespace korvane::trajectory {

struct InterpolatedTrack {
    std::vector<double> lat, lng, seconds;
    std::size_t size() const { return lat.size(); }
};

// One user's points (expected in time order, not checked) with the inserted
// points: point 0, then for each later point the point inserted before it (if
// any) and the point itself. Only random_walk draws from the generator, three
// outputs per inserted point.
InterpolatedTrack interpolate_points(UserTrack track, const InterpolationConfig& config, Xoshiro256pp& generator);

// Coefficients of the natural cubic spline through K >= 4 knots with strictly
// increasing times (half the second derivative at each knot).
std::vector<double> natural_cubic_spline(std::span<const double> x, std::span<const double> y);

// The spline's value at t within knot interval h (0 <= h < K - 1).
double evaluate_cubic_spline(std::span<const double> x, std::span<const double> y, std::span<const double> c,
                             double t, std::size_t h);

struct InterpolatedColumns {
    std::vector<double> lat, lng, seconds;
    std::vector<std::uint64_t> group;  // the group index of each row
};

// Every user in parallel, user g with a generator seeded with seed + g
// (wrapping); the users' points concatenated in group order.
InterpolatedColumns interpolate_trajectories(const GroupedColumns& columns, const InterpolationConfig& config);

}  // namespace korvane::trajectory
