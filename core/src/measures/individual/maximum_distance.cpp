/*
 * Finds, per group, the longest step in km between consecutive rows. The indexed path lets
 * for_each_usable_group gather each group's mask-allowed rows of both columns into contiguous
 * spans and measures those. The presorted path takes no mask: it validates the ends and the
 * coordinate lengths, then measures directly over each group's column range.
 */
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
    // Besides giving NaN for zero or one row, this guards end - start - 1 from wrapping when the
    // range is empty. For [5, 8) there are two steps: i = 0 gives rows 5 to 6, i = 1 gives rows 6
    // to 7.
    if (end - start < 2) return std::numeric_limits<double>::quiet_NaN();
    return max_over_row_blocks(end - start - 1, [&](std::size_t i) {
        const std::uint64_t r = start + i + 1;
        return haversine_km(lat[r - 1], lng[r - 1], lat[r], lng[r]);
    });
}

}  // namespace

std::vector<double> maximum_distance_indexed(std::span<const double> lat, std::span<const double> lng,
                                             std::span<const std::uint64_t> indices,
                                             std::span<const std::uint64_t> ends, RowMask mask) {
    // The used rows gathered in listed order give the same steps.
    std::vector<double> out(ends.size());
    auto longest = [&](std::size_t g, const std::array<std::span<const double>, 2>& used) {
        // The gathered spans hold only this group's used rows, so the whole span, from 0 to its
        // size, is one range.
        out[g] = longest_step_km(used[0], used[1], 0, used[0].size());
    };
    for_each_usable_group<2>({lat, lng}, mask, indices, ends, longest);
    return out;
}

std::vector<double> compute_maximum_distance_presorted(std::span<const double> lat, std::span<const double> lng,
                                                       std::span<const std::uint64_t> ends) {
    // The ranges are built before validation so that validate_coordinates_and_ranges can check
    // every group's bounds against both column lengths before any row is read.
    const std::vector<RowRange> ranges = ranges_from_ends(ends);
    validate_coordinates_and_ranges(lat.size(), lng.size(), ranges);
    return map_groups<double>(ends,
                              [&](std::size_t g) { return longest_step_km(lat, lng, ranges[g].start, ranges[g].end); });
}

}  // namespace korvane
