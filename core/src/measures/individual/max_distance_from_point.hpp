// Maximum distance from a point: per group, the largest haversine_km from the
// group's point to any row the mask allows. No finiteness test: a NaN distance
// is ignored, so the value is never NaN; no used row gives 0.0.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "measures/individual/groups.hpp"

namespace korvane {

struct GroupPoints {
    std::span<const double> lat;  // one per group
    std::span<const double> lng;
};

// Validated grouping, one point per group, mask as long as the rows.
std::vector<double> max_distance_from_point_indexed(GroupPoints points, std::span<const double> lat,
                                                    std::span<const double> lng,
                                                    std::span<const std::uint64_t> indices,
                                                    std::span<const std::uint64_t> ends, RowMask mask);

std::vector<double> max_distance_from_point_presorted(GroupPoints points, std::span<const double> lat,
                                                      std::span<const double> lng,
                                                      std::span<const std::uint64_t> ends, RowMask mask);

}  // namespace korvane
