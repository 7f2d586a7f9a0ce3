/*
 * Measures the distance between two trajectories by dynamic time warping, longest common
 * subsequence, discrete Fréchet or Hausdorff, all built on great-circle point distances.
 * PointDistances caches both trajectories' latitude cosines so that each table cell costs one
 * haversine evaluation. The three dynamic programmes roll two rows, and Hausdorff reduces over the
 * points of one trajectory in parallel. trajectory_distance dispatches by method, and every public
 * measure validates its input before computing.
 */
#include "trajectory/distance.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "utils/errors.hpp"
#include "utils/haversine.hpp"

namespace korvane::trajectory {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Point distances d(i, j) from point i of A to point j of B, with the
// cosines of both trajectories computed once.
class PointDistances {
public:
    // Cosines are computed once per trajectory, O(n + m), instead of once per cell.
    PointDistances(TrajectoryPoints a, TrajectoryPoints b)
        : a_(a), b_(b), cos_a_(cosines_of_latitudes(a.lats)), cos_b_(cosines_of_latitudes(b.lats)) {}

    double operator()(std::size_t i, std::size_t j) const {
        return haversine_km_with_cosines(a_.lats[i], a_.lngs[i], cos_a_[i], b_.lats[j], b_.lngs[j], cos_b_[j]);
    }

private:
    TrajectoryPoints a_, b_;
    std::vector<double> cos_a_, cos_b_;
};

}  // namespace

// Matching is exact and case-sensitive, so "DTW" gives nullopt.
std::optional<DistanceMethod> distance_method_from_name(std::string_view name) {
    if (name == "dtw") return DistanceMethod::dtw;
    if (name == "lcss") return DistanceMethod::lcss;
    if (name == "frechet") return DistanceMethod::frechet;
    if (name == "hausdorff") return DistanceMethod::hausdorff;
    return std::nullopt;
}

void validate_trajectory_pair(std::size_t lat_a, std::size_t lng_a, std::size_t lat_b, std::size_t lng_b) {
    if (lat_a != lng_a) throw InvalidInput("latitudes_a and longitudes_a must have the same length");
    if (lat_b != lng_b) throw InvalidInput("latitudes_b and longitudes_b must have the same length");
    if (lat_a == 0 || lat_b == 0) throw InvalidInput("both sequences must contain at least one point");
}

// The dynamic programmes below keep only the previous and the current row of
// their tables: each cell reads its own row and the one before, so the result
// is that of the full table in O(m) memory.

double dtw_distance_km(TrajectoryPoints a, TrajectoryPoints b) {
    validate_trajectory_pair(a.lats.size(), a.lngs.size(), b.lats.size(), b.lngs.size());
    const std::size_t n = a.lats.size(), m = b.lats.size();
    const PointDistances d(a, b);
    std::vector<double> prev(m + 1, kInfinity), cur(m + 1, kInfinity);
    // Column 0 is the empty prefix of B. prev[0] = 0 is the only finite start, so every alignment
    // begins at the first points of both trajectories.
    prev[0] = 0.0;
    for (std::size_t i = 1; i <= n; ++i) {
        // Keeps the empty-prefix column unreachable for every row after the first.
        cur[0] = kInfinity;
        for (std::size_t j = 1; j <= m; ++j) {
            // With one point each: cur[1] = d(0, 0) + min(inf, inf, 0) = d(0, 0).
            cur[j] = d(i - 1, j - 1) + min_ignoring_nan(min_ignoring_nan(prev[j], cur[j - 1]), prev[j - 1]);
        }
        prev.swap(cur);
    }
    // After the final swap prev holds row n.
    return prev[m];
}

