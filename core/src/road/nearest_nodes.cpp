#include "road/nearest_nodes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "utils/errors.hpp"
#include "utils/haversine.hpp"
#include "utils/total_order.hpp"

namespace korvane::road {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::size_t kSequentialBuild = 1 << 14;

struct Point {
    double xyz[3];
    std::uint64_t node;
};

Point unit_vector(double lat, double lng, std::uint64_t node) {
    const double phi = lat * kDegreesToRadians;
    const double lambda = lng * kDegreesToRadians;
    return {{std::cos(lambda) * std::cos(phi), std::sin(lambda) * std::cos(phi), std::sin(phi)}, node};
}

// The tree is implicit in the reordered points: the subtree over positions
// [lo, hi) holds its median at lo + (hi - lo) / 2, the points before it on the
// node's axis to the left and those after it to the right; the axis is the
// depth modulo 3.
// The order on an axis is total (ties by node), so the median and both halves
// are determined, and the two halves may be built at the same time.
// `same_point` is set at a subtree's median when all its points have the same
// coordinates: the search then takes the subtree's first point (the least
// node, since coordinate ties are ordered by node) instead of visiting every
// copy, which made a search among many copies of one point quadratic.
void build_node_kd_tree(std::span<Point> points, std::span<std::uint8_t> same_point, unsigned depth) {
    if (points.empty()) return;
    const unsigned axis = depth % 3;
    const std::size_t mid = points.size() / 2;
    std::nth_element(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(mid), points.end(),
                     [axis](const Point& a, const Point& b) {
                         const auto ka = total_order_key(a.xyz[axis]), kb = total_order_key(b.xyz[axis]);
                         return ka != kb ? ka < kb : a.node < b.node;
                     });
    const auto left = points.first(mid), right = points.subspan(mid + 1);
    const auto left_same = same_point.first(mid), right_same = same_point.subspan(mid + 1);
    auto build_left = [&] { build_node_kd_tree(left, left_same, depth + 1); };
    auto build_right = [&] { build_node_kd_tree(right, right_same, depth + 1); };
    if (points.size() > kSequentialBuild) {
        tbb::parallel_invoke(build_left, build_right);
    } else {
        build_left();
        build_right();
    }
    const auto same_as_median = [&](std::span<const Point> half, std::span<const std::uint8_t> half_same) {
        return half.empty() || (half_same[half.size() / 2] != 0 &&
                                std::memcmp(half[0].xyz, points[mid].xyz, sizeof(points[mid].xyz)) == 0);
    };
    same_point[mid] = same_as_median(left, left_same) && same_as_median(right, right_same);
}

struct Best {
    std::int64_t node = -1;
    double d2 = kInfinity;
};

// Squared chord distance in a fixed order of operations: dz*dz rounded, then
// dy*dy and dx*dx each added by one fused multiply-add.
double squared_distance(const double q[3], const double p[3]) {
    const double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
    return std::fma(dx, dx, std::fma(dy, dy, dz * dz));
}

void kd_tree_nearest(std::span<const Point> points, std::span<const std::uint8_t> same_point, unsigned depth,
                     const double q[3], Best& best) {
    if (points.empty()) return;
    const std::size_t mid = points.size() / 2;
    if (same_point[mid] != 0) {
        // Every point here is at the same distance: the least node stands for them.
        const double d2 = squared_distance(q, points[0].xyz);
        const auto node = static_cast<std::int64_t>(points[0].node);
        if (d2 < best.d2 || (d2 == best.d2 && node < best.node)) best = {node, d2};
        return;
    }
    const unsigned axis = depth % 3;
    const Point& p = points[mid];
    const double d2 = squared_distance(q, p.xyz);
    const auto node = static_cast<std::int64_t>(p.node);
    if (d2 < best.d2 || (d2 == best.d2 && node < best.node)) best = {node, d2};
    const double diff = q[axis] - p.xyz[axis];
    const auto left = points.first(mid), right = points.subspan(mid + 1);
    const auto left_same = same_point.first(mid), right_same = same_point.subspan(mid + 1);
    if (diff <= 0) {
        kd_tree_nearest(left, left_same, depth + 1, q, best);
    } else {
        kd_tree_nearest(right, right_same, depth + 1, q, best);
    }
    // Equality searches the far side too, so that a tie there is found.
    if (best.d2 >= diff * diff) {
        if (diff <= 0) {
            kd_tree_nearest(right, right_same, depth + 1, q, best);
        } else {
            kd_tree_nearest(left, left_same, depth + 1, q, best);
        }
    }
}

}  // namespace

NearestNodes nearest_nodes(std::span<const double> query_lat, std::span<const double> query_lng,
                           std::span<const double> reference_lat, std::span<const double> reference_lng) {
    const std::size_t m = std::min(reference_lat.size(), reference_lng.size());
    std::vector<std::uint64_t> usable;
    for (std::size_t i = 0; i < m; ++i) {
        if (std::isfinite(reference_lat[i]) && std::isfinite(reference_lng[i])) usable.push_back(i);
    }
    std::vector<Point> points(usable.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, usable.size(), 4096), [&](const auto& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            const double lat = reference_lat[usable[k]], lng = reference_lng[usable[k]];
            // Tested finite above; caller memory that changed since (an Arrow
            // array it still writes) would put a point without a distance in
            // the tree, and a search could then end with no node.
            if (!std::isfinite(lat) || !std::isfinite(lng)) {
                input_changed("reference coordinates");
            }
            points[k] = unit_vector(lat, lng, usable[k]);
        }
    });
    std::vector<std::uint64_t>().swap(usable);
    std::vector<std::uint8_t> same_point(points.size());
    build_node_kd_tree(points, same_point, 0);

    const std::size_t n = std::min(query_lat.size(), query_lng.size());
    NearestNodes out;
    out.indices.assign(n, -1);
    out.distances_m.assign(n, kInfinity);
    if (points.empty()) return out;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const double lat = query_lat[i], lng = query_lng[i];
            if (!std::isfinite(lat) || !std::isfinite(lng)) continue;
            const Point q = unit_vector(lat, lng, 0);
            Best best;
            kd_tree_nearest(points, same_point, 0, q.xyz, best);
            const auto k = static_cast<std::size_t>(best.node);
            out.indices[i] = best.node;
            out.distances_m[i] = haversine_m(lat, lng, reference_lat[k], reference_lng[k]);
        }
    });
    return out;
}

void drop_matches_beyond(NearestNodes& matches, double max_distance_m) {
    for (std::size_t i = 0; i < matches.indices.size(); ++i) {
        if (!(matches.distances_m[i] <= max_distance_m)) matches.indices[i] = -1;
    }
}

}  // namespace korvane::road
