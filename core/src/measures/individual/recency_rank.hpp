// Recency rank: each user's distinct locations, most recently visited first,
// found by one backward pass over the user's time-ordered rows.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "measures/individual/groups.hpp"
#include "measures/individual/location_frequency.hpp"

namespace korvane {

struct LatLng {
    double lat;
    double lng;
};

// Distinct locations of every group, latest first, computed in parallel over a
// validated grouping. Rows the mask excludes or with a non-finite coordinate are
// skipped.
std::vector<std::vector<LatLng>> recency_locations_indexed(std::span<const double> lat, std::span<const double> lng,
                                                           RowMask mask, std::span<const std::uint64_t> indices,
                                                           std::span<const std::uint64_t> ends);
std::vector<std::vector<LatLng>> recency_locations_presorted(std::span<const double> lat, std::span<const double> lng,
                                                             RowMask mask, std::span<const std::uint64_t> ends);

// Rank = position in the group's list + 1, user = group number.
inline RankedLocationRows flatten_ranked_locations(std::vector<std::vector<LatLng>>&& lists) {
    return flatten_ranked(std::move(lists));
}

}  // namespace korvane
