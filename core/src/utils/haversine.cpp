/*
 * Out-of-line haversine functions: scalar distances in km and m, a parallel batch over four
 * columns, and distances between consecutive rows. All of them go through
 * haversine_km_with_cosines, so a pair gives the same bits on every path.
 */
#include "utils/haversine.hpp"

#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/errors.hpp"

namespace korvane {

std::vector<double> cosines_of_latitudes(std::span<const double> latitudes) {
    std::vector<double> out(latitudes.size());
    for (std::size_t i = 0; i < latitudes.size(); ++i) out[i] = std::cos(latitudes[i] * kDegreesToRadians);
    return out;
}

double haversine_km(double lat1, double lon1, double lat2, double lon2) {
    // The cosines are taken as point_with_cosine takes them, so the precomputed paths give the
    // same bits.
    return haversine_km_with_cosines(lat1, lon1, std::cos(lat1 * kDegreesToRadians), lat2, lon2,
                                     std::cos(lat2 * kDegreesToRadians));
}

double haversine_m(double lat1, double lon1, double lat2, double lon2) {
    return haversine_km(lat1, lon1, lat2, lon2) * 1000.0;
}

std::vector<double> haversine_m_batch(std::span<const double> lat1, std::span<const double> lng1,
                                      std::span<const double> lat2, std::span<const double> lng2) {
    const std::size_t n = lat1.size();
    // Checked before any allocation or pool work, so a mismatch throws InvalidInput from the
    // calling thread.
    if (lng1.size() != n || lat2.size() != n || lng2.size() != n) {
        throw InvalidInput("lat1, lng1, lat2, and lng2 must have the same length");
    }
    std::vector<double> out(n);
    // Each index writes only out[i], so the blocks share no state.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            out[i] = haversine_m(lat1[i], lng1[i], lat2[i], lng2[i]);
        }
    });
    return out;
}

void fill_consecutive_distances_km(std::span<const double> lat, std::span<const double> lon,
                                   std::uint64_t start, std::uint64_t end, std::span<double> out) {
    check_invariant(start <= end && end <= lat.size() && end <= lon.size(),
                    "row range outside the coordinate columns");
    // Example: start = 5, end = 8 gives 2 distances, rows 5 to 6 and 6 to 7.
    check_invariant(out.size() == (end - start >= 2 ? end - start - 1 : 0),
                    "distance output of the wrong length");
    if (end - start < 2) return;
    // Each row's cosine is taken once and carried to the next pair as previous.
    PointWithCosine previous = point_with_cosine(lat[start], lon[start]);
    for (std::uint64_t k = start + 1; k < end; ++k) {
        const PointWithCosine current = point_with_cosine(lat[k], lon[k]);
        out[k - start - 1] = haversine_km(previous, current);
        previous = current;
    }
}

std::vector<double> consecutive_distances_km(std::span<const double> lat, std::span<const double> lon,
                                             std::uint64_t start, std::uint64_t end) {
    // end > start + 1 keeps the size from wrapping; an end below start then panics in fill's
    // check.
    std::vector<double> out(end > start + 1 ? end - start - 1 : 0);
    fill_consecutive_distances_km(lat, lon, start, end, out);
    return out;
}

}  // namespace korvane
