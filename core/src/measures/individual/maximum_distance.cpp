#include "measures/individual/maximum_distance.hpp"

#include <limits>

#include "grouping/grouping.hpp"
#include "measures/individual/consecutive_steps.hpp"
#include "utils/haversine.hpp"

namespace korvane {

double user_maximum_distance_indexed(std::span<const double> lat, std::span<const double> lng,
                                     std::span<const std::uint64_t> positions, const RowFilter& filter) {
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
    return map_groups<double>(ranges.size(), [&](std::size_t g) {
        const auto [start, end] = ranges[g];
        if (end - start < 2) return std::numeric_limits<double>::quiet_NaN();
        double longest = 0.0;
        for (std::uint64_t r = start + 1; r < end; ++r) {
            longest = max_ignoring_nan(longest, haversine_km(lat[r - 1], lng[r - 1], lat[r], lng[r]));
        }
        return longest;
    });
}

}  // namespace korvane
