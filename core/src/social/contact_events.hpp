// Contact events: one row per stay of a user at a location, [start, end) in
// epoch milliseconds (UTC), and the checks every co-presence function applies
// to them before it computes anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "utils/days.hpp"

namespace korvane {

// With ends >= starts, bounding the starts from below and the ends from above
// keeps every time one day inside the int64 range.
inline constexpr std::int64_t kLowestEventMs = std::numeric_limits<std::int64_t>::min() + kMillisecondsPerDay;
inline constexpr std::int64_t kHighestEventMs = std::numeric_limits<std::int64_t>::max() - kMillisecondsPerDay;

// What the checks ask of one row.
constexpr bool event_times_valid(std::int64_t start, std::int64_t end) {
    return end >= start && start >= kLowestEventMs && end <= kHighestEventMs;
}

// The checks of the event-graph input, each throwing InvalidInput with its
// message, in this order: equal column lengths, min_contact_ms positive, every
// end at or after its start, every time at least one day inside the int64
// range (so that the bounds of every day touched are representable).
void validate_event_graph_input(std::size_t users, std::size_t locations, std::span<const std::int64_t> starts_ms,
                                std::span<const std::int64_t> ends_ms, std::int64_t min_contact_ms);

// The same, with the null-model options checked after min_contact_ms:
// p_rnd within [0, 1] (NaN failing), then replicas at least 1.
void validate_contact_events(std::size_t users, std::size_t locations, std::span<const std::int64_t> starts_ms,
                             std::span<const std::int64_t> ends_ms, std::int64_t min_contact_ms, double p_rnd,
                             std::uint64_t replicas);

}  // namespace korvane
