// Call-detail records: stays at a venue, trips between stays and approximate
// travel times between places.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "grouping/grouping.hpp"

namespace korvane::preprocessing {

// One entry per stay (a maximal run of equal venue codes inside one group),
// stays in group order and within a group in row order. A stay's departure is
// the midpoint between its last record and the first record of the next stay
// of its group; a group's last stay has none (departure 0.0, flag 0).
struct CdrStays {
    std::vector<std::uint64_t> starts, ends;  // global rows, end exclusive
    std::vector<double> departures;
    std::vector<std::uint8_t> has_departure;
};

// Over groups that cover the rows (group_ranges_from_ends); the columns must
// be equally long. Venue codes are compared for equality only.
CdrStays cdr_visitation_stays(std::span<const std::int64_t> venue_codes, std::span<const double> timestamps_s,
                              std::span<const RowRange> groups);

// Trips (k, k + 1) for every row k that has a departure and is not the last
// row of its group, in group order.
struct CdrTrips {
    std::vector<std::uint64_t> origins, destinations;
};
CdrTrips cdr_trip_indices(std::span<const std::uint8_t> has_departure, std::span<const RowRange> groups);

// Minutes of one origin-destination pair: great-circle km, times the
// circuity, divided by the speed, times 60.
double cdr_travel_minutes_item(double origin_lat, double origin_lon, double destination_lat, double destination_lon,
                               double avg_speed_kmh, double circuity);

// Checks the lengths and parameters (InvalidInput), then the minutes of every
// pair on the worker pool, each at its index.
std::vector<double> compute_cdr_travel_minutes(std::span<const double> origin_lats, std::span<const double> origin_lons,
                                               std::span<const double> destination_lats,
                                               std::span<const double> destination_lons, double avg_speed_kmh,
                                               double circuity);

}  // namespace korvane::preprocessing
