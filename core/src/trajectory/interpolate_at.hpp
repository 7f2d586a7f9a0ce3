// Every user's position at query times shared by all users: linear
// interpolation between the surrounding points or the point nearest in time,
// with a flag telling whether the time lies within the user's span.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "trajectory/user_tracks.hpp"
#include "utils/memory_budget.hpp"

namespace korvane::trajectory {

enum class InterpolateAtMethod : std::uint8_t { linear, nearest };

std::optional<InterpolateAtMethod> interpolate_at_method_from_name(std::string_view name);

// The number of leading times that are <= q, for times in order: a bounded
// binary search that stays within [0, n] whatever the times hold (unordered
// or NaN times give some d in that range, a NaN q gives 0).
std::size_t times_up_to(std::span<const double> times, double q);

// One user's rows for the queries, written into the three spans of Q entries:
// (NaN, NaN, 0) outside the user's span or for a user without points.
void interpolate_at_points(UserTrack track, std::span<const double> queries, InterpolateAtMethod method,
                           std::span<double> lat, std::span<double> lng, std::span<std::uint8_t> valid);

struct PositionsAt {
    std::vector<double> lat, lng;
    std::vector<std::uint8_t> valid;
};

// G x Q rows, row g x Q + k for group g and query k, users in parallel.
// SizeOverflow when G x Q cannot be represented or its columns would pass the
// budget (charged before they are allocated).
PositionsAt interpolate_at_users(const GroupedColumns& columns, std::span<const double> queries, MemoryBudget& budget,
                                 InterpolateAtMethod method);

}  // namespace korvane::trajectory
