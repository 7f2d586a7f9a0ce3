/*
 * Lists each group's distinct locations, the latest visited first. Large groups go through a tally
 * by last position, and the others through a backward scan into a flat set. Both paths skip rows
 * the filter rejects. The coordinates they report for each location are those of its latest row.
 * Both entry points map groups to lists in group order and differ only in how a group's rows are
 * listed.
 */
#include "measures/individual/recency_rank.hpp"

#include <cmath>
#include <optional>
#include <ranges>

#include <boost/unordered/unordered_flat_set.hpp>

#include "measures/individual/key_tally.hpp"

namespace korvane {

namespace {

template <class Rows>
std::vector<LatLng> user_recency_locations(std::span<const double> lat, std::span<const double> lng, RowMask mask,
                                           Rows&& rows) {
    std::vector<LatLng> list;
    const RowFilter filter(mask, {lat, lng});
    const std::size_t n = std::ranges::size(rows);
    // The threshold comes from the shared row-blocking settings, which is 65536 rows unless it has
    // been changed.
    if (is_large_group(n)) {
        // Each location is read back at its last visit, latest first.
        return with_position_type(n, [&]<class Position>(Position) {
            const auto by_last = counts_by_last_position<LocationKey, LocationKeyHash, Position>(
                n,
                [&](std::size_t i) {
                    const std::uint64_t r = rows[i];
                    // A rejected row yields no key, so it adds no location.
                    return filter.usable(r) ? std::optional(LocationKey::of(lat[r], lng[r])) : std::nullopt;
                },
                [&](std::size_t i) { filter.prefetch(rows[i]); });
            return entries_in_position_order<LatLng>(by_last.counts.data(), n, true, [&](std::size_t p, Position) {
                const std::uint64_t r = rows[p];
                return LatLng{lat[r], lng[r]};
            });
        });
    }
    boost::unordered_flat_set<LocationKey, LocationKeyHash> seen;
    // n bounds the number of distinct keys, so the set never has to grow.
    seen.reserve(n);
    // Walking backward, a key is first inserted at its latest visit. For example, rows A, B, A in
    // time order give [A from the third row, B]. Rows that share a key but differ in coordinates
    // keep only the latest row's coordinates.
    for (const std::uint64_t r : rows | std::views::reverse) {
        if (!filter.usable(r)) continue;
        if (seen.insert(LocationKey::of(lat[r], lng[r])).second) list.push_back({lat[r], lng[r]});
    }
    return list;
}

}  // namespace

std::vector<std::vector<LatLng>> recency_locations_indexed(std::span<const double> lat, std::span<const double> lng,
                                                           RowMask mask, std::span<const std::uint64_t> indices,
                                                           std::span<const std::uint64_t> ends) {
    return map_groups<std::vector<LatLng>>(ends, [&](std::size_t g) {
        // The rows of an indexed group are those at its listed positions.
        return user_recency_locations(lat, lng, mask, listed_group_rows(indices, ends, g, lat.size()));
    });
}

std::vector<std::vector<LatLng>> recency_locations_presorted(std::span<const double> lat, std::span<const double> lng,
                                                             RowMask mask, std::span<const std::uint64_t> ends) {
    return map_groups<std::vector<LatLng>>(ends, [&](std::size_t g) {
        return user_recency_locations(lat, lng, mask, presorted_group_rows(ends, g, lat.size()));
    });
}

}  // namespace korvane
