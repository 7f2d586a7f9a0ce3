// cluster_kmeans, cluster_gmm and cluster_standardized_kmeans_arrow.
#include "preprocessing/clustering.hpp"

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"

namespace korvane::py {

namespace {

// The arguments shared by the two fits of scalar values.
struct ValueFitArguments {
    // Holds the scalar values to cluster, converted from any Python sequence of floats; the fit
    // returns one label per entry.
    std::vector<double> values;
    std::uint64_t n_clusters, max_iter;
    double tolerance;
    std::uint64_t seed;
};

// Reads positional arguments 0 to 4. Both scalar fits share the defaults n_clusters 3, tolerance
// 1e-4 and seed 42, so only the max_iter default is a parameter: 300 for k-means and 100 for the
// Gaussian mixture.
ValueFitArguments value_fit_arguments(const Arguments& args, std::uint64_t default_max_iter) {
    ValueFitArguments a;
    // Position 0 is read with get rather than get_or, so values is required while every later
    // argument may be omitted.
    a.values = args.get(0, [](PyObject* obj) { return to_f64_vector(obj); });
    a.n_clusters = args.get_or<std::uint64_t>(1, 3, to_u64);
    a.max_iter = args.get_or<std::uint64_t>(2, default_max_iter, to_u64);
    a.tolerance = args.get_or(3, 1e-4, to_f64);
    a.seed = args.get_or<std::uint64_t>(4, 42, to_u64);
    return a;
}

// The fits of scalar values keep the interpreter lock for the whole call; the
// pool still serves their row passes.
PyObject* cluster_kmeans_body(const Arguments& args) {
    // The 300 here has to agree with max_iter=300 in the signature string registered for
    // cluster_kmeans.
    const ValueFitArguments a = value_fit_arguments(args, 300);
    // The lambda captures a by reference, which holds because a is a local that outlives this
    // synchronous call.
    const auto labels = compute_with_lock([&] {
        return preprocessing::kmeans_value_labels(a.values, a.n_clusters, a.max_iter, a.tolerance, a.seed);
    });
    // Labels are 0 .. n_clusters - 1 and come back as a plain Python list of ints in value order.
    return u32_list(labels);
}

PyObject* cluster_gmm_body(const Arguments& args) {
    // The 100 has to agree with max_iter=100 in cluster_gmm's signature string.
    const ValueFitArguments a = value_fit_arguments(args, 100);
    const auto labels = compute_with_lock([&] {
        return preprocessing::gmm_value_labels(a.values, a.n_clusters, a.max_iter, a.tolerance, a.seed);
    });
    return u32_list(labels);
}

// Runs on the calling thread with the lock released: the runs are sequential
// by definition, and no work goes to the pool.
PyObject* cluster_standardized_kmeans_arrow_body(const Arguments& args) {
    // Both Arrow imports happen before any scalar option is read; their element type is only
    // checked at the downcasts below.
    arrow::ImportedArray first_in = args.get(0, arrow::import_arrow);
    arrow::ImportedArray second_in = args.get(1, arrow::import_arrow);
    const auto n_clusters = args.get_or<std::uint64_t>(2, 3, to_u64);
    const auto max_iter = args.get_or<std::uint64_t>(3, 300, to_u64);
    const double tolerance = args.get_or(4, 1e-4, to_f64);
    // The seed defaults to 0 here, unlike 42 in the scalar fits. With n_init at its default of 1,
    // a single run seeded by seed + 0 decides the labels.
    const auto seed = args.get_or<std::uint64_t>(5, 0, to_u64);
    const auto n_init = args.get_or<std::uint64_t>(6, 1, to_u64);
    // The non-null downcast refuses a column with nulls or a non-float64 type. The string names
    // the column as the signature names it.
    const auto first = arrow::downcast_non_null_array_f64(std::move(first_in), "first");
    const auto second = arrow::downcast_non_null_array_f64(std::move(second_in), "second");
    // The vector is declared outside the block so it survives the block that ends the lock
    // release, and the Arrow array is built only after the lock is held again.
    std::vector<std::int32_t> labels;
    {
        ReleasedLock released;
        // The kernel gets the tolerance squared, so it can compare squared centre movements
        // against it. The default 1e-4 is passed as 1e-8.
        labels = preprocessing::standardized_kmeans_labels(first.values, second.values, n_clusters, max_iter,
                                                           tolerance * tolerance, seed, n_init);
    }
    return arrow::values_to_arrow(std::move(labels)).to_python();
}

}  // namespace

// Unlike the standardised variant, this one passes the tolerance unchanged, so here it bounds the
// squared centre movement itself.
KORVANE_FUNCTION(cluster_kmeans, "cluster_kmeans", "(values, n_clusters=3, max_iter=300, tolerance=1e-4, seed=42)",
                 "Cluster labels 0 .. n_clusters - 1 of scalar values by k-means in single precision: the best\n"
                 "of 10 k-means++ runs drawn in turn from one generator seeded by `seed`, each stopping once\n"
                 "its largest squared centre movement is at most `tolerance`, then every value takes its\n"
                 "nearest centre. Returns a list of ints, one per value.",
                 cluster_kmeans_body);

KORVANE_FUNCTION(cluster_standardized_kmeans_arrow, "cluster_standardized_kmeans_arrow",
                 "(first, second, n_clusters=3, max_iter=300, tolerance=1e-4, seed=0, n_init=1)",
                 "Cluster labels of rows (first[i], second[i]) of two float64 Arrow features: each feature is\n"
                 "standardised to mean 0 and standard deviation 1 (a constant one to 0), then the best of\n"
                 "`n_init` k-means++ / Lloyd runs, run r seeded by seed + r, each stopping when no centre\n"
                 "moves by more than `tolerance`. Returns an Int32 array.",
                 cluster_standardized_kmeans_arrow_body);

KORVANE_FUNCTION(cluster_gmm, "cluster_gmm", "(values, n_clusters=3, max_iter=100, tolerance=1e-4, seed=42)",
                 "Cluster labels 0 .. n_clusters - 1 of scalar values by a Gaussian mixture in single\n"
                 "precision: started from k-means (10 runs seeded by `seed`), EM until the mean\n"
                 "log-likelihood moves by less than `tolerance` or `max_iter` iterations, then every value\n"
                 "takes its most probable component. Returns a list of ints, one per value.",
                 cluster_gmm_body);

}  // namespace korvane::py
