// Home location: the location a user is seen at most often during the night
// (hour >= start_night or hour < end_night), or most often overall when the user
// has no night record; ties go to the smaller latitude, then the smaller
// longitude, in the total order of doubles.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "measures/individual/groups.hpp"

namespace korvane {

// One (latitude, longitude) per group; NaN for a group without used rows.
struct HomeLocations {
    std::vector<double> lat;
    std::vector<double> lng;
};

struct NightWindow {
    double start_night;
    double end_night;
};

// Over a validated indexed grouping: a row is used when the mask allows it and
// its latitude, longitude and hour are finite.
HomeLocations home_location_indexed(std::span<const double> lat, std::span<const double> lng,
                                    std::span<const double> hours, RowMask mask, std::span<const std::uint64_t> indices,
                                    std::span<const std::uint64_t> ends, NightWindow night);

// Over presorted ends, every row of a group used as it is. Checks the coordinate
// lengths, the ends, then the hour column's length (InvalidInput).
HomeLocations compute_home_location_presorted(std::span<const double> lat, std::span<const double> lng,
                                              std::span<const double> hours, std::span<const std::uint64_t> ends,
                                              NightWindow night);

}  // namespace korvane
