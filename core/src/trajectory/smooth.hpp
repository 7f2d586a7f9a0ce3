// Constant-velocity Kalman smoothing of each user's trajectory: east and north
// offsets in km (equirectangular around the user's mean latitude) each
// filtered forward and smoothed backward (Rauch-Tung-Striebel), then mapped
// back to degrees.
#pragma once

#include <span>
#include <vector>

#include "trajectory/user_tracks.hpp"

namespace korvane::trajectory {

// The smoothed positions of one axis: z in km at times t in seconds (t has at
// least z's length), process-noise intensity q, measurement variance r. Steps
// shorter than 1e-6 s, NaN included, count as 1e-6 s.
std::vector<double> kalman_cv_axis(std::span<const double> z, std::span<const double> t, double q, double r);

struct SmoothedTrack {
    std::vector<double> lat, lng;
};

// One user's smoothed latitudes and longitudes; one point or none comes back
// unchanged. sigma_p and sigma_m are the noise standard deviations in km.
SmoothedTrack smooth_kalman_cv(UserTrack track, double sigma_p, double sigma_m);

struct SmoothedColumns {
    std::vector<double> lat, lng;
};

// Every user in parallel. Indexed: one row per input row, NaN for rows that no
// group smooths, group results written in group order (a row listed in
// several groups keeps the last group's value). Presorted: the groups' rows
// concatenated, ends.back() rows. Throws InvalidInput for columns of unequal
// lengths or an invalid grouping.
SmoothedColumns smooth_trajectories(const GroupedColumns& columns, double sigma_p, double sigma_m);

}  // namespace korvane::trajectory
