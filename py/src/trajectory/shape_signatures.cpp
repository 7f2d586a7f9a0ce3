// trajectory_shape_signatures and cluster_trajectory_shape_signatures.
#include "trajectory/shape_signatures.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "numpy/numpy.hpp"
#include "utils/checked.hpp"

namespace korvane::py {

namespace {

using numpy::Array;

// The trajectories copied out of their arrays, back to back, with a view of
// each: the computation then runs without the lock on memory no other Python
// thread can change or free.
struct CopiedTrajectories {
    UninitVector<double> lats, lngs;
    std::vector<trajectory::TrajectoryPoints> points;
};

CopiedTrajectories copy_trajectories(const std::vector<std::pair<Array<double>, Array<double>>>& pairs) {
    // Contiguity is checked item by item in list order before anything is copied.
    const std::size_t n = pairs.size();
    std::vector<std::span<const double>> lats(n), lngs(n);
    // Where each trajectory starts in the copies; the last entry is the total.
    std::vector<std::size_t> lat_at(n + 1, 0), lng_at(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        lats[i] = pairs[i].first.values();
        lngs[i] = pairs[i].second.values();
        lat_at[i + 1] = checked_add(lat_at[i], lats[i].size());
        lng_at[i + 1] = checked_add(lng_at[i], lngs[i].size());
    }
    CopiedTrajectories out;
    out.lats.resize(lat_at[n]);
    out.lngs.resize(lng_at[n]);
    // The sources are this call's own copies (Array::take), so no Python code,
    // run while this thread lets go of the lock to wait for the pool, can
    // change them; the workers touch no Python object.
    compute_with_lock([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 64), [&](const auto& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                std::copy(lats[i].begin(), lats[i].end(), out.lats.begin() + static_cast<std::ptrdiff_t>(lat_at[i]));
                std::copy(lngs[i].begin(), lngs[i].end(), out.lngs.begin() + static_cast<std::ptrdiff_t>(lng_at[i]));
            }
        });
    });
    out.points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.points.push_back({std::span<const double>(out.lats).subspan(lat_at[i], lats[i].size()),
                              std::span<const double>(out.lngs).subspan(lng_at[i], lngs[i].size())});
    }
    return out;
}

PyObject* trajectory_shape_signatures_body(const Arguments& args) {
    const auto pairs = args.get(0, [](PyObject* obj) {
        return to_vector(obj, [](PyObject* item) { return to_pair(item, Array<double>::take); });
    });
    const std::uint64_t depth = args.get(1, to_u64);
    const CopiedTrajectories copied = copy_trajectories(pairs);
    MemoryBudget budget;
    auto signatures =
        compute_without_lock([&] { return trajectory::compute_shape_signatures(copied.points, depth, budget); });
    return numpy::array_from_vector(std::move(signatures));
}

PyObject* cluster_trajectory_shape_signatures_body(const Arguments& args) {
    const auto flat = args.get(0, Array<double>::take);
    const std::uint64_t signature_len = args.get(1, to_u64);
    const double epsilon = args.get(2, to_f64);
    const std::uint64_t min_cluster_size = args.get(3, to_u64);
    const auto values = flat.values();
    trajectory::check_signature_rows(values.size(), signature_len);
    std::vector<std::int64_t> labels;
    {
        // The clustering is sequential: it runs on the calling thread.
        ReleasedLock released;
        labels = trajectory::cluster_shape_signatures(values, signature_len, epsilon, min_cluster_size);
    }
    return numpy::array_from_vector(std::move(labels));
}

}  // namespace

KORVANE_FUNCTION(trajectory_shape_signatures, "trajectory_shape_signatures", "(trajectories, depth)",
                 "Shape signatures of independent trajectories. `trajectories` is a list of (lats, lngs)\n"
                 "pairs of equally long one-dimensional float64 NumPy arrays in degrees, at least 2 points\n"
                 "each. Level k = 1 .. depth resamples a trajectory at k + 1 points spaced evenly along its\n"
                 "travelled length (interpolated in degrees) and keeps the k great-circle distances between\n"
                 "consecutive samples divided by that length; a trajectory of zero or undefined length gets\n"
                 "zeros. Returns the signatures flattened into one float64 array of\n"
                 "n x depth(depth+1)/2 values, row-major in list order.",
                 trajectory_shape_signatures_body);

KORVANE_FUNCTION(cluster_trajectory_shape_signatures, "cluster_trajectory_shape_signatures",
                 "(flat_signatures, signature_len, epsilon, min_cluster_size)",
                 "DBSCAN of shape signatures with Euclidean distance in single precision. `flat_signatures`\n"
                 "is a one-dimensional float64 array of n x signature_len values, row-major (row i is the\n"
                 "signature of trajectory i, as trajectory_shape_signatures returns them). Rows within\n"
                 "`epsilon` of each other (distance equal to epsilon included) are neighbours; a row with at\n"
                 "least `min_cluster_size` neighbours, itself included, is a core row. Returns an int64 array\n"
                 "of n labels: the cluster id from 0, numbered in order of each cluster's first core row, or\n"
                 "-1 for noise.",
                 cluster_trajectory_shape_signatures_body);

}  // namespace korvane::py
