// Distances between two whole trajectories, each a pair of equally long
// latitude and longitude sequences in degrees. Point distances are the shared
// great-circle distance; every minimum and maximum ignores NaN (the other
// operand wins, NaN only when both are NaN).
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "trajectory/points.hpp"

namespace korvane::trajectory {

enum class DistanceMethod : std::uint8_t { dtw, lcss, frechet, hausdorff };

// The method of a name, compared byte for byte; nullopt for an unknown name.
std::optional<DistanceMethod> distance_method_from_name(std::string_view name);

inline double min_ignoring_nan(double x, double y) {
    if (std::isnan(x)) return y;
    if (std::isnan(y)) return x;
    return y < x ? y : x;
}

inline double max_ignoring_nan(double x, double y) {
    if (std::isnan(x)) return y;
    if (std::isnan(y)) return x;
    return y > x ? y : x;
}

// Equal lengths within each trajectory, then at least one point in each;
// throws InvalidInput otherwise.
void validate_trajectory_pair(std::size_t lat_a, std::size_t lng_a, std::size_t lat_b, std::size_t lng_b);

// Dynamic time warping: the least sum of point distances over monotone
// alignments of all points of both trajectories, in km.
double dtw_distance_km(TrajectoryPoints a, TrajectoryPoints b);

// Longest common subsequence of points within epsilon_km of each other,
// divided by the shorter length. A NaN distance or epsilon never matches;
// a negative epsilon_km is refused.
double lcss_similarity(TrajectoryPoints a, TrajectoryPoints b, double epsilon_km);

// Discrete Frechet distance in km.
double discrete_frechet_distance_km(TrajectoryPoints a, TrajectoryPoints b);

// max over p in P of min over q in Q of d(p, q), computed over P in parallel on
// the current arena; 0 for an empty P, +infinity for an empty Q or a point whose
// distances are all NaN.
double directed_hausdorff_km(TrajectoryPoints p, TrajectoryPoints q);

// The larger of both directed distances, A to B first.
double hausdorff_distance_km(TrajectoryPoints a, TrajectoryPoints b);

// The selected measure; epsilon_km is read by lcss only.
double trajectory_distance(DistanceMethod method, TrajectoryPoints a, TrajectoryPoints b, double epsilon_km);

}  // namespace korvane::trajectory
