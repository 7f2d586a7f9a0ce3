#include "measures/individual/total_distance.hpp"

#include <vector>

#include "grouping/grouping.hpp"
#include "measures/individual/consecutive_steps.hpp"
#include "measures/individual/row_blocks.hpp"
#include "utils/haversine.hpp"

namespace korvane {

double user_total_distance_presorted(std::span<const double> lat, std::span<const double> lng, std::uint64_t start,
                                     std::uint64_t end) {
    double total = 0.0;
    if (!is_large_group(end - start)) {
        for (std::uint64_t r = start + 1; r < end; ++r) total += haversine_km(lat[r - 1], lng[r - 1], lat[r], lng[r]);
        return total;
    }
    // A large group's steps in blocks on the pool, summed in row order.
    std::vector<double> steps(end - start - 1);
    for_each_row_block(steps.size(), [&](std::size_t begin, std::size_t stop) {
        for (std::size_t i = begin; i < stop; ++i) {
            const std::uint64_t r = start + i + 1;
            steps[i] = haversine_km(lat[r - 1], lng[r - 1], lat[r], lng[r]);
        }
    });
    for (const double d : steps) total += d;
    return total;
}

double user_total_distance_indexed(std::span<const double> lat, std::span<const double> lng,
                                   std::span<const std::uint64_t> positions, const RowFilter& filter) {
    if (is_large_group(positions.size())) {
        // The used rows gathered in listed order give the same steps.
        std::vector<double> used_lat, used_lng;
        gather_usable_coordinates(lat, lng, positions, filter, used_lat, used_lng);
        return user_total_distance_presorted(used_lat, used_lng, 0, used_lat.size());
    }
    double total = 0.0;
    for_each_used_step_km(lat, lng, positions, filter, [&](double d) { total += d; });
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
