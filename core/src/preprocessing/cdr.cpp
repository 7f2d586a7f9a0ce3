/*
 * Turns call-detail rows into stays and trips and estimates travel minutes. cdr_visitation_stays
 * cuts each group into runs of equal venue codes, and cdr_trip_indices pairs each row that has a
 * departure with the next row of its group. compute_cdr_travel_minutes applies
 * cdr_travel_minutes_item to every origin-destination pair in parallel.
 */
#include "preprocessing/cdr.hpp"

#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/errors.hpp"
#include "utils/haversine.hpp"

namespace korvane::preprocessing {

CdrStays cdr_visitation_stays(std::span<const std::int64_t> venue_codes, std::span<const double> timestamps_s,
                              std::span<const RowRange> groups) {
    check_invariant(venue_codes.size() == timestamps_s.size(), "venue codes and times must be equally long");
    CdrStays stays;
    auto append = [&](std::uint64_t start, std::uint64_t end, double departure, bool has_departure) {
        stays.starts.push_back(start);
        stays.ends.push_back(end);
        stays.departures.push_back(departure);
        stays.has_departure.push_back(has_departure ? 1 : 0);
    };
    for (const RowRange& g : groups) {
        // An empty group yields no stay; any other group yields at least its final stay.
        if (g.start == g.end) continue;
        std::uint64_t u = g.start;
        for (std::uint64_t w = g.start + 1; w < g.end; ++w) {
            if (venue_codes[w] == venue_codes[w - 1]) continue;
            const double before = timestamps_s[w - 1];
            // A venue change at row w closes the stay [u, w). Its departure lies halfway between
            // the two records, so times 100 and 160 give 130.
            append(u, w, (timestamps_s[w] - before) * 0.5 + before, true);
            u = w;
        }
        // The group's final run has no next stay, so it gets departure 0.0 with the flag off.
        append(u, g.end, 0.0, false);
    }
    return stays;
}

CdrTrips cdr_trip_indices(std::span<const std::uint8_t> has_departure, std::span<const RowRange> groups) {
    CdrTrips trips;
    for (const RowRange& g : groups) {
        // The flag of a group's last row is never read.
        for (std::uint64_t k = g.start; k + 1 < g.end; ++k) {
            if (has_departure[k] == 0) continue;
            trips.origins.push_back(k);
            trips.destinations.push_back(k + 1);
        }
    }
    return trips;
}

double cdr_travel_minutes_item(double origin_lat, double origin_lon, double destination_lat, double destination_lon,
                               double avg_speed_kmh, double circuity) {
    const double km = haversine_km(origin_lat, origin_lon, destination_lat, destination_lon);
    // For example, 30 km with circuity 1.2 at 36 km/h gives 30 × 1.2 / 36 × 60 = 60 minutes.
    return km * circuity / avg_speed_kmh * 60.0;
}

std::vector<double> compute_cdr_travel_minutes(std::span<const double> origin_lats, std::span<const double> origin_lons,
                                               std::span<const double> destination_lats,
                                               std::span<const double> destination_lons, double avg_speed_kmh,
                                               double circuity) {
    const std::size_t n = origin_lats.size();
    if (origin_lons.size() != n || destination_lats.size() != n || destination_lons.size() != n)
        throw InvalidInput("origin and destination coordinate arrays must have the same length");
    // The test is negated so that NaN fails it; a zero speed would otherwise divide by zero.
    if (!(std::isfinite(avg_speed_kmh) && avg_speed_kmh > 0.0))
        throw InvalidInput("avg_speed_kmh must be a positive finite value");
    if (!(std::isfinite(circuity) && circuity >= 0.0))  // -0.0 passes as 0
        throw InvalidInput("circuity must be a non-negative finite value");
    std::vector<double> minutes(n);
    // Each index is written by exactly one task, so the result does not depend on how the range is
    // split.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            minutes[i] = cdr_travel_minutes_item(origin_lats[i], origin_lons[i], destination_lats[i],
                                                 destination_lons[i], avg_speed_kmh, circuity);
        }
    });
    return minutes;
}

}  // namespace korvane::preprocessing
