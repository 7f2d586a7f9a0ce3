// Great-circle distances between every pair of locations.
#pragma once

#include <span>

#include "utils/uninitialized.hpp"

namespace korvane::models {

// The n x n distances in km, row-major: position i * n + j holds haversine_km
// from location i to location j (n = latitudes.size(); longitudes must be as
// long, else InvalidInput naming latitudes). Non-finite coordinates give NaN rows and columns. Rows in parallel.
// The n x n doubles are charged to the memory budget first (MemoryError-kind errors).
UninitVector<double> distance_matrix_km(std::span<const double> latitudes, std::span<const double> longitudes);

}  // namespace korvane::models
