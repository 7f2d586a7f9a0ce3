/*
 * Computes each group's k-radius of gyration. The group's used rows are collapsed into one record
 * per distinct location, holding its visit count and its earliest visit. The k records first in
 * visited_before order are kept, and weighted_radius_of_gyration_km measures their count-weighted
 * spread around their centroid. Small groups tally in one flat map, while large groups
 * (is_large_group) tally on the pool with KeyTallies, each shard keeping only its own first k
 * records before the merged list is sorted again. Both entry points run map_groups over the
 * groups; the presorted one checks lengths first, and the indexed one keeps rows through a
 * RowFilter over the mask and the three columns.
 */
#include "measures/individual/k_radius_of_gyration.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <ranges>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <tbb/enumerable_thread_specific.h>

#include "grouping/grouping.hpp"
#include "measures/individual/key_tally.hpp"
#include "measures/individual/row_blocks.hpp"
#include "utils/errors.hpp"
#include "utils/haversine.hpp"
#include "utils/total_order.hpp"

namespace korvane {

bool visited_before(const LocationVisitStats& a, const LocationVisitStats& b) {
    if (a.count != b.count) return a.count > b.count;
    // Equal counts fall to the earlier time, then the smaller row: counts 5 and 5 with first_ts
    // 10.0 and 3.0 put the second record first.
    if (const auto c = total_order_compare(a.first_ts, b.first_ts); c != 0) return c < 0;
    return a.first_row < b.first_row;
}

double weighted_radius_of_gyration_km(std::span<const double> lat, std::span<const double> lng,
                                      std::span<const std::uint64_t> weights, std::uint64_t k) {
    if (lat.empty() || k == 0) return 0.0;
    // m caps the points at the list length: 3 points with k = 10 use all 3, so weights needs only
    // m entries.
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(lat.size(), k));
    double total = 0.0;
    for (std::size_t i = 0; i < m; ++i) total += static_cast<double>(weights[i]);
    if (total == 0.0) return 0.0;
    double sum_lat = 0.0, sum_lng = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const double w = static_cast<double>(weights[i]);
        sum_lat += w * lat[i];
        sum_lng += w * lng[i];
    }
    // The centroid is a plain weighted mean of degrees: (0, 0) with weight 3 and (0, 10) with
    // weight 1 give longitude 2.5.
    const double centroid_lat = sum_lat / total;
    const double centroid_lng = sum_lng / total;
    double acc = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const double d = haversine_km(lat[i], lng[i], centroid_lat, centroid_lng);
        acc += d * (d * static_cast<double>(weights[i]));
    }
    // Weighted root mean square distance: distances 1 km (weight 3) and 3 km (weight 1) give acc =
    // 3 + 9 = 12, total 4, result sqrt(3) ≈ 1.73.
    return std::sqrt(acc / total);
}

namespace {

// The k-radius of the first min(records, k) records in visit order (`ordered`
// is permuted).
double k_radius_of_records(std::vector<LocationVisitStats>& ordered, std::uint64_t k) {
    // The order is total, so any sort gives the same list; only the first m
    // records are needed.
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(ordered.size(), k));
    std::partial_sort(ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(m), ordered.end(), visited_before);
    std::vector<double> top_lat(m), top_lng(m);
    std::vector<std::uint64_t> counts(m);
    for (std::size_t i = 0; i < m; ++i) {
        top_lat[i] = ordered[i].lat;
        top_lng[i] = ordered[i].lng;
        counts[i] = ordered[i].count;
    }
    // top_lat holds m ≤ k points, so passing k again uses every one of them.
    return weighted_radius_of_gyration_km(top_lat, top_lng, counts, k);
}