double lcss_similarity(TrajectoryPoints a, TrajectoryPoints b, double epsilon_km) {
    validate_trajectory_pair(a.lats.size(), a.lngs.size(), b.lats.size(), b.lngs.size());
    // A NaN epsilon passes this check, but it then never satisfies the comparison below.
    if (epsilon_km < 0.0) throw InvalidInput("epsilon_km must be non-negative");
    const std::size_t n = a.lats.size(), m = b.lats.size();
    const PointDistances d(a, b);
    // Column 0 is never written and stays 0 for every row.
    std::vector<std::uint64_t> prev(m + 1, 0), cur(m + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            // A pair within epsilon extends the diagonal by one; otherwise the better of skipping
            // a point of A or a point of B is carried forward.
            cur[j] = epsilon_km >= d(i - 1, j - 1) ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        }
        prev.swap(cur);
    }
    // Validation guarantees min(n, m) >= 1, and the count cannot exceed it, so the result lies in
    // [0, 1]. For example, 3 matches over lengths 4 and 6 give 0.75.
    return static_cast<double>(prev[m]) / static_cast<double>(std::min(n, m));
}

double discrete_frechet_distance_km(TrajectoryPoints a, TrajectoryPoints b) {
    validate_trajectory_pair(a.lats.size(), a.lngs.size(), b.lats.size(), b.lngs.size());
    const std::size_t n = a.lats.size(), m = b.lats.size();
    const PointDistances d(a, b);
    // There is no sentinel column, so the borders are handled by the branches below.
    std::vector<double> prev(m), cur(m);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            const double e = d(i, j);
            double reach;
            if (i == 0 && j == 0) {
                reach = e;
            } else if (j == 0) {
                // In the first column a cell is reached only from the cell above.
                reach = max_ignoring_nan(prev[0], e);
            } else if (i == 0) {
                // In the first row a cell is reached only from its left.
                reach = max_ignoring_nan(cur[j - 1], e);
            } else {
                reach = max_ignoring_nan(min_ignoring_nan(min_ignoring_nan(prev[j], prev[j - 1]), cur[j - 1]), e);
            }
            cur[j] = reach;
        }
        prev.swap(cur);
    }
    // m >= 1 holds after validation; prev is the last row.
    return prev[m - 1];
}

// Does not validate its input. It starts the reduction at 0, which is the identity for max because
// distances are non-negative, so an empty P gives 0.
double directed_hausdorff_km(TrajectoryPoints p, TrajectoryPoints q) {
    const std::vector<double> cos_q = cosines_of_latitudes(q.lats);
    // Minimum and maximum are exact, so the split of the work cannot change the result.
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, p.lats.size(), 256), 0.0,
        [&](const tbb::blocked_range<std::size_t>& r, double running) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const double lat = p.lats[i], lng = p.lngs[i];
                // Q's cosines are precomputed; each point of P computes its own once, before its
                // scan over Q.
                const double cos_p = std::cos(lat * kDegreesToRadians);
                double nearest = kInfinity;
                for (std::size_t j = 0; j < q.lats.size(); ++j) {
                    nearest = min_ignoring_nan(
                        nearest, haversine_km_with_cosines(lat, lng, cos_p, q.lats[j], q.lngs[j], cos_q[j]));
                }
                running = max_ignoring_nan(running, nearest);
            }
            return running;
        },
        max_ignoring_nan);
}

double hausdorff_distance_km(TrajectoryPoints a, TrajectoryPoints b) {
    validate_trajectory_pair(a.lats.size(), a.lngs.size(), b.lats.size(), b.lngs.size());
    const double h1 = directed_hausdorff_km(a, b);
    const double h2 = directed_hausdorff_km(b, a);
    return max_ignoring_nan(h1, h2);
}

double trajectory_distance(DistanceMethod method, TrajectoryPoints a, TrajectoryPoints b, double epsilon_km) {
    switch (method) {
    case DistanceMethod::dtw: return dtw_distance_km(a, b);
    case DistanceMethod::lcss: return lcss_similarity(a, b, epsilon_km);
    case DistanceMethod::frechet: return discrete_frechet_distance_km(a, b);
    case DistanceMethod::hausdorff: return hausdorff_distance_km(a, b);
    }
    // Reached only when method holds a value outside the enumerators.
    panic("unhandled distance method");
}

}  // namespace korvane::trajectory
