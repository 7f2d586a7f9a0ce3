// Great-circle distance: the haversine formula on a sphere of radius 6371008.8 m,
// evaluated in one fixed order of operations so that a pair of points gives the
// same bits wherever the module measures it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr double kEarthRadiusM = 6371008.8;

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
