#include "measures/individual/maximum_distance.hpp"

#include <limits>

#include "grouping/grouping.hpp"
#include "measures/individual/distance_maxima.hpp"
#include "measures/individual/usable_groups.hpp"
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

// Every presorted group's longest step (validated ends).
std::vector<double> longest_steps_of_groups(std::span<const double> lat, std::span<const double> lng,
                                            std::span<const std::uint64_t> ends) {
    return map_groups<double>(ends.size(),
                              [&](std::size_t g) { return longest_step_km(lat, lng, group_begin(ends, g), ends[g]); });
}

}  // namespace

std::vector<double> maximum_distance_indexed(std::span<const double> lat, std::span<const double> lng,
                                             std::span<const std::uint64_t> indices,
                                             std::span<const std::uint64_t> ends, RowMask mask) {
    // The used rows gathered in listed order give the same steps.
    const UsableGroups<2> used = gather_usable_groups<2>({lat, lng}, mask, indices, ends);
    return longest_steps_of_groups(used.column(0), used.column(1), used.ends());
}

std::vector<double> compute_maximum_distance_presorted(std::span<const double> lat, std::span<const double> lng,
                                                       std::span<const std::uint64_t> ends) {
    validate_coordinates_and_ranges(lat.size(), lng.size(), ranges_from_ends(ends));
    return longest_steps_of_groups(lat, lng, ends);
}

}  // namespace korvane
