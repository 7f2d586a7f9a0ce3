/*
 * Provides the log-domain Sinkhorn steps over one SinkhornSide: marginal normalisation, the
 * stabilised log-sum-exp of a point's edges, the potential update built on it, the marginal error
 * and the transport cost. Per-point work runs on the TBB pool through for_each_point, each call
 * writing only its own index. Every reduction across points runs afterwards in one sequential pass
 * in index order, so results do not depend on how the range is split.
 */
#include "measures/evaluation/stvd_sparse_sinkhorn.hpp"

#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace korvane::measures {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Points per task: enough edges (up to 64 per point and more) to pay for a task.
constexpr std::size_t kPointGrain = 512;

template <class F>
void for_each_point(std::size_t n, F&& body) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kPointGrain), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) body(i);
    });
}

}  // namespace

LogMarginal normalize_log_weights(std::span<const float> weights) {
    float sum = -0.0f;
    for (const float w : weights) sum += w;
    // For weights {1, 3} the denominator is 4.0000001f, giving masses just under 0.25 and 0.75.
    const float denominator = sum + 1e-7f;
    LogMarginal out{std::vector<float>(weights.size()), std::vector<float>(weights.size())};
    for (std::size_t i = 0; i < weights.size(); ++i) {
        const float a = weights[i] / denominator;
        out.mass[i] = a;
        out.log_mass[i] = a > 0.0f ? std::log(a) : -kInf;
    }
    return out;
}

float sinkhorn_log_sum_exp(const SinkhornSide& side, std::size_t i, std::span<const float> other, float reg) {
    const std::uint32_t begin = side.offsets[i], end = side.offsets[i + 1];
    float m = -kInf;
    for (std::uint32_t k = begin; k < end; ++k) {
        const StvdGraphEntry& e = side.entries[k];
        // A NaN x never compares greater, so it is skipped; a point with no edges leaves m at
        // -inf.
        const float x = (other[e.index] - e.cost) / reg;
        if (x > m) m = x;
    }
    // An infinite m is returned before the second pass, which would otherwise compute inf - inf.
    if (!std::isfinite(m)) return m;
    float sum = 0.0f;
    for (std::uint32_t k = begin; k < end; ++k) {
        const StvdGraphEntry& e = side.entries[k];
        // Subtracting m makes the largest term exp(0) = 1, so sum is at least 1 and cannot
        // overflow from one large term.
        sum += std::exp((other[e.index] - e.cost) / reg - m);
    }
    return m + std::log(sum);
}

float sinkhorn_potential_update(const SinkhornSide& side, std::size_t i, std::span<const float> other,
                                std::span<const float> log_mass, float reg) {
    // A zero-mass point has log_mass -inf, so its potential is -inf and its plan entries vanish.
    return reg * (log_mass[i] - sinkhorn_log_sum_exp(side, i, other, reg));
}

void sinkhorn_update_potentials(const SinkhornSide& side, std::span<const float> other,
                                std::span<const float> log_mass, float reg, std::span<float> out) {
    // Each call writes only out[i], so out must not overlap other.
    for_each_point(side.size(), [&](std::size_t i) { out[i] = sinkhorn_potential_update(side, i, other, log_mass, reg); });
}

float sinkhorn_marginal_error(const SinkhornSide& side, std::span<const float> other,
                              std::span<const float> potentials, std::span<const float> mass, float reg) {
    // Per-point errors in place, then one pass: a maximum does not depend on
    // grouping, and a NaN anywhere is kept rather than lost to the comparison.
    std::vector<float> errors(side.size());
    for_each_point(side.size(), [&](std::size_t i) {
        const float l = sinkhorn_log_sum_exp(side, i, other, reg);
        // exp(f_i / reg + L_i) equals the sum of P_ij over the point's edges, the plan's marginal
        // at i.
        errors[i] = std::fabs(std::exp(potentials[i] / reg + l) - mass[i]);
    });
    float largest = 0.0f;
    for (const float e : errors) {
        // Returns at once, since a later larger value must not hide the NaN.
        if (std::isnan(e)) return kNaN;
        if (e > largest) largest = e;
    }
    return largest;
}

float sinkhorn_transport_cost(std::span<const float> f, std::span<const float> g, const SinkhornSide& rows, float reg) {
    std::vector<float> row_sums(rows.size());
    for_each_point(rows.size(), [&](std::size_t i) {
        float sum = -0.0f;
        for (std::uint32_t k = rows.offsets[i]; k < rows.offsets[i + 1]; ++k) {
            const StvdGraphEntry& e = rows.entries[k];
            // P_ij is formed from the potentials as in the header formula, then weighted by its
            // cost.
            sum += std::exp(((f[i] + g[e.index]) - e.cost) / reg) * e.cost;
        }
        row_sums[i] = sum;
    });
    float total = -0.0f;
    for (const float s : row_sums) total += s;
    return total;
}

}  // namespace korvane::measures
