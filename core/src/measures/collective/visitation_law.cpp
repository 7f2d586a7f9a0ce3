/*
 * Computes, in parallel, the great-circle distance in km for each row between a home point and a
 * visited location, once the four coordinate columns are checked to be equally long.
 */
#include "measures/collective/visitation_law.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/errors.hpp"
#include "utils/haversine.hpp"

namespace korvane {

std::vector<double> visitation_distances_km(std::span<const double> home_latitudes,
                                            std::span<const double> home_longitudes,
                                            std::span<const double> location_latitudes,
                                            std::span<const double> location_longitudes) {
    // The three checks run in this order, so when several lengths differ the first failing pair
    // picks the message.
    if (home_latitudes.size() != home_longitudes.size())
        throw InvalidInput("home_latitudes and home_longitudes must have the same length");
    if (location_latitudes.size() != location_longitudes.size())
        throw InvalidInput("location_latitudes and location_longitudes must have the same length");
    if (home_latitudes.size() != location_latitudes.size())
        throw InvalidInput("home and location coordinate arrays must have the same length");
    std::vector<double> out(home_latitudes.size());
    // Each task writes only its own rows' slots of `out`, so no locking is needed and row i of the
    // result always belongs to input row i whatever the split; 4096 is the grain size of a block.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size(), 4096), [&](const auto& rows) {
        for (std::size_t i = rows.begin(); i != rows.end(); ++i) {
            out[i] = haversine_km(home_latitudes[i], home_longitudes[i], location_latitudes[i],
                                  location_longitudes[i]);
        }
    });
    return out;
}

}  // namespace korvane
