#include "models/distance.hpp"

#include "models/pair_tiles.hpp"
#include "models/shared.hpp"
#include "utils/checked.hpp"
#include "utils/haversine.hpp"
#include "utils/memory_budget.hpp"

namespace korvane::models {

UninitVector<double> distance_matrix_km(std::span<const double> latitudes, std::span<const double> longitudes) {
    const std::size_t n = latitudes.size();
    check_same_length_as_coordinates(n, longitudes.size(), "latitudes");
    // n x n distances: a matrix the machine cannot hold is refused before it is allocated.
    MemoryBudget().charge(checked_mul(n, n), sizeof(double), "distances");
    UninitVector<double> out(checked_mul(n, n));
    const std::vector<double> cos_phi = cosines_of_latitudes(latitudes);
    // The haversine terms are odd or symmetric in the two points, so (j, i) has
    // the bits of (i, j): one evaluation serves both.
    for_each_location_pair(n, [&](std::size_t i, std::size_t j) {
        out[i * n + j] = out[j * n + i] =
            haversine_km_with_cosines(latitudes[i], longitudes[i], cos_phi[i], latitudes[j], longitudes[j], cos_phi[j]);
    });
    return out;
}

}  // namespace korvane::models
