// Location frequency and frequency rank: each user's distinct locations with
// their visit counts, ordered by count descending, then latitude and longitude
// ascending in the total order of doubles, flattened into result columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "measures/individual/location_key.hpp"
#include "utils/flatten.hpp"
#include "utils/total_order.hpp"
#include "utils/validity_bitmap.hpp"

namespace korvane {

struct LocationCount {
    double lat;
    double lng;
    std::uint64_t count;
};

// The LocationCount order: count descending, then latitude and longitude
// ascending in the total order of doubles. Total, so a sort or a maximum over it
// never depends on the order the entries are met in.
inline bool ranks_before(const LocationCount& a, const LocationCount& b) {
    if (a.count != b.count) return a.count > b.count;
    const auto lat_a = total_order_key(a.lat), lat_b = total_order_key(b.lat);
    if (lat_a != lat_b) return lat_a < lat_b;
    return total_order_less(a.lng, b.lng);
}

using LocationCountMap = boost::unordered_flat_map<LocationKey, LocationCount, LocationKeyHash>;

// The map's entries in the LocationCount order (total, so independent of the
// map's iteration order).
std::vector<LocationCount> sorted_location_counts(LocationCountMap&& map);

// The coordinate columns of the frequency measures, read with their bitmaps.
struct NullableCoordinates {
    std::span<const double> lat;
    std::span<const double> lng;
    ValidityBitmap lat_validity{};
    ValidityBitmap lng_validity{};
};

// Ordered LocationCount list of every group, in group order, computed in
// parallel. Rows that are null or non-finite in either coordinate are skipped.
// Checks first: equal coordinate lengths, then the grouping against the row
// count; failures throw InvalidInput with the grouping validators' messages.
std::vector<std::vector<LocationCount>> compute_location_counts_indexed(const NullableCoordinates& coords,
                                                                        std::span<const std::uint64_t> indices,
                                                                        std::span<const std::uint64_t> ends);
std::vector<std::vector<LocationCount>> compute_location_counts_presorted(const NullableCoordinates& coords,
                                                                          std::span<const std::uint64_t> ends);

// One row per (user, location): users in group order, locations by rank.
struct RankedLocationRows {
    std::vector<double> lat;
    std::vector<double> lng;
    std::vector<std::uint64_t> rank;
    std::vector<std::uint64_t> user;
};

struct LocationFrequencyRows {
    std::vector<double> lat;
    std::vector<double> lng;
    std::vector<double> value;
    std::vector<std::uint64_t> user;
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> ends;
    std::vector<double> rank_mean;
};

// Rows of per-user lists of locations (anything with .lat and .lng), rank =
// position in the list + 1, user = list number; each list is freed once copied.
template <class Location>
RankedLocationRows flatten_ranked(std::vector<std::vector<Location>>&& lists) {
    RankedLocationRows out;
    reserve_all(total_size(lists), out.lat, out.lng, out.rank, out.user);
    for (std::size_t g = 0; g < lists.size(); ++g) {
        std::uint64_t rank = 1;
        for (const Location& location : lists[g]) {
            out.lat.push_back(location.lat);
            out.lng.push_back(location.lng);
            out.rank.push_back(rank++);
            out.user.push_back(g);
        }
        lists[g] = {};
    }
    return out;
}

inline RankedLocationRows flatten_frequency_ranks(std::vector<std::vector<LocationCount>>&& lists) {
    return flatten_ranked(std::move(lists));
}

// Counts (or shares of the user's visits with `normalize`) per location, each
// user's slice of the rows, and the mean value per rank position over the users
// that have a location at that position.
LocationFrequencyRows flatten_location_frequencies(std::vector<std::vector<LocationCount>>&& lists, bool normalize);

}  // namespace korvane
