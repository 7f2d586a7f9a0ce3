// Radius of gyration: the root-mean-square great-circle distance in km of a
// user's points from their centroid (plain means of the degrees, no wrapping
// at the antimeridian), on a sphere of radius 6371.0088 km.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "measures/individual/groups.hpp"

namespace korvane {

// Rows [start, end), every row used as it is; 0.0 for an empty range.
double radius_of_gyration_km(std::span<const double> lat, std::span<const double> lng, std::uint64_t start,
                             std::uint64_t end);

struct RadiusOfGyration {
    std::vector<double> values;
    std::vector<std::uint8_t> valid;  // 1 when the group had at least one used row
};

// Presorted groups (validated ends), every row used; valid when non-empty.
RadiusOfGyration compute_radius_of_gyration_presorted(std::span<const double> lat, std::span<const double> lng,
                                                      std::span<const std::uint64_t> ends);

// Indexed groups (validated grouping): the rows the filter keeps (mask, finite
// latitude, finite longitude) in listed order; valid when any row is kept.
RadiusOfGyration compute_radius_of_gyration_indexed(std::span<const double> lat, std::span<const double> lng,
                                                    std::span<const std::uint64_t> indices,
                                                    std::span<const std::uint64_t> ends, RowMask mask);

}  // namespace korvane