// The visit records of a large group's used rows, tallied on the pool: each
// location's count and its earliest visit (time in total order, then row).
// Only the first k records of every shard can be among the first k overall.
template <class Rows, class Used>
std::vector<LocationVisitStats> large_group_records(std::span<const double> lat, std::span<const double> lng,
                                                    std::span<const double> seconds, const Rows& rows, Used&& used,
                                                    std::uint64_t k) {
    const std::size_t n = std::ranges::size(rows);
    tbb::enumerable_thread_specific<std::vector<LocationVisitStats>> kept;
    with_position_type(n, [&]<class Position>(Position) {
        KeyTallies<LocationKey, LocationKeyHash, Position>(n).tally(
            [&](std::size_t i) {
                const std::uint64_t r = rows[i];
                // Unused rows give no key, so KeyTallies skips them and they count toward no
                // location.
                return used(r) ? std::optional(LocationKey::of(lat[r], lng[r])) : std::nullopt;
            },
            [&](std::size_t i) {
                const std::uint64_t r = rows[i];
                // Called a few positions ahead of key_of; the time is fetched too because the
                // visit callback and the order below read it.
                __builtin_prefetch(&lat[r]);
                __builtin_prefetch(&lng[r]);
                __builtin_prefetch(&seconds[r]);
            },
            [&](std::size_t, const auto& t) {
                // Runs for several shards at once; c.least is the earliest occurrence under the
                // order passed last, so its row supplies first_ts and first_row.
                std::vector<LocationVisitStats> shard;
                shard.reserve(t.counts.size());
                for (const auto& [key, entry] : t.index) {
                    const KeyCount<Position>& c = t.counts[entry];
                    const std::uint64_t r = rows[c.least];
                    shard.push_back({key.lat(), key.lng(), c.count, seconds[r], r});
                }
                // Each key lives in exactly one shard and visited_before reads only the record
                // itself, so a record outside its shard's first k cannot be in the overall first
                // k.
                const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(shard.size(), k));
                std::partial_sort(shard.begin(), shard.begin() + static_cast<std::ptrdiff_t>(m), shard.end(),
                                  visited_before);
                // Thread-local lists let concurrent shard visits append without locking.
                std::vector<LocationVisitStats>& out = kept.local();
                out.insert(out.end(), shard.begin(), shard.begin() + static_cast<std::ptrdiff_t>(m));
            },
            [&](std::size_t a, std::size_t b) {
                // Time in total order, ties by smaller row: the same rule the small-group path
                // applies, so both paths pick the same earliest visit.
                const std::uint64_t ra = rows[a], rb = rows[b];
                const auto c = total_order_compare(seconds[ra], seconds[rb]);
                return c < 0 || (c == 0 && ra < rb);
            });
    });
    // The join order follows the threads, but k_radius_of_records re-sorts under a total order, so
    // the result does not depend on it.
    std::vector<LocationVisitStats> records;
    for (auto& part : kept) records.insert(records.end(), part.begin(), part.end());
    return records;
}

// The k-radius of the rows `rows` of one group that `used` keeps, in their order.
template <class Rows, class Used>
double k_radius_of_rows(std::span<const double> lat, std::span<const double> lng, std::span<const double> seconds,
                        const Rows& rows, Used&& used, std::uint64_t k) {
    // k = 0 returns before any tally is built.
    if (k == 0) return 0.0;
    const std::size_t n = std::ranges::size(rows);
    if (is_large_group(n)) {
        std::vector<LocationVisitStats> records = large_group_records(lat, lng, seconds, rows, used, k);
        // A group with no used row has no records and gets 0.0.
        return records.empty() ? 0.0 : k_radius_of_records(records, k);
    }
    boost::unordered_flat_map<LocationKey, LocationVisitStats, LocationKeyHash> stats;
    stats.reserve(n);
    for (const std::uint64_t row : rows) {
        if (!used(row)) continue;
        const double ts = seconds[row];
        // A location's first row seeds count 1 with its own time and row; later rows only update
        // it.
        auto [it, inserted] = stats.try_emplace(LocationKey::of(lat[row], lng[row]),
                                                LocationVisitStats{lat[row], lng[row], 1, ts, row});
        if (inserted) continue;
        LocationVisitStats& s = it->second;
        ++s.count;
        const auto c = total_order_compare(ts, s.first_ts);
        // Rows need not arrive in time order, so the earliest visit is tracked explicitly: row 7
        // at t = 5 and then row 2 at t = 5 leave first_row at 2.
        if (c < 0 || (c == 0 && row < s.first_row)) {
            s.first_ts = ts;
            s.first_row = row;
        }
    }
    if (stats.empty()) return 0.0;
    std::vector<LocationVisitStats> ordered;
    ordered.reserve(stats.size());
    // The map's iteration order is lost in the sort that follows, since visited_before is total.
    for (const auto& [key, s] : stats) ordered.push_back(s);
    return k_radius_of_records(ordered, k);
}

}  // namespace

std::vector<double> k_radius_of_gyration_indexed(std::span<const double> lat, std::span<const double> lng,
                                                 std::span<const double> seconds,
                                                 std::span<const std::uint64_t> indices,
                                                 std::span<const std::uint64_t> ends, RowMask mask,
                                                 std::uint64_t k) {
    // usable(r) keeps a row only if the mask allows it and its coordinates and time pass the
    // filter.
    const RowFilter filter(mask, {lat, lng, seconds});
    return map_groups<double>(ends, [&](std::size_t g) {
        // listed_group_rows yields group g's row numbers through indices, bounded by the row
        // count.
        return k_radius_of_rows(lat, lng, seconds, listed_group_rows(indices, ends, g, lat.size()),
                                [&](std::uint64_t r) { return filter.usable(r); }, k);
    });
}

std::vector<double> compute_k_radius_of_gyration_presorted(std::span<const double> lat, std::span<const double> lng,
                                                           std::span<const double> seconds,
                                                           std::span<const std::uint64_t> ends, std::uint64_t k) {
    // Lengths and ends are checked before any group reads a row.
    validate_coordinates_and_ends(lat.size(), lng.size(), ends);
    if (seconds.size() != lat.size()) {
        throw InvalidInput("timestamps, latitudes, and longitudes must have the same length");
    }
    return map_groups<double>(ends, [&](std::size_t g) {
        return k_radius_of_rows(lat, lng, seconds, presorted_group_rows(ends, g, lat.size()),
                                [](std::uint64_t) { return true; }, k);
    });
}

}  // namespace korvane
