// Distances between each user's home and the locations it visits: the
// distance axis of the visitation law.
#pragma once

#include <span>
#include <vector>

namespace korvane {

// haversine_km from (home_latitudes[i], home_longitudes[i]) to
// (location_latitudes[i], location_longitudes[i]) for every row, in parallel on
// the current pool; NaN coordinates give NaN in their row only. The columns
// must be equally long (InvalidInput: "home_latitudes and home_longitudes must
// have the same length", then "location_latitudes and location_longitudes must
// have the same length", then "home and location coordinate arrays must have
// the same length").
std::vector<double> visitation_distances_km(std::span<const double> home_latitudes,
                                            std::span<const double> home_longitudes,
                                            std::span<const double> location_latitudes,
                                            std::span<const double> location_longitudes);

}  // namespace korvane
