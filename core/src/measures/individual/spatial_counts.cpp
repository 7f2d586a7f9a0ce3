/*
 * Counts the distinct location keys of each group. Groups come either as listed row positions
 * under a filter or as contiguous presorted row ranges. Groups at or above the large-group
 * threshold go to count_distinct_keys, which is fed one optional key per row. Smaller groups
 * insert their keys into a flat set and return its size. The indexed path skips rows the filter
 * rejects, while the presorted path keys every row.
 */
#include "measures/individual/spatial_counts.hpp"

#include <optional>

#include <boost/unordered/unordered_flat_set.hpp>

#include "grouping/grouping.hpp"
#include "measures/individual/key_tally.hpp"
#include "measures/individual/location_key.hpp"

namespace korvane {

namespace {

using LocationSet = boost::unordered_flat_set<LocationKey, LocationKeyHash>;

}  // namespace

std::uint64_t user_location_count_indexed(std::span<const double> lat, std::span<const double> lng,
                                          const CheckedPositions& positions, const RowFilter& filter) {
    // The size test counts every listed position, including rows the filter will later reject.
    if (is_large_group(positions.size())) {
        return count_distinct_keys<LocationKey, LocationKeyHash>(
            positions.size(),
            [&](std::size_t i) {
                const std::uint64_t row = positions[i];
                // A rejected row yields no key, so it is not counted.
                return filter.usable(row) ? std::optional(LocationKey::of(lat[row], lng[row])) : std::nullopt;
            },
            [&](std::size_t i) { filter.prefetch(positions[i]); });
    }
    LocationSet seen;
    // Reserved for the worst case, where every row is a distinct key.
    seen.reserve(positions.size());
    for (const std::uint64_t row : positions) {
        // A group whose rows are all rejected counts 0.
        if (filter.usable(row)) seen.insert(LocationKey::of(lat[row], lng[row]));
    }
    return seen.size();
}

std::uint64_t user_location_count_presorted(std::span<const double> lat, std::span<const double> lng,
                                            std::uint64_t start, std::uint64_t end) {
    if (is_large_group(end - start)) {
        return count_distinct_keys<LocationKey, LocationKeyHash>(
            end - start, [&](std::size_t i) { return std::optional(LocationKey::of(lat[start + i], lng[start + i])); },
            [](std::size_t) {});
    }
    LocationSet seen;
    seen.reserve(end - start);
    // Rows in [start, end) with equal keys count once, and start == end gives 0.
    for (std::uint64_t row = start; row < end; ++row) seen.insert(LocationKey::of(lat[row], lng[row]));
    return seen.size();
}

std::vector<std::uint64_t> number_of_locations_indexed(std::span<const double> lat, std::span<const double> lng,
                                                       std::span<const std::uint64_t> indices,
                                                       std::span<const std::uint64_t> ends, RowMask mask) {
    return map_coordinate_groups<std::uint64_t>(lat, lng, indices, ends, mask,
                                                [&](auto positions, const RowFilter& filter) {
                                                    return user_location_count_indexed(lat, lng, positions, filter);
                                                });
}

std::vector<std::uint64_t> compute_number_of_locations_presorted(std::span<const double> lat,
                                                                 std::span<const double> lng,
                                                                 std::span<const std::uint64_t> ends) {
    // Validation runs before any group is mapped, so a bad length or end throws before group_range
    // is used to read any row.
    validate_coordinates_and_ends(lat.size(), lng.size(), ends);
    return map_groups<std::uint64_t>(ends, [&](std::size_t g) {
        const RowRange rows = group_range(ends, g, lat.size());
        return user_location_count_presorted(lat, lng, rows.start, rows.end);
    });
}

}  // namespace korvane
