// Tours from trips: chains of one user's trips that return to where they began.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

// One row per trip; a user is a maximal run of equal codes, its trips taken to
// be in time order (not checked).
struct TripRows {
    std::span<const std::uint32_t> uid_codes;
    std::span<const std::int64_t> trip_ids;
    std::span<const std::int64_t> started_at_us;
    std::span<const std::int64_t> finished_at_us;
    std::span<const std::int64_t> origin_location_ids;  // kMissingId: no tour starts here
    std::span<const std::int64_t> destination_location_ids;
};

// One entry per tour, users in row order and within a user by first trip.
struct TourTable {
    std::vector<std::uint32_t> tour_uids;
    std::vector<std::int64_t> tour_started_at_us;   // start of the first trip
    std::vector<std::int64_t> tour_finished_at_us;  // finish of the last trip
    std::vector<std::int64_t> tour_location_ids;    // origin of the first = destination of the last
    std::vector<std::uint64_t> trip_offsets;        // tours + 1 entries, from 0
    std::vector<std::int64_t> tour_trip_ids;        // first to last trip, tour after tour
};

// Within each user's run a cursor a walks the trips: a trip with a known origin
// starts a tour that ends at the first trip b >= a of the run whose destination
// equals that origin, and the cursor moves past b; a trip without such a b is
// passed over. Every trip from a to b belongs to the tour.
// Throws InvalidInput "tour input arrays must have the same length".
TourTable build_tours(const TripRows& trips);

}  // namespace korvane
