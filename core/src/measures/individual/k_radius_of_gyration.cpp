#include "measures/individual/k_radius_of_gyration.hpp"

#include <algorithm>
#include <cmath>
#include <ranges>

#include <boost/unordered/unordered_flat_map.hpp>

#include "grouping/grouping.hpp"
#include "utils/errors.hpp"
#include "utils/haversine.hpp"
#include "utils/total_order.hpp"

namespace korvane {

bool visited_before(const LocationVisitStats& a, const LocationVisitStats& b) {
    if (a.count != b.count) return a.count > b.count;
    if (const auto c = total_order_compare(a.first_ts, b.first_ts); c != 0) return c < 0;
    return a.first_row < b.first_row;
}

double weighted_radius_of_gyration_km(std::span<const double> lat, std::span<const double> lng,
                                      std::span<const std::uint64_t> weights, std::uint64_t k) {
    if (lat.empty() || k == 0) return 0.0;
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
    const double centroid_lat = sum_lat / total;
    const double centroid_lng = sum_lng / total;
    double acc = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const double d = haversine_km(lat[i], lng[i], centroid_lat, centroid_lng);
        acc += d * (d * static_cast<double>(weights[i]));
    }
    return std::sqrt(acc / total);
}

namespace {

// The k-radius of the used rows of one group, in their order.
template <class Rows>
double k_radius_of_rows(std::span<const double> lat, std::span<const double> lng, std::span<const double> seconds,
                        Rows&& rows, std::size_t expected, std::uint64_t k) {
    if (k == 0) return 0.0;
    boost::unordered_flat_map<LocationKey, LocationVisitStats, LocationKeyHash> stats;
    stats.reserve(expected);
    for (const std::uint64_t row : rows) {
        const double ts = seconds[row];
        auto [it, inserted] = stats.try_emplace(LocationKey::of(lat[row], lng[row]),
                                                LocationVisitStats{lat[row], lng[row], 1, ts, row});
        if (inserted) continue;
        LocationVisitStats& s = it->second;
        ++s.count;
        const auto c = total_order_compare(ts, s.first_ts);
        if (c < 0 || (c == 0 && row < s.first_row)) {
            s.first_ts = ts;
            s.first_row = row;
        }
    }
    if (stats.empty()) return 0.0;
    std::vector<LocationVisitStats> ordered;
    ordered.reserve(stats.size());
    for (const auto& [key, s] : stats) ordered.push_back(s);
    // The order is total, so any sort gives the same list; only the first m
    // records are needed.
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(ordered.size(), k));
    std::partial_sort(ordered.begin(), ordered.begin() + m, ordered.end(), visited_before);
    std::vector<double> top_lat(m), top_lng(m);
    std::vector<std::uint64_t> counts(m);
    for (std::size_t i = 0; i < m; ++i) {
        top_lat[i] = ordered[i].lat;
        top_lng[i] = ordered[i].lng;
        counts[i] = ordered[i].count;
    }
    return weighted_radius_of_gyration_km(top_lat, top_lng, counts, k);
}

}  // namespace

std::vector<double> k_radius_of_gyration_indexed(std::span<const double> lat, std::span<const double> lng,
                                                 std::span<const double> seconds,
                                                 std::span<const std::uint64_t> indices,
                                                 std::span<const std::uint64_t> ends, RowMask mask,
                                                 std::uint64_t k) {
    const RowFilter filter(mask, {lat, lng, seconds});
    return map_groups<double>(ends, [&](std::size_t g) {
        const auto positions = group_positions(indices, ends, g);
        return k_radius_of_rows(lat, lng, seconds,
                                positions | std::views::filter([&](std::uint64_t r) { return filter.usable(r); }),
                                positions.size(), k);
    });
}

std::vector<double> compute_k_radius_of_gyration_presorted(std::span<const double> lat, std::span<const double> lng,
                                                           std::span<const double> seconds,
                                                           std::span<const std::uint64_t> ends, std::uint64_t k) {
    validate_coordinates_and_ends(lat.size(), lng.size(), ends);
    if (seconds.size() != lat.size()) {
        throw InvalidInput("timestamps, latitudes, and longitudes must have the same length");
    }
    return map_groups<double>(ends, [&](std::size_t g) {
        const std::uint64_t begin = group_begin(ends, g);
        return k_radius_of_rows(lat, lng, seconds, presorted_group_rows(ends, g), ends[g] - begin, k);
    });
}

}  // namespace korvane
