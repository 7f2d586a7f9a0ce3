#include "measures/individual/total_distance.hpp"

#include "grouping/grouping.hpp"
#include "measures/individual/consecutive_steps.hpp"
#include "utils/haversine.hpp"

namespace korvane {

double user_total_distance_indexed(std::span<const double> lat, std::span<const double> lng,
                                   std::span<const std::uint64_t> positions, const RowFilter& filter) {
    double total = 0.0;
    for_each_used_step_km(lat, lng, positions, filter, [&](double d) { total += d; });
    return total;
}

double user_total_distance_presorted(std::span<const double> lat, std::span<const double> lng, std::uint64_t start,
                                     std::uint64_t end) {
    double total = 0.0;
    for (std::uint64_t r = start + 1; r < end; ++r) total += haversine_km(lat[r - 1], lng[r - 1], lat[r], lng[r]);
    return total;
}

std::vector<double> total_distance_indexed(std::span<const double> lat, std::span<const double> lng,
                                           std::span<const std::uint64_t> indices,
                                           std::span<const std::uint64_t> ends, RowMask mask) {
    return map_coordinate_groups<double>(lat, lng, indices, ends, mask, [&](auto positions, const RowFilter& filter) {
        return user_total_distance_indexed(lat, lng, positions, filter);
    });
}

std::vector<double> compute_total_distance_presorted(std::span<const double> lat, std::span<const double> lng,
                                                     std::span<const std::uint64_t> ends) {
    validate_coordinates_and_ends(lat.size(), lng.size(), ends);
    return map_groups<double>(ends.size(), [&](std::size_t g) {
        return user_total_distance_presorted(lat, lng, group_begin(ends, g), ends[g]);
    });
}

}  // namespace korvane
