// k-radius of gyration: the count-weighted radius of gyration in km of a user's
// k most visited distinct locations.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "measures/individual/groups.hpp"
#include "measures/individual/location_key.hpp"

namespace korvane {

// Per distinct location of one user: its visits and its earliest visit (time
// in the total order of doubles, then the smallest row of that time).
struct LocationVisitStats {
    double lat;
    double lng;
    std::uint64_t count;
    double first_ts;
    std::uint64_t first_row;
};

// count descending, first_ts ascending (total order), first_row ascending: a
// total order, since no two locations share first_row.
bool visited_before(const LocationVisitStats& a, const LocationVisitStats& b);

// The first min(n, k) points weighted by their counts: centroid = count-weighted
// mean of the degrees, result = sqrt(sum(d * (d * count)) / total), d being
// haversine_km to the centroid, all sums in list order. 0.0 for no point, k = 0
// or a zero total. weights holds at least min(n, k) counts.
double weighted_radius_of_gyration_km(std::span<const double> lat, std::span<const double> lng,
                                      std::span<const std::uint64_t> weights, std::uint64_t k);

// Indexed groups (validated grouping), rows kept by mask and finite latitude,
// longitude and time. seconds are the rows' times.
std::vector<double> k_radius_of_gyration_indexed(std::span<const double> lat, std::span<const double> lng,
                                                 std::span<const double> seconds,
                                                 std::span<const std::uint64_t> indices,
                                                 std::span<const std::uint64_t> ends, RowMask mask,
                                                 std::uint64_t k);

// Presorted groups, every row used. Checks the lengths and the ends first
// (throws InvalidInput).
std::vector<double> compute_k_radius_of_gyration_presorted(std::span<const double> lat, std::span<const double> lng,
                                                           std::span<const double> seconds,
                                                           std::span<const std::uint64_t> ends, std::uint64_t k);

}  // namespace korvane
