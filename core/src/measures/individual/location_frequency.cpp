/*
 * Builds, for every group, its distinct locations with visit counts, ordered by ranks_before, and
 * flattens such lists into result columns. location_of drops rows that are null or non-finite in
 * either coordinate before anything is counted. Small groups count in a LocationCountMap and sort
 * through sorted_location_counts. Large groups tally on the pool with KeyTallies, gather every
 * shard's keys into thread-local lists, and sort the joined list with tbb::parallel_sort.
 * flatten_location_frequencies then lays the lists end to end, recording each user's slice and a
 * mean value per rank position.
 */
#include "measures/individual/location_frequency.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <ranges>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_sort.h>

#include "grouping/grouping.hpp"
#include "measures/individual/groups.hpp"
#include "measures/individual/key_tally.hpp"
#include "utils/errors.hpp"
#include "utils/small_sort.hpp"

namespace korvane {

namespace {

// The location of row r, unless a coordinate is null or non-finite there.
std::optional<LocationKey> location_of(const NullableCoordinates& c, std::uint64_t r) {
    // Validity is checked before the value is read, so a null slot's stored number never becomes a
    // location.
    if (!c.lat_validity.valid(r) || !c.lng_validity.valid(r)) return std::nullopt;
    const double lat = c.lat[r], lng = c.lng[r];
    if (!std::isfinite(lat) || !std::isfinite(lng)) return std::nullopt;
    return LocationKey::of(lat, lng);
}

// Handed to KeyTallies as its prefetch, so it runs a few positions ahead of location_of.
void prefetch_row(const NullableCoordinates& c, std::uint64_t r) {
    __builtin_prefetch(&c.lat[r]);
    __builtin_prefetch(&c.lng[r]);
}

// rows is a sized, indexable range of row numbers of one group.
template <class Rows>
std::vector<LocationCount> count_user_locations(const NullableCoordinates& c, Rows&& rows) {
    const std::size_t n = std::ranges::size(rows);
    // Large groups go to the pool path; the rest use one map on the calling thread.
    if (is_large_group(n)) {
        tbb::enumerable_thread_specific<std::vector<LocationCount>> found;
        with_position_type(n, [&]<class Position>(Position) {
            KeyTallies<LocationKey, LocationKeyHash, Position>(n).tally(
                [&](std::size_t i) { return location_of(c, rows[i]); }, [&](std::size_t i) { prefetch_row(c, rows[i]); },
                [&](std::size_t, const auto& t) {
                    std::vector<LocationCount>& list = found.local();
                    // Only the count is kept; the tally's first, last and least positions are not
                    // needed here.
                    for (const auto& [key, entry] : t.index) list.push_back({key.lat(), key.lng(), t.counts[entry].count});
                });
        });
        std::vector<LocationCount> list;
        for (std::vector<LocationCount>& part : found) {
            list.insert(list.end(), part.begin(), part.end());
            // Each part is freed once copied, so the two copies do not both stay alive.
            part = {};
        }
        tbb::parallel_sort(list.begin(), list.end(), ranks_before);  // a total order: the tally order is lost
        return list;
    }
    LocationCountMap counts;
    counts.reserve(n);
    for (const std::uint64_t r : rows) {
        const std::optional<LocationKey> key = location_of(c, r);
        if (!key) continue;
        // The entry takes the key's coordinates, so every row of a location reports the same lat
        // and lng.
        auto [it, inserted] = counts.try_emplace(*key, LocationCount{key->lat(), key->lng(), 1});
        if (!inserted) ++it->second.count;
    }
    return sorted_location_counts(std::move(counts));
}

}  // namespace

std::vector<LocationCount> sorted_location_counts(LocationCountMap&& map) {
    std::vector<LocationCount> list;
    list.reserve(map.size());
    for (const auto& entry : map) list.push_back(entry.second);
    // The map is released before sorting, leaving only the list in memory.
    map = {};
    sort_short_lists(std::span<LocationCount>(list), ranks_before);  // short lists are the common case
    return list;
}

std::vector<std::vector<LocationCount>> compute_location_counts_indexed(const NullableCoordinates& coords,
                                                                        std::span<const std::uint64_t> indices,
                                                                        std::span<const std::uint64_t> ends) {
    // Lengths are compared first so the grouping check can rely on one row count.
    if (coords.lat.size() != coords.lng.size())
        throw InvalidInput("latitudes and longitudes must have the same length");
    validate_indexed_ranges(coords.lat.size(), indices, ends);
    return map_groups<std::vector<LocationCount>>(ends, [&](std::size_t g) {
        return count_user_locations(coords, listed_group_rows(indices, ends, g, coords.lat.size()));
    });
}

std::vector<std::vector<LocationCount>> compute_location_counts_presorted(const NullableCoordinates& coords,
                                                                          std::span<const std::uint64_t> ends) {
    validate_coordinates_and_ends(coords.lat.size(), coords.lng.size(), ends);
    return map_groups<std::vector<LocationCount>>(
        ends, [&](std::size_t g) { return count_user_locations(coords, presorted_group_rows(ends, g, coords.lat.size())); });
}

LocationFrequencyRows flatten_location_frequencies(std::vector<std::vector<LocationCount>>&& lists, bool normalize) {
    std::size_t total = 0, longest = 0;
    // longest sizes the per-rank accumulators: rank p exists for every p below the longest list.
    for (const auto& list : lists) total += list.size(), longest = std::max(longest, list.size());
    LocationFrequencyRows out;
    out.lat.reserve(total);
    out.lng.reserve(total);
    out.value.reserve(total);
    out.user.reserve(total);
    out.starts.reserve(lists.size());
    out.ends.reserve(lists.size());
    std::vector<double> sum(longest, 0.0);
    std::vector<std::uint64_t> users(longest, 0);
    for (std::size_t g = 0; g < lists.size(); ++g) {
        out.starts.push_back(out.value.size());
        std::uint64_t visits = 0;
        for (const LocationCount& c : lists[g]) visits += c.count;
        for (std::size_t p = 0; p < lists[g].size(); ++p) {
            const LocationCount& c = lists[g][p];
            double value = static_cast<double>(c.count);
            // With normalize, counts 3 and 1 become 0.75 and 0.25 of the user's 4 visits.
            if (normalize) value = visits == 0 ? 0.0 : value / static_cast<double>(visits);
            out.lat.push_back(c.lat);
            out.lng.push_back(c.lng);
            out.value.push_back(value);
            out.user.push_back(g);
            // Values are summed by rank position across users, not by location.
            sum[p] += value;
            ++users[p];
        }
        out.ends.push_back(out.value.size());
        // Each list is freed once copied into the columns.
        lists[g] = {};
    }
    out.rank_mean.resize(longest);
    // Every p below longest has at least one user, so the divisor is never zero: lists [0.75,
    // 0.25] and [1.0] give rank_mean [0.875, 0.25].
    for (std::size_t p = 0; p < longest; ++p) out.rank_mean[p] = sum[p] / static_cast<double>(users[p]);
    return out;
}

}  // namespace korvane
