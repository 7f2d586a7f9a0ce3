#include "measures/individual/radius_of_gyration.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "measures/individual/ordered_block_sum.hpp"
#include "measures/individual/row_blocks.hpp"
#include "measures/individual/usable_groups.hpp"
#include "utils/haversine.hpp"
#include "utils/huge_pages.hpp"

namespace korvane {

namespace {

inline constexpr double kEarthRadiusKm = 6371.0088;

// The centre of n rows: the means of the degrees, each sum in row order.
struct Centre {
    double phi;     // radians
    double lambda;  // radians
    double cos_phi;
};

Centre centre_of_sums(double sum_lat, double sum_lng, std::size_t n) {
    const double count = static_cast<double>(n);
    const double phi_c = (sum_lat / count) * kDegreesToRadians;
    return {phi_c, (sum_lng / count) * kDegreesToRadians, std::cos(phi_c)};
}

inline double cos_of_latitude(double lat) { return std::cos(kDegreesToRadians * lat); }

// The squared distance in km^2 of a point from the centre, given the cosine of
// its latitude.
inline double squared_distance_km2(double lat, double lng, double cos_phi, const Centre& centre) {
    const double phi = kDegreesToRadians * lat;
    const double s_phi = std::sin((phi - centre.phi) * 0.5);
    const double s_lambda = std::sin((kDegreesToRadians * lng - centre.lambda) * 0.5);
    const double a = (s_lambda * s_lambda) * (cos_phi * centre.cos_phi) + s_phi * s_phi;
    const double c = std::asin(std::sqrt(a));
    const double d = (c + c) * kEarthRadiusKm;
    return d * d;
}

// The radius of a large group. The centre's two sums are the serial part: they
// run on two threads while the others take the latitudes' cosines (the one
// factor that does not depend on the centre) block by block until both sums
// are done; the squared distances are then summed in row order while the pool
// computes them, with the cosines taken ahead where there are any.
double radius_of_large_group(std::span<const double> lat, std::span<const double> lng) {
    const std::size_t n = lat.size();
    const std::size_t block = row_blocking().block_rows;
    const std::size_t blocks = (n + block - 1) / block;
    UninitHugeVector<double> cosines(n);
    const auto cosines_done = std::make_unique<std::atomic<bool>[]>(blocks);
    for (std::size_t k = 0; k < blocks; ++k) cosines_done[k].store(false, std::memory_order_relaxed);
    std::atomic<int> sums_left{2};
    std::atomic<std::size_t> next{0};
    double sum_lat = 0.0, sum_lng = 0.0;
    {
        tbb::task_group tasks;
        tasks.run([&] {
            for (std::size_t i = 0; i < n; ++i) sum_lat += lat[i];
            sums_left.fetch_sub(1, std::memory_order_release);
        });
        const int helpers = std::max(0, tbb::this_task_arena::max_concurrency() - 2);
        for (int w = 0; w < helpers; ++w) {
            tasks.run([&] {
                while (sums_left.load(std::memory_order_acquire) > 0) {
                    const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
                    if (k >= blocks) return;
                    for (std::size_t i = k * block, end = std::min(n, (k + 1) * block); i < end; ++i) {
                        cosines[i] = cos_of_latitude(lat[i]);
                    }
                    cosines_done[k].store(true, std::memory_order_relaxed);
                }
            });
        }
        for (std::size_t i = 0; i < n; ++i) sum_lng += lng[i];
        sums_left.fetch_sub(1, std::memory_order_release);
        tasks.wait();
    }
    const Centre c = centre_of_sums(sum_lat, sum_lng, n);
    const double sum = sum_values_in_row_order(n, 0.0, [&](std::size_t begin, std::size_t end, std::span<double> out) {
        for (std::size_t i = begin; i < end;) {
            const std::size_t k = i / block, stop = std::min(end, (k + 1) * block);
            if (cosines_done[k].load(std::memory_order_relaxed)) {
                for (; i < stop; ++i) out[i - begin] = squared_distance_km2(lat[i], lng[i], cosines[i], c);
            } else {
                for (; i < stop; ++i) out[i - begin] = squared_distance_km2(lat[i], lng[i], cos_of_latitude(lat[i]), c);
            }
        }
    });
    return std::sqrt(sum / static_cast<double>(n));
}

}  // namespace

double radius_of_gyration_km(std::span<const double> lat, std::span<const double> lng, std::uint64_t start,
                             std::uint64_t end) {
    const std::size_t n = end - start;
    if (n == 0) return 0.0;
    if (is_large_group(n)) return radius_of_large_group(lat.subspan(start, n), lng.subspan(start, n));
    double sum_lat = 0.0, sum_lng = 0.0;
    for (std::uint64_t i = start; i < end; ++i) {
        sum_lat += lat[i];
        sum_lng += lng[i];
    }
    const Centre c = centre_of_sums(sum_lat, sum_lng, n);
    double sum = 0.0;
    for (std::uint64_t i = start; i < end; ++i) sum += squared_distance_km2(lat[i], lng[i], cos_of_latitude(lat[i]), c);
    return std::sqrt(sum / static_cast<double>(n));
}

RadiusOfGyration compute_radius_of_gyration_presorted(std::span<const double> lat, std::span<const double> lng,
                                                      std::span<const std::uint64_t> ends) {
    RadiusOfGyration out{std::vector<double>(ends.size()), std::vector<std::uint8_t>(ends.size())};
    for_each_group_piece(ends, [&](std::size_t first, std::size_t last) {
        for (std::size_t g = first; g != last; ++g) {
            const RowRange rows = group_range(ends, g, lat.size());
            out.values[g] = radius_of_gyration_km(lat, lng, rows.start, rows.end);
            out.valid[g] = rows.start < rows.end;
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
