#include "measures/individual/home_location.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <ranges>
#include <tuple>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "grouping/grouping.hpp"
#include "measures/individual/key_tally.hpp"
#include "measures/individual/location_frequency.hpp"
#include "utils/errors.hpp"

namespace korvane {

namespace {

bool is_night(double hour, NightWindow night) { return hour >= night.start_night || hour < night.end_night; }

// The first pass found a row to count and the second none: the caller's
// columns, read in place, changed in between.
[[noreturn]] void rows_changed() { input_changed("latitudes, longitudes or hours"); }

// `used` is the row filter of the form (finiteness and mask for indexed rows,
// none for presorted rows).
template <class Rows, class Used>
std::pair<double, double> user_home_location(std::span<const double> lat, std::span<const double> lng,
                                             std::span<const double> hours, Rows&& rows, Used&& used,
                                             NightWindow night) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    bool any_used = false, any_night = false;
    for (const std::uint64_t r : rows) {
        if (!used(r)) continue;
        any_used = true;
        if (is_night(hours[r], night)) {
            any_night = true;
            break;
        }
    }
    if (!any_used) return {nan, nan};

    const auto counted = [&](std::uint64_t r) { return used(r) && (!any_night || is_night(hours[r], night)); };
    const std::size_t n = std::ranges::size(rows);
    if (is_large_group(n)) {
        // The order is total, so the tally order cannot change the winner.
        tbb::enumerable_thread_specific<std::optional<LocationCount>> shard_best;
        const auto keep_best = [](std::optional<LocationCount>& best, const LocationCount& v) {
            if (!best || ranks_before(v, *best)) best = v;
        };
        with_position_type(n, [&]<class Position>(Position) {
            KeyTallies<LocationKey, LocationKeyHash, Position>(n).tally(
                [&](std::size_t i) {
                    const std::uint64_t r = rows[i];
                    return counted(r) ? std::optional(LocationKey::of(lat[r], lng[r])) : std::nullopt;
                },
                [&](std::size_t i) {
                    const std::uint64_t r = rows[i];
                    __builtin_prefetch(&lat[r]);
                    __builtin_prefetch(&lng[r]);
                    __builtin_prefetch(&hours[r]);
                },
                [&](std::size_t, const auto& t) {
                    std::optional<LocationCount>& best = shard_best.local();
                    for (const auto& [key, entry] : t.index) keep_best(best, {key.lat(), key.lng(), t.counts[entry].count});
                });
        });
        std::optional<LocationCount> best;
        for (const auto& b : shard_best) {
            if (b) keep_best(best, *b);
        }
        if (!best) rows_changed();
        return {best->lat, best->lng};
    }
    LocationCountMap counts;
    counts.reserve(n);
    for (const std::uint64_t r : rows) {
        if (!counted(r)) continue;
        auto [it, inserted] = counts.try_emplace(LocationKey::of(lat[r], lng[r]), LocationCount{lat[r], lng[r], 1});
        if (!inserted) ++it->second.count;
    }
    // The home is the first location of the frequency rank; the order is total,
    // so the scan order of the map cannot change the winner.
    const LocationCount* best = nullptr;
    for (const auto& [key, v] : counts) {
        if (best == nullptr || ranks_before(v, *best)) best = &v;
    }
    if (best == nullptr) rows_changed();
    return {best->lat, best->lng};
}

// Each group writes its own slot of both columns in the parallel pass, so no
// vector of pairs is built and then copied column by column on one thread.
template <class F>
HomeLocations collect_homes(std::size_t groups, F&& per_group) {
    HomeLocations out;
    out.lat.resize(groups);
    out.lng.resize(groups);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t g = r.begin(); g != r.end(); ++g) std::tie(out.lat[g], out.lng[g]) = per_group(g);
    });
    return out;
}

}  // namespace

HomeLocations home_location_indexed(std::span<const double> lat, std::span<const double> lng,
                                    std::span<const double> hours, RowMask mask, std::span<const std::uint64_t> indices,
                                    std::span<const std::uint64_t> ends, NightWindow night) {
    const RowFilter filter(mask, {lat, lng, hours});
    const auto used = [&](std::uint64_t r) { return filter.usable(r); };
    return collect_homes(ends.size(), [&](std::size_t g) {
        return user_home_location(lat, lng, hours, listed_group_rows(indices, ends, g, lat.size()), used, night);
    });
}

HomeLocations compute_home_location_presorted(std::span<const double> lat, std::span<const double> lng,
                                              std::span<const double> hours, std::span<const std::uint64_t> ends,
                                              NightWindow night) {
    validate_coordinates_and_ends(lat.size(), lng.size(), ends);
    if (hours.size() != lat.size()) throw InvalidInput("hours, latitudes, and longitudes must have the same length");
    const auto every_row = [](std::uint64_t) { return true; };
    return collect_homes(ends.size(), [&](std::size_t g) {
        return user_home_location(lat, lng, hours, presorted_group_rows(ends, g, lat.size()), every_row, night);
    });
}

}  // namespace korvane
