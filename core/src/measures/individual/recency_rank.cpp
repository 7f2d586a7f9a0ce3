#include "measures/individual/recency_rank.hpp"

#include <cmath>
#include <ranges>

namespace korvane {

namespace {

template <class Rows>
std::vector<LatLng> user_recency_locations(std::span<const double> lat, std::span<const double> lng, RowMask mask,
                                           Rows&& rows) {
    std::vector<LatLng> list;
    LocationKeySet seen;
    seen.reserve(std::ranges::size(rows));
    for (const std::uint64_t r : rows | std::views::reverse) {
        if (!mask.allows(r) || !std::isfinite(lat[r]) || !std::isfinite(lng[r])) continue;
        if (seen.insert(location_key(lat[r], lng[r])).second) list.push_back({lat[r], lng[r]});
    }
    return list;
}

}  // namespace

std::vector<std::vector<LatLng>> recency_locations_indexed(std::span<const double> lat, std::span<const double> lng,
                                                           RowMask mask, std::span<const std::uint64_t> indices,
                                                           std::span<const std::uint64_t> ends) {
    return map_groups(ends.size(), [&](std::size_t g) {
        return user_recency_locations(lat, lng, mask, indexed_group_rows(indices, ends, g));
    });
}

std::vector<std::vector<LatLng>> recency_locations_presorted(std::span<const double> lat, std::span<const double> lng,
                                                             RowMask mask, std::span<const std::uint64_t> ends) {
    return map_groups(ends.size(), [&](std::size_t g) {
        return user_recency_locations(lat, lng, mask, presorted_group_rows(ends, g));
    });
}

}  // namespace korvane
