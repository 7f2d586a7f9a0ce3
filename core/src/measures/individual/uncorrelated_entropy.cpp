#include "measures/individual/uncorrelated_entropy.hpp"

#include <cmath>

#include "measures/individual/location_key.hpp"
#include "utils/insertion_ordered_map.hpp"

namespace korvane {

double user_uncorrelated_entropy_indexed(std::span<const double> lat, std::span<const double> lng,
                                         std::span<const std::uint64_t> positions, const RowFilter& filter,
                                         bool normalize) {
    InsertionOrderedMap<LocationKey, std::uint64_t, LocationKeyHash> counts(positions.size());
    std::uint64_t total = 0;
    for (const std::uint64_t row : positions) {
        if (!filter.usable(row)) continue;
        ++counts[LocationKey::of(lat[row], lng[row])];
        ++total;
    }
    const std::size_t k = counts.size();
    if (k == 0) return 0.0;
    double h = 0.0;
    for (const auto& [key, count] : counts) {
        const double p = static_cast<double>(count) / static_cast<double>(total);
        h = h - std::log2(p) * p;
    }
    if (normalize) return k == 1 ? 0.0 : h / std::log2(static_cast<double>(k));
    return h;
}

std::vector<double> uncorrelated_entropy_indexed(std::span<const double> lat, std::span<const double> lng,
                                                 std::span<const std::uint64_t> indices,
                                                 std::span<const std::uint64_t> ends, RowMask mask,
                                                 bool normalize) {
    return map_coordinate_groups<double>(lat, lng, indices, ends, mask, [&](auto positions, const RowFilter& filter) {
        return user_uncorrelated_entropy_indexed(lat, lng, positions, filter, normalize);
    });
}

}  // namespace korvane
