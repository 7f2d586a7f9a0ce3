#include "measures/collective/square_displacement.hpp"

#include "utils/haversine.hpp"

namespace korvane {

double square_displacement_km2(double lat0, double lng0, double lat_t, double lng_t) {
    const double km = haversine_km(lat0, lng0, lat_t, lng_t);
    return km * km;
}

double mean_square_displacement(std::span<const double> lat, std::span<const double> lng,
                                std::span<const double> seconds, std::span<const std::uint64_t> indices,
                                std::span<const std::uint64_t> ends, RowMask mask, double delta_s) {
    const RowFilter filter(mask, {lat, lng, seconds});
    double total = 0.0;
    std::uint64_t count = 0;
    for (std::size_t g = 0; g < ends.size(); ++g) {
        const auto rows = listed_group_rows(indices, ends, g, lat.size());
        std::size_t p = 0;
        while (p < rows.size() && !filter.usable(rows[p])) ++p;
        if (p == rows.size()) continue;
        const std::uint64_t first = rows[p];
        const double limit = delta_s + seconds[first];
        // The walk starts at the first row itself: a limit before it (a negative
        // delay) or a NaN limit stops it there, even when later rows lie earlier.
        std::uint64_t target = first;
        for (; p < rows.size(); ++p) {
            if (!filter.usable(rows[p])) continue;
            if (!(limit >= seconds[rows[p]])) break;
            target = rows[p];
        }
        total += square_displacement_km2(lat[first], lng[first], lat[target], lng[target]);
        ++count;
    }
    return count == 0 ? 0.0 : total / static_cast<double>(count);
}

}  // namespace korvane
