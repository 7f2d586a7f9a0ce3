/*
 * Validates two weighted space-time distributions and the Sinkhorn settings, then computes the
 * entropic transport cost between them. check_stvd_inputs is meant to run first, since
 * stvd_emd_core relies on finite coordinates, a positive period and positive single-precision
 * weight sums. The core builds the candidate graph once and views it from both sides as
 * SinkhornSide spans. It turns the weights into normalised float marginals, alternates row and
 * column potential updates, and reads the cost from the final potentials on the row side.
 */
#include "measures/evaluation/stvd_emd.hpp"

#include <cmath>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "measures/evaluation/stvd_sparse_sinkhorn.hpp"
#include "utils/errors.hpp"

namespace korvane::measures {

namespace {

bool all_finite(std::span<const double> values) {
    for (const double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// A weight is accepted when it is finite and not below zero both as given and
// rounded to single precision (a weight beyond the float range would carry an
// infinite mass into the iteration).
bool weights_valid(std::span<const double> weights) {
    for (const double w : weights) {
        const float w32 = static_cast<float>(w);
        // The float check catches weights that are finite as doubles but overflow single
        // precision, e.g. 1e39 rounds to +inf.
        if (!std::isfinite(w) || w < 0.0 || !std::isfinite(w32)) return false;
    }
    return true;
}

// Both precisions must be positive and finite: 1e-50 passes as a double but rounds to 0.0f and is
// rejected.
bool positive_finite(double v) {
    const float v32 = static_cast<float>(v);
    return v > 0.0 && std::isfinite(v) && v32 > 0.0f && std::isfinite(v32);
}

double sum_f64(std::span<const double> values) {
    double sum = -0.0;
    for (const double v : values) sum += v;
    return sum;
}

// Rounds each weight and adds in index order from -0, the same order normalize_log_weights uses on
// to_f32's output, so a finite positive sum here means a finite positive denominator there.
float sum_f32(std::span<const double> values) {
    float sum = -0.0f;
    for (const double v : values) sum += static_cast<float>(v);
    return sum;
}

std::vector<float> to_f32(std::span<const double> values) {
    return std::vector<float>(values.begin(), values.end());
}

}  // namespace

void check_stvd_inputs(const StvdDistribution& a, const StvdDistribution& b, const StvdSettings& settings) {
    const std::size_t n_a = a.lat.size(), n_b = b.lat.size();
    if (n_a == 0 || n_b == 0) throw InvalidInput("distributions must be non-empty");
    if (a.lng.size() != n_a || a.time.size() != n_a || a.weight.size() != n_a)
        throw InvalidInput("all arrays for distribution A must have the same length");
    if (b.lng.size() != n_b || b.time.size() != n_b || b.weight.size() != n_b)
        throw InvalidInput("all arrays for distribution B must have the same length");
    // A NaN period passes this comparison and is rejected by the finiteness check that follows.
    if (settings.cyclical_period <= 0.0) throw InvalidInput("cyclical_period must be positive");
    if (!std::isfinite(settings.alpha) || !std::isfinite(settings.cyclical_period))
        throw InvalidInput("alpha and cyclical_period must be finite");
    for (const auto column : {a.lat, a.lng, a.time, b.lat, b.lng, b.time})
        if (!all_finite(column)) throw InvalidInput("coordinates and times must be finite");
    if (!weights_valid(a.weight) || !weights_valid(b.weight))
        throw InvalidInput("weights must be finite and non-negative");
    if (!positive_finite(settings.reg)) throw InvalidInput("sinkhorn reg must be positive and finite");
    if (settings.max_iter == 0) throw InvalidInput("sinkhorn max_iter must be positive");
    if (settings.tol && !positive_finite(*settings.tol)) throw InvalidInput("sinkhorn tol must be positive and finite");
    // The negated form also rejects a NaN sum; a double sum that overflows to inf passes here and
    // fails the float check below.
    if (!(sum_f64(a.weight) > 0.0) || !(sum_f64(b.weight) > 0.0))
        throw InvalidInput("weights must sum to a positive value");
    // The iteration normalises by the single-precision sums.
    const float sum_a = sum_f32(a.weight), sum_b = sum_f32(b.weight);
    // Tiny weights such as 1e-46 each round to 0.0f, so the float sum can be zero while the double
    // sum is positive.
    if (!(sum_a > 0.0f) || !(sum_b > 0.0f)) throw InvalidInput("weights must sum to a positive value");
    if (!std::isfinite(sum_a) || !std::isfinite(sum_b))
        throw InvalidInput("weights must sum to a finite value in single precision");
}

double stvd_emd_core(const StvdDistribution& a, const StvdDistribution& b, const StvdSettings& settings,
                     const StvdCandidateConfig& config) {
    const StvdCandidateGraph graph =
        build_stvd_candidate_graph(a, b, settings.alpha, settings.cyclical_period, config);
    // These spans borrow the vectors of graph, which must outlive rows and cols.
    const SinkhornSide rows{graph.row_offsets, graph.row_entries};
    const SinkhornSide cols{graph.col_offsets, graph.col_entries};
    const LogMarginal ma = normalize_log_weights(to_f32(a.weight));
    const LogMarginal mb = normalize_log_weights(to_f32(b.weight));
    const float reg = static_cast<float>(settings.reg);
    // Potentials start at zero; f has one entry per point of A, g one per point of B.
    std::vector<float> f(a.size(), 0.0f), g(b.size(), 0.0f);
    for (std::uint64_t it = 1; it <= settings.max_iter; ++it) {
        // Each update reads only the other side's potentials, so it may write
        // over its own.
        sinkhorn_update_potentials(rows, g, ma.log_mass, reg, f);
        // The column update reads the f just written in this iteration, not the previous one.
        sinkhorn_update_potentials(cols, f, mb.log_mass, reg, g);
        // With tol set, convergence is checked every tenth iteration and on the last, e.g.
        // max_iter 25 checks at 10, 20 and 25.
        if (settings.tol && (it % 10 == 0 || it == settings.max_iter)) {
            const float err_a = sinkhorn_marginal_error(rows, g, f, ma.mass, reg);
            const float err_b = sinkhorn_marginal_error(cols, f, g, mb.mass, reg);
            // A NaN error on one side defers to the other side; if both are NaN, err is NaN and
            // the comparison below cannot succeed.
            const float err = std::isnan(err_a) ? err_b : std::isnan(err_b) ? err_a : std::max(err_a, err_b);
            // Convergence needs the tolerance, rounded to float, strictly above the error.
            if (static_cast<float>(*settings.tol) > err) return sinkhorn_transport_cost(f, g, rows, reg);
        }
    }
    // Running out of iterations with a tolerance set throws, even though the last iteration was
    // checked.
    if (settings.tol) throw InvalidInput(fmt::format("Sinkhorn did not converge in {} iterations", settings.max_iter));
    return sinkhorn_transport_cost(f, g, rows, reg);
}

}  // namespace korvane::measures
