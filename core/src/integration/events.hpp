// The nearest reference event within a time window around each query point:
// joins events (check-ins, payments) to trajectory points.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "utils/uninitialized.hpp"

namespace korvane::integration {

struct QueryPoints {
    std::span<const double> lat, lng;
    std::span<const std::int64_t> time_ms;
};

// Events in non-decreasing time order; original_index is what a match reports.
struct ReferenceEvents {
    std::span<const double> lat, lng;
    std::span<const std::int64_t> time_sorted_ms, original_index;
};

struct NearestEvent {
    std::int64_t index;  // original_index of the match, -1 for none
    double distance_m;   // great-circle metres, +inf for none
};

// The event nearest to query point i among those whose time lies in [t - w,
// t + w] (closed; the bounds saturate at the int64 range, so a huge window
// covers every event and a negative one none). Of equally distant events the
// earliest in sorted order wins; a NaN distance never does. event_cos_lat
// holds cosines_of_latitudes(events.lat).
NearestEvent nearest_event_in_window(const QueryPoints& queries, const ReferenceEvents& events,
                                     std::span<const double> event_cos_lat, std::int64_t window_ms, std::size_t i);

struct NearestEvents {
    UninitVector<std::int64_t> index;
    UninitVector<double> distance_m;
};

// nearest_event_in_window for every query, in parallel. InvalidInput when
// "query_lat, query_lng, and query_time_ms must have the same length", when
// "ref_lat, ref_lng, ref_time_sorted_ms, and ref_original_index must have the
// same length", or when "ref_time_sorted_ms must be sorted in non-decreasing
// order".
NearestEvents nearest_events_in_windows(const QueryPoints& queries, const ReferenceEvents& events,
                                        std::int64_t window_ms);

}  // namespace korvane::integration
