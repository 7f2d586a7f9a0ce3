// Clustering of values: k-means (k-means++ seeding, Lloyd iterations, the best
// of several runs) over points of a few coordinates, standardised two-feature
// k-means, and a one-dimensional Gaussian mixture fitted by EM from a k-means
// start. Every fit is reproducible from its seed and independent of the number
// of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvane::preprocessing {

// Points as D columns of equal length: column c holds coordinate c of every row.
template <class T, std::size_t D>
using PointColumns = std::array<std::span<const T>, D>;

template <class T, std::size_t D>
using Centre = std::array<T, D>;

// How a fit walks its rows.
enum class RowSchedule {
    // On the calling thread in row order: every sum is added row by row.
    in_order,
    // Fixed pieces of rows on the worker pool; partial sums are added in piece
    // order, so the result is the same for any number of threads.
    pooled_pieces,
};

// Where each k-means run draws its random numbers from.
enum class RunStreams {
    // Run r owns a generator seeded from seed + r (wrapping).
    seed_per_run,
    // One generator seeded from seed serves the runs in turn.
    one_stream,
};

template <class T>
struct KMeansSettings {
    std::uint64_t n_clusters = 0;  // at least 1 and at most the number of rows
    std::uint64_t max_iter = 0;
    T movement_threshold{};        // a run stops once its largest squared centre movement is <= this
    std::uint64_t n_runs = 1;
    std::uint64_t seed = 0;
    RunStreams streams = RunStreams::seed_per_run;
    RowSchedule schedule = RowSchedule::in_order;
};

template <class T, std::size_t D>
struct KMeansFit {
    std::vector<std::uint32_t> labels;      // of the last assignment (all 0 when none was made)
    std::vector<Centre<T, D>> centres;      // after the last update
    double inertia = 0.0;                   // squared distances of the rows to their centres
};

// Runs k-means n_runs times, each from k-means++ seeding followed by at most
// max_iter Lloyd iterations, and keeps the run of lowest inertia (the earliest
// among equals). Runs whose inertia is not finite are never kept: nullopt when
// no run has a finite inertia (NaN or infinite coordinates).
template <class T, std::size_t D>
std::optional<KMeansFit<T, D>> kmeans_best_run(const PointColumns<T, D>& points, const KMeansSettings<T>& settings);

// The index of each row's nearest centre by squared Euclidean distance, the
// lowest index among equals.
template <class T, std::size_t D>
std::vector<std::uint32_t> nearest_centre_labels(const PointColumns<T, D>& points,
                                                 std::span<const Centre<T, D>> centres, RowSchedule schedule);

// (x - mean) / std, or 0 when std is exactly 0 (a constant column).
double standardize_feature_value(double x, double mean, double std);

// Labels of rows (first[i], second[i]): both features standardised to mean 0
// and population standard deviation 1, then the best of n_init runs (0 counts
// as 1), run r seeded from seed + r, all on the calling thread. The threshold
// is compared with squared movements. InvalidInput for unequal lengths, 0
// clusters, fewer rows than clusters, non-finite features, and features whose
// statistics overflow.
std::vector<std::int32_t> standardized_kmeans_labels(std::span<const double> first, std::span<const double> second,
                                                     std::uint64_t n_clusters, std::uint64_t max_iter,
                                                     double movement_threshold, std::uint64_t seed,
                                                     std::uint64_t n_init);

// Labels of scalar values by single-precision k-means: 10 runs drawing in turn
// from one generator seeded from seed, each stopping once its largest squared
// centre movement is <= tolerance (as a 32-bit float), then every value takes
// its nearest final centre. Runs on the worker pool.
std::vector<std::uint32_t> kmeans_value_labels(std::span<const double> values, std::uint64_t n_clusters,
                                               std::uint64_t max_iter, double tolerance, std::uint64_t seed);

// Labels of scalar values by a single-precision Gaussian mixture: started from
// a k-means fit (10 runs, 300 iterations, tolerance 1e-4) on the generator
// seeded from seed, EM until the mean log-likelihood moves by less than
// tolerance or max_iter iterations; variances carry 1e-6 of regularisation.
// Each value takes its most probable component. Runs on the worker pool.
std::vector<std::uint32_t> gmm_value_labels(std::span<const double> values, std::uint64_t n_clusters,
                                            std::uint64_t max_iter, double tolerance, std::uint64_t seed);

}  // namespace korvane::preprocessing
