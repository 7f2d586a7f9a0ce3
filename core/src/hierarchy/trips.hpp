// Trips from a per-user timeline of staypoints and triplegs.
//
// A trip is the set of one user's triplegs between two consecutive activity
// staypoints (kind 0 with the activity flag) of that user; other staypoints and
// rows of any other kind neither split nor join trips. A user is a maximal run
// of equal codes, its rows taken to be in time order (not checked).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

// Row kinds of a timeline; any other value marks a row that is neither.
inline constexpr std::uint8_t kStaypointKind = 0;
inline constexpr std::uint8_t kTriplegKind = 1;

struct Timeline {
    std::span<const std::uint32_t> uid_codes;
    std::span<const std::uint8_t> kind_codes;
    std::span<const std::uint8_t> activity;  // non-zero = activity (read on staypoint rows)
    std::span<const std::int64_t> staypoint_ids;  // read on activity staypoint rows
    std::span<const std::int64_t> tripleg_ids;    // read on tripleg rows, like the times
    std::span<const std::int64_t> started_at_us;
    std::span<const std::int64_t> finished_at_us;
};

// One entry per trip, trips numbered in the order of their first tripleg row.
struct TripTable {
    std::vector<std::uint32_t> trip_uids;
    std::vector<std::int64_t> trip_started_at_us;   // smallest start of its triplegs
    std::vector<std::int64_t> trip_finished_at_us;  // largest finish of its triplegs
    // The activity staypoints before and after the trip's first tripleg row
    // within the user's run, or kMissingId.
    std::vector<std::int64_t> origin_staypoint_ids;
    std::vector<std::int64_t> destination_staypoint_ids;
    std::vector<std::uint64_t> tripleg_offsets;  // trips + 1 entries, from 0
    std::vector<std::int64_t> trip_tripleg_ids;  // trip after trip, each in row order
};

// The trip of a tripleg row is keyed by (user code, number of activity
// staypoints before it in the user's run). A user code that comes back in a
// later run starts counting again, so its triplegs join the earlier run's trip
// of the same key, which keeps its origin and destination.
// Throws InvalidInput "trip timeline input arrays must have the same length".
TripTable build_trips(const Timeline& timeline);

}  // namespace korvane
