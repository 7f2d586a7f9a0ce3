#include "measures/individual/radius_of_gyration.hpp"

#include <cmath>
#include <vector>

#include "measures/individual/ordered_block_sum.hpp"
#include "measures/individual/row_blocks.hpp"
#include "measures/individual/usable_groups.hpp"
#include "utils/haversine.hpp"

namespace korvane {

namespace {

inline constexpr double kEarthRadiusKm = 6371.0088;

// The radius of gyration of the n rows row(0) .. row(n-1): the sums of the
// centroid and of the squared distances run in that order.
template <class Row>
double radius_of_rows(std::span<const double> lat, std::span<const double> lng, std::size_t n, Row row) {
    if (n == 0) return 0.0;
    double sum_lat = 0.0, sum_lng = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sum_lat += lat[row(i)];
        sum_lng += lng[row(i)];
    }
    const double count = static_cast<double>(n);
    const double phi_c = (sum_lat / count) * kDegreesToRadians;
    const double lambda_c = (sum_lng / count) * kDegreesToRadians;
    const double cos_c = std::cos(phi_c);
    auto squared_distance = [&](std::size_t i) {
        const std::uint64_t r = row(i);
        const double phi = kDegreesToRadians * lat[r];
        const double s_phi = std::sin((phi - phi_c) * 0.5);
        const double s_lambda = std::sin((kDegreesToRadians * lng[r] - lambda_c) * 0.5);
        const double a = (s_lambda * s_lambda) * (std::cos(phi) * cos_c) + s_phi * s_phi;
        const double c = std::asin(std::sqrt(a));
        const double d = (c + c) * kEarthRadiusKm;
        return d * d;
    };
    return std::sqrt(sum_values_in_row_order(n, 0.0, squared_distance) / count);
}

}  // namespace

double radius_of_gyration_km(std::span<const double> lat, std::span<const double> lng, std::uint64_t start,
                             std::uint64_t end) {
    return radius_of_rows(lat, lng, end - start, [start](std::size_t i) { return start + i; });
}

RadiusOfGyration compute_radius_of_gyration_presorted(std::span<const double> lat, std::span<const double> lng,
                                                      std::span<const std::uint64_t> ends) {
    RadiusOfGyration out{std::vector<double>(ends.size()), std::vector<std::uint8_t>(ends.size())};
    for_each_group_piece(ends, [&](std::size_t first, std::size_t last) {
        for (std::size_t g = first; g != last; ++g) {
            const std::uint64_t begin = group_begin(ends, g);
            out.values[g] = radius_of_gyration_km(lat, lng, begin, ends[g]);
            out.valid[g] = begin < ends[g];
        }
    });
    return out;
}

RadiusOfGyration compute_radius_of_gyration_indexed(std::span<const double> lat, std::span<const double> lng,
                                                    std::span<const std::uint64_t> indices,
                                                    std::span<const std::uint64_t> ends, RowMask mask) {
    // Each group's kept rows are gathered once, in listed order, and both
    // passes of the radius then run over contiguous memory.
    RadiusOfGyration out{std::vector<double>(ends.size()), std::vector<std::uint8_t>(ends.size())};
    auto radius = [&](std::size_t g, const std::array<std::span<const double>, 2>& kept) {
        out.values[g] = radius_of_gyration_km(kept[0], kept[1], 0, kept[0].size());
        out.valid[g] = !kept[0].empty();
    };
    for_each_usable_group<2>({lat, lng}, mask, indices, ends, radius);
    return out;
}

}  // namespace korvane
