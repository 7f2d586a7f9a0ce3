#include "trajectory/shape_signatures.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/checked.hpp"
#include "utils/errors.hpp"
#include "utils/f32_kd_tree.hpp"
#include "utils/haversine.hpp"

namespace korvane::trajectory {

namespace {

void check_trajectory(const TrajectoryPoints& t, std::uint64_t depth) {
    if (t.lats.size() != t.lngs.size()) throw InvalidInput("lats and lngs must have the same length");
    if (t.lats.size() < 2) throw InvalidInput("a trajectory needs at least 2 points to compute a shape signature");
    if (depth == 0) throw InvalidInput("depth must be >= 1");
}

struct Sample {
    double lat, lng, cos_lat;
};

// The point at travelled length `target` along the trajectory whose cumulative
// lengths are `cum`: interpolated linearly in degrees within its segment.
Sample sample_at(const TrajectoryPoints& t, std::span<const double> cum, double target) {
    const std::size_t n = cum.size();
    // The number of cumulative lengths strictly below the target.
    const auto m = static_cast<std::size_t>(std::lower_bound(cum.begin(), cum.end(), target) - cum.begin());
    double lat, lng;
    if (m == 0) {
        lat = t.lats[0], lng = t.lngs[0];
    } else if (m == n) {
        lat = t.lats[n - 1], lng = t.lngs[n - 1];
    } else {
        const double a = cum[m - 1], b = cum[m];
        const double f = a < b ? (target - a) / (b - a) : 0.0;
        lat = t.lats[m - 1] + f * (t.lats[m] - t.lats[m - 1]);
        lng = t.lngs[m - 1] + f * (t.lngs[m] - t.lngs[m - 1]);
    }
    return {lat, lng, std::cos(lat * kDegreesToRadians)};
}

// One signature into out (d(d+1)/2 values); cum is scratch for the
// cumulative lengths.
void write_signature(const TrajectoryPoints& t, std::uint64_t depth, std::vector<double>& cum, double* out) {
    const std::size_t n = t.lats.size();
    cum.resize(n);
    cum[0] = 0.0;
    fill_consecutive_distances_km(t.lats, t.lngs, 0, n, std::span(cum).subspan(1));
    for (std::size_t i = 1; i < n; ++i) cum[i] += cum[i - 1];
    const double length = cum[n - 1];
    // Not positive, or NaN from a non-finite coordinate: every sample is the
    // first point and nothing is divided.
    if (!(length > 0.0)) {
        std::fill_n(out, shape_signature_length(depth), 0.0);
        return;
    }
    for (std::uint64_t k = 1; k <= depth; ++k) {
        const double levels = static_cast<double>(k);
        Sample previous = sample_at(t, cum, 0.0);
        for (std::uint64_t j = 1; j <= k; ++j) {
            const Sample next = sample_at(t, cum, (length * static_cast<double>(j)) / levels);
            *out++ = haversine_km_with_cosines(previous.lat, previous.lng, previous.cos_lat, next.lat, next.lng,
                                               next.cos_lat) /
                     length;
            previous = next;
        }
    }
}

}  // namespace

std::uint64_t shape_signature_length(std::uint64_t depth) {
    // depth (depth + 1) is even: halve the even factor first, so that every
    // representable length is found.
    return depth % 2 == 0 ? checked_mul(depth / 2, checked_add(depth, std::uint64_t{1}))
                          : checked_mul(depth, depth / 2 + 1);
}

UninitVector<double> compute_shape_signatures(std::span<const TrajectoryPoints> trajectories, std::uint64_t depth,
                                              MemoryBudget& budget) {
    if (trajectories.empty()) return {};
    for (const TrajectoryPoints& t : trajectories) check_trajectory(t, depth);
    const std::uint64_t length = shape_signature_length(depth);
    // The depth squares the values per trajectory: a count the machine cannot
    // hold is refused before the result is allocated and filled.
    const std::uint64_t values = checked_mul<std::uint64_t>(trajectories.size(), length);
    budget.charge(values, sizeof(double), "values");
    UninitVector<double> out(values);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trajectories.size(), 16), [&](const auto& r) {
        std::vector<double> cum;
        for (std::size_t i = r.begin(); i != r.end(); ++i) write_signature(trajectories[i], depth, cum, &out[i * length]);
    });
    return out;
}

void check_signature_rows(std::size_t flat_size, std::uint64_t row_length) {
    if (row_length == 0 || flat_size % row_length != 0) {
        throw InvalidInput("flat_signatures length must be a multiple of signature_len");
    }
}

std::vector<std::int64_t> cluster_shape_signatures(std::span<const double> flat, std::uint64_t row_length,
                                                   double epsilon, std::uint64_t min_cluster_size) {
    check_signature_rows(flat.size(), row_length);
    const std::size_t n = flat.size() / row_length;
    if (n == 0) return {};
    if (min_cluster_size < 2) throw InvalidInput("min_cluster_size must be >= 2");
    if (!(epsilon > 0.0)) throw InvalidInput("epsilon must be > 0");
    const auto radius = static_cast<float>(epsilon);
    if (!(radius > 0.0f)) throw InvalidInput("tolerance must be greater than 0");
    const float r2 = radius * radius;

    std::vector<float> rows(flat.size());
    for (std::size_t k = 0; k < flat.size(); ++k) {
        rows[k] = static_cast<float>(flat[k]);
        if (!std::isfinite(rows[k])) throw InvalidInput("flat_signatures must be finite in single precision");
    }
    F32KdTree tree(rows, row_length);
    rows = {};

    // A row is retired from the tree's visits once it is labelled or queued
    // (a queued row is labelled when it leaves the queue): the rows a query
    // visits are then exactly the candidates, the unlabelled rows not yet
    // queued, and dense neighbourhoods that are done cost no walk.
    constexpr std::int64_t kNone = -1;
    std::vector<std::int64_t> labels(n, kNone);
    std::vector<std::size_t> queue, candidates;
    // Whether row i has at least min_cluster_size neighbours; its candidates
    // other than i are left in candidates.
    const auto neighbours = [&](std::size_t i) {
        candidates.clear();
        return tree.count_within(tree.row(i), r2, min_cluster_size, [&](std::size_t j) {
            if (j != i) candidates.push_back(j);
        }) >= min_cluster_size;
    };
    std::int64_t cluster = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (labels[i] != kNone) continue;
        // Too few neighbours: the row may still join a later cluster as a border row.
        if (!neighbours(i)) continue;
        labels[i] = cluster;
        tree.retire(i);
        queue.clear();
        for (std::size_t head = 0;; ++head) {
            for (std::size_t j : candidates) queue.push_back(j), tree.retire(j);
            if (head == queue.size()) break;
            const std::size_t p = queue[head];
            labels[p] = cluster;
            if (!neighbours(p)) candidates.clear();
        }
        ++cluster;
    }
    return labels;
}

}  // namespace korvane::trajectory
