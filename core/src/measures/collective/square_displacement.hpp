// Square displacement in km²: from one point to another, and averaged over
// the users of an indexed grouping after a fixed delay.
#pragma once

#include <cstdint>
#include <span>

#include "measures/individual/groups.hpp"

namespace korvane {

// haversine_km(lat0, lng0, lat_t, lng_t) squared.
double square_displacement_km2(double lat0, double lng0, double lat_t, double lng_t);

// The mean over the groups with a usable row (mask allows it; latitude,
// longitude and time finite) of the square displacement from the group's
// first usable row to its last usable row at or before t(first) + delta_s,
// the walk stopping at the first usable row past that limit; 0.0 without such
// a group. The grouping must be validated. Sequential, summed in group order.
double mean_square_displacement(std::span<const double> lat, std::span<const double> lng,
                                std::span<const double> seconds, std::span<const std::uint64_t> indices,
                                std::span<const std::uint64_t> ends, RowMask mask, double delta_s);

}  // namespace korvane
