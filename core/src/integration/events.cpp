/*
 * Joins each query point to its nearest reference event in a time window.
 * nearest_events_in_windows checks column lengths and the time order, computes the event latitude
 * cosines once and hands blocks of queries to a TBB parallel loop. Each query goes through
 * nearest_event_in_window, which binary-searches the sorted times for the window and scans that
 * slice linearly with the haversine distance.
 */
#include "integration/events.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/errors.hpp"
#include "utils/haversine.hpp"

namespace korvane::integration {

namespace {

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // Addition can only overflow upward when b is positive; for example max - 5 plus 10 gives max.
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t subtract_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    // Subtraction overflows upward only when b is negative; for example min + 1 minus 10 gives
    // min.
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

NearestEvent nearest_event_in_window(const QueryPoints& queries, const ReferenceEvents& events,
                                     std::span<const double> event_cos_lat, std::int64_t window_ms, std::size_t i) {
    NearestEvent best{-1, std::numeric_limits<double>::infinity()};
    const auto times = events.time_sorted_ms;
    if (times.empty()) return best;
    // Saturated bounds select exactly the events of the unbounded window.
    const std::int64_t t = queries.time_ms[i];
    const std::int64_t lo = subtract_saturating(t, window_ms), hi = add_saturating(t, window_ms);
    // lower_bound on lo and upper_bound on hi give the closed range. With a negative window lo
    // exceeds hi (t = 5, w = -1 gives 6 and 4), so start >= end and the loop below does nothing.
    const auto start = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), lo) - times.begin());
    const auto end = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), hi) - times.begin());
    const double lat = queries.lat[i], lng = queries.lng[i];
    const double cos_lat = std::cos(lat * kDegreesToRadians);
    for (std::size_t k = start; k < end; ++k) {
        const double d =
            haversine_km_with_cosines(lat, lng, cos_lat, events.lat[k], events.lng[k], event_cos_lat[k]) * 1000.0;
        // A strict less-than keeps the earlier of equal distances, and any comparison with NaN is
        // false.
        if (d < best.distance_m) best = {events.original_index[k], d};
    }
    return best;
}

NearestEvents nearest_events_in_windows(const QueryPoints& queries, const ReferenceEvents& events,
                                        std::int64_t window_ms) {
    const std::size_t n = queries.lat.size();
    if (queries.lng.size() != n || queries.time_ms.size() != n) {
        throw InvalidInput("query_lat, query_lng, and query_time_ms must have the same length");
    }
    const std::size_t m = events.time_sorted_ms.size();
    if (events.lat.size() != m || events.lng.size() != m || events.original_index.size() != m) {
        throw InvalidInput("ref_lat, ref_lng, ref_time_sorted_ms, and ref_original_index must have the same length");
    }
    // The binary searches in nearest_event_in_window rely on this order, so it is checked before
    // any work.
    if (!std::is_sorted(events.time_sorted_ms.begin(), events.time_sorted_ms.end())) {
        throw InvalidInput("ref_time_sorted_ms must be sorted in non-decreasing order");
    }
    const std::vector<double> cos_lat = cosines_of_latitudes(events.lat);
    NearestEvents out{UninitVector<std::int64_t>(n), UninitVector<double>(n)};
    // Blocks of 1024 queries; each index i is written by exactly one task, so the outputs need no
    // locking.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const NearestEvent e = nearest_event_in_window(queries, events, cos_lat, window_ms, i);
            out.index[i] = e.index;
            out.distance_m[i] = e.distance_m;
        }
    });
    return out;
}

}  // namespace korvane::integration
