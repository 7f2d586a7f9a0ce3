#include "measures/individual/maximum_distance.hpp"

#include <limits>

#include "grouping/grouping.hpp"
#include "measures/individual/consecutive_steps.hpp"
#include "utils/haversine.hpp"

namespace korvane {

namespace {

// The longest step between consecutive rows of [start, end) of the columns.
double longest_step_km(std::span<const double> lat, std::span<const double> lng, std::uint64_t start,
                       std::uint64_t end) {
    if (end - start < 2) return std::numeric_limits<double>::quiet_NaN();
    return max_over_row_blocks(end - start - 1, [&](std::size_t i) {
        const std::uint64_t r = start + i + 1;
        return haversine_km(lat[r - 1], lng[r - 1], lat[r], lng[r]);
    });
}

}  // namespace

double user_maximum_distance_indexed(std::span<const double> lat, std::span<const double> lng,
                                     std::span<const std::uint64_t> positions, const RowFilter& filter) {
    if (is_large_group(positions.size())) {
        // The used rows gathered in listed order give the same steps.
        std::vector<double> used_lat, used_lng;
        gather_usable_coordinates(lat, lng, positions, filter, used_lat, used_lng);
        return longest_step_km(used_lat, used_lng, 0, used_lat.size());
    }
    double longest = 0.0;
    const std::uint64_t used =
        for_each_used_step_km(lat, lng, positions, filter, [&](double d) { longest = max_ignoring_nan(longest, d); });
    return used < 2 ? std::numeric_limits<double>::quiet_NaN() : longest;
}

std::vector<double> maximum_distance_indexed(std::span<const double> lat, std::span<const double> lng,
                                             std::span<const std::uint64_t> indices,
                                             std::span<const std::uint64_t> ends, RowMask mask) {
    return map_coordinate_groups<double>(lat, lng, indices, ends, mask, [&](auto positions, const RowFilter& filter) {
        return user_maximum_distance_indexed(lat, lng, positions, filter);
    });
}

std::vector<double> compute_maximum_distance_presorted(std::span<const double> lat, std::span<const double> lng,
                                                       std::span<const std::uint64_t> ends) {
    const std::vector<RowRange> ranges = ranges_from_ends(ends);
    validate_coordinates_and_ranges(lat.size(), lng.size(), ranges);
    return map_groups<double>(ranges.size(),
                              [&](std::size_t g) { return longest_step_km(lat, lng, ranges[g].start, ranges[g].end); });
}

}  // namespace korvane
