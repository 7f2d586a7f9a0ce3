/*
 * Computes, per group, the largest haversine distance in km from that group's own point to the
 * group's rows, for an indexed or a presorted grouping. Both entry points run map_groups over the
 * ends and give farthest_km the group's point (points are read by group number), both coordinate
 * columns, the mask and a row sequence. farthest_km then lets max_over_row_blocks take the maximum
 * over that sequence.
 */
#include "measures/individual/max_distance_from_point.hpp"

#include <limits>
#include <ranges>

#include "measures/individual/distance_maxima.hpp"
#include "utils/haversine.hpp"

namespace korvane {

namespace {

// The farthest row of `rows` from the point; rows the mask excludes count as
// NaN, which the maximum ignores.
template <class Rows>
double farthest_km(double point_lat, double point_lng, std::span<const double> lat, std::span<const double> lng,
                   RowMask mask, Rows rows) {
    return max_over_row_blocks(std::ranges::size(rows), [&](std::size_t i) {
        const std::uint64_t row = rows[i];
        // With no mask every listed row is measured. The mask is read by column row, not by
        // position in the group, so it must be as long as the columns.
        if (mask && (*mask)[row] == 0) return std::numeric_limits<double>::quiet_NaN();
        return haversine_km(point_lat, point_lng, lat[row], lng[row]);
    });
}

}  // namespace

std::vector<double> max_distance_from_point_indexed(GroupPoints points, std::span<const double> lat,
                                                    std::span<const double> lng,
                                                    std::span<const std::uint64_t> indices,
                                                    std::span<const std::uint64_t> ends, RowMask mask) {
    return map_groups<double>(ends, [&](std::size_t g) {
        // The group's rows are the column rows listed in indices between its ends, with the column
        // length passed as the bound.
        return farthest_km(points.lat[g], points.lng[g], lat, lng, mask, listed_group_rows(indices, ends, g, lat.size()));
    });
}

std::vector<double> max_distance_from_point_presorted(GroupPoints points, std::span<const double> lat,
                                                      std::span<const double> lng,
                                                      std::span<const std::uint64_t> ends, RowMask mask) {
    return map_groups<double>(ends, [&](std::size_t g) {
        // Here the group's rows are a contiguous range of the columns.
        return farthest_km(points.lat[g], points.lng[g], lat, lng, mask, presorted_group_rows(ends, g, lat.size()));
    });
}

}  // namespace korvane
