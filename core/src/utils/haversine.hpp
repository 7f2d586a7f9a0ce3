// Great-circle distance: the haversine formula on a sphere of radius 6371008.8 m,
// evaluated in one fixed order of operations so that a pair of points gives the
// same bits wherever the module measures it.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr double kRadiansToDegrees = 57.29577951308232;
inline constexpr double kEarthRadiusM = 6371008.8;

// Rounding can lift the haversine term just above 1 for nearly antipodal
// points; asin would then give NaN instead of half the circumference. Every
// haversine variant clamps it here; NaN stays NaN.
inline double clamp_haversine_term(double h) { return h > 1.0 ? 1.0 : h; }

// haversine_km with the cosines of both latitudes (cos(lat * kDegreesToRadians))
// given, so that loops over many pairs compute each cosine once; the result has
// the same bits as haversine_km.
inline double haversine_km_with_cosines(double lat1, double lon1, double cos_phi1, double lat2, double lon2,
                                        double cos_phi2) {
    const double dphi = (lat2 - lat1) * kDegreesToRadians;
    const double dlambda = (lon2 - lon1) * kDegreesToRadians;
    const double s1 = std::sin(dphi * 0.5);
    const double h1 = s1 * s1;
    const double k = cos_phi2 * cos_phi1;
    const double s2 = std::sin(dlambda * 0.5);
    const double h = clamp_haversine_term((s2 * s2) * k + h1);
    const double c = std::asin(std::sqrt(h));
    const double c2 = c + c;
    return (c2 * kEarthRadiusM) / 1000.0;
}

// A point with the cosine of its latitude, so that a walk over consecutive
// points takes each cosine once.
struct PointWithCosine {
    double lat;
    double lon;
    double cos_phi;
};

inline PointWithCosine point_with_cosine(double lat, double lon) {
    return {lat, lon, std::cos(lat * kDegreesToRadians)};
}

// haversine_km between two such points (the same bits).
inline double haversine_km(const PointWithCosine& a, const PointWithCosine& b) {
    return haversine_km_with_cosines(a.lat, a.lon, a.cos_phi, b.lat, b.lon, b.cos_phi);
}

// cos(latitude * kDegreesToRadians) per latitude, for haversine_km_with_cosines.
std::vector<double> cosines_of_latitudes(std::span<const double> latitudes);

double haversine_km(double lat1, double lon1, double lat2, double lon2);

// haversine_km of the same points times 1000.0.
double haversine_m(double lat1, double lon1, double lat2, double lon2);

// Element-wise haversine_m over four equally long columns, in parallel.
// Throws InvalidInput when the lengths differ.
std::vector<double> haversine_m_batch(std::span<const double> lat1, std::span<const double> lng1,
                                      std::span<const double> lat2, std::span<const double> lng2);

// Distances in km between consecutive rows of [start, end): end - start - 1
// values, none for fewer than two rows. The earlier row is the first point.
std::vector<double> consecutive_distances_km(std::span<const double> lat, std::span<const double> lon,
                                             std::uint64_t start, std::uint64_t end);

// The same values written into out, whose length must be end - start - 1.
void fill_consecutive_distances_km(std::span<const double> lat, std::span<const double> lon,
                                   std::uint64_t start, std::uint64_t end, std::span<double> out);

}  // namespace korvane
