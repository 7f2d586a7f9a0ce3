/*
 * Fits a truncated power law to positive values: the non-positive and non-finite values are
 * dropped, the rest sorted, binned on a log scale, and the density taken as ln y. A coarse grid
 * over (r0, beta, kappa) is searched first, then a finer grid around its winner. For each r0 the
 * search gets the best ln c in closed form for every (beta, kappa) and keeps the smallest sse. The
 * r0 values run in parallel and are combined with first_best, so ties go to the earlier candidate.
 */
#include "measures/fitting/truncated_powerlaw.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_for.h>

#include "measures/fitting/log_bin_centre.hpp"
#include "utils/errors.hpp"
#include "utils/radix_sort.hpp"

namespace korvane {

namespace {

// With this offset the coarse r0 grid runs from exp(-ln 100) = 0.01 up to max(largest, 1).
constexpr double kLn100 = 4.605170185988091;

// The earlier record unless the later one is strictly better: searches keep
// the first minimum in visiting order.
TruncatedPowerLawFit first_best(const TruncatedPowerLawFit& earlier, const TruncatedPowerLawFit& later) {
    // Strict < sends ties and a NaN sse in `later` to `earlier`, so combining partial results in
    // range order keeps the first minimum.
    return later.sse < earlier.sse ? later : earlier;
}

double larger(double a, double b) { return a < b ? b : a; }

// Below this many values a comparison sort on the calling thread is quicker.
constexpr std::size_t kRadixSortValues = 1 << 16;

// Positive doubles order like their bit patterns, so large inputs are sorted
// as integers by the parallel radix sort.
void sort_positive(std::vector<double>& values) {
    // Both paths give the same ascending order; only the speed differs.
    if (values.size() < kRadixSortValues) {
        std::sort(values.begin(), values.end());
        return;
    }
    std::vector<std::uint64_t> bits(values.size());
    const auto convert = [&](const auto& body) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, values.size(), 1 << 15), [&](const auto& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
        });
    };
    // The bit order matches the value order only for non-negative doubles, so callers must pass
    // positive values only; fit_truncated_powerlaw_grid filters them first.
    convert([&](std::size_t i) { bits[i] = std::bit_cast<std::uint64_t>(values[i]); });
    parallel_radix_sort(bits);
    convert([&](std::size_t i) { values[i] = std::bit_cast<double>(bits[i]); });
}

// count values exp(ln a + ((ln b - ln a) * i) / (count - 1)), i = 0 .. count - 1.
template <std::size_t N>
std::array<double, N> log_spaced(double a, double b) {
    // The ends are exp(log a) and exp(log b), so they may differ from a and b in the last bits.
    const double la = std::log(a), lb = std::log(b);
    std::array<double, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = std::exp(la + ((lb - la) * static_cast<double>(i)) / (N - 1.0));
    return out;
}

}  // namespace

BinnedDensity log_binned_density(std::span<const double> sorted_values, std::uint64_t n_bins) {
    const std::uint64_t n = sorted_values.size();
    // sorted_values must be non-empty. The 1e-9 clamp keeps log10 finite; values below it lie
    // under edges[0], fall in no bin, yet still count in n.
    const double lo = larger(sorted_values.front(), 1e-9), hi = sorted_values.back();
    // For example n_bins = 50 with n = 10 gives 10 bins; n = 1 still gives 2.
    const std::uint64_t nb = std::max<std::uint64_t>(2, std::min(n_bins, n));
    const double l = std::log10(lo), span = std::log10(hi) - l;
    const double nb_f = static_cast<double>(nb), n_f = static_cast<double>(n);
    // Each bin's count from the positions of its edges in the sorted values
    // (the same counts as testing every value against every bin).
    std::vector<double> edges(nb + 1);
    std::vector<std::uint64_t> below(nb + 1);  // values < edge
    for (std::uint64_t i = 0; i <= nb; ++i) {
        edges[i] = std::pow(10.0, (static_cast<double>(i) * span) / nb_f + l);
        // The bins' counts are differences of these positions, which avoids testing each value
        // against each bin.
        below[i] = std::lower_bound(sorted_values.begin(), sorted_values.end(), edges[i]) - sorted_values.begin();
    }
    // Counts the values at or below the last edge, so the last bin is closed on the right.
    const std::uint64_t at_most_last =
        std::upper_bound(sorted_values.begin(), sorted_values.end(), edges[nb]) - sorted_values.begin();
    BinnedDensity out;
    for (std::uint64_t b = 0; b < nb; ++b) {
        const double left = edges[b], right = edges[b + 1];
        const std::uint64_t end = b + 1 == nb ? at_most_last : below[b + 1];
        // The guard gives 0 rather than wrapping if rounding ever makes an edge's position fall
        // below the previous one.
        const std::uint64_t count = end > below[b] ? end - below[b] : 0;
        const double width = right - left;
        if (width <= 0.0 || count == 0) continue;
        out.x.push_back(log_bin_centre(left, right));
        // width x n passes the largest double only for values near it: then the
        // division goes in two steps rather than giving a density of 0.
        const double scale = width * n_f;
        out.y.push_back(std::isinf(scale) ? static_cast<double>(count) / width / n_f
                                          : static_cast<double>(count) / scale);
    }
    return out;
}

// The model is ln y = ln c - beta ln(x + r0) - x / kappa. For a fixed (r0, beta, kappa) the
// least-squares ln c is the mean residual, so only the three are gridded.
TruncatedPowerLawFit truncated_powerlaw_grid_search(std::span<const double> r0s, std::span<const double> betas,
                                                    std::span<const double> kappas, std::span<const double> x,
                                                    std::span<const double> ln_y) {
    const std::size_t m = x.size();
    const double m_f = static_cast<double>(m);
    // x_j / kappa for every kappa, computed once.
    std::vector<double> x_over_kappa(kappas.size() * m);
    for (std::size_t k = 0; k < kappas.size(); ++k) {
        for (std::size_t j = 0; j < m; ++j) x_over_kappa[k * m + j] = x[j] / kappas[k];
    }
    const auto search_r0 = [&](double r0) {
        std::vector<double> ln_x_r0(m), model(m);
        for (std::size_t j = 0; j < m; ++j) ln_x_r0[j] = std::log(x[j] + r0);
        TruncatedPowerLawFit best = kTruncatedPowerLawStart;
        for (const double beta : betas) {
            for (std::size_t k = 0; k < kappas.size(); ++k) {
                const double* xk = x_over_kappa.data() + k * m;
                // Starting from -0.0, the exact additive identity, keeps the sum the same as that
                // of the terms alone.
                double residual_sum = -0.0;
                for (std::size_t j = 0; j < m; ++j) {
                    model[j] = ln_x_r0[j] * (-beta) - xk[j];
                    residual_sum += ln_y[j] - model[j];
                }
                const double ln_c = residual_sum / m_f;
                double sse = -0.0;
                for (std::size_t j = 0; j < m; ++j) {
                    const double d = ln_y[j] - (ln_c + model[j]);
                    sse += d * d;
                }
                // Strict < keeps the first minimum in beta-then-kappa order. A NaN sse never wins,
                // so if no candidate is finite the start record comes back.
                if (sse < best.sse) best = {sse, std::exp(ln_c), r0, beta, kappas[k]};
            }
        }
        return best;
    };
    // A grain of 1 lets each r0 be its own task.
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, r0s.size(), 1), kTruncatedPowerLawStart,
        [&](const tbb::blocked_range<std::size_t>& range, TruncatedPowerLawFit best) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) best = first_best(best, search_r0(r0s[i]));
            return best;
        },
        first_best);
}

TruncatedPowerLawResult fit_truncated_powerlaw_grid(std::vector<double> values, std::uint64_t n_bins) {
    // The negated test also drops NaN, which fails every comparison.
    std::erase_if(values, [](double v) { return !(v > 0.0 && v < std::numeric_limits<double>::infinity()); });
    if (values.size() < 2) throw InvalidInput("at least two positive finite values are required");
    sort_positive(values);
    // Uses the same 1e-9 clamp as the binning, so the log span there is positive.
    if (larger(values.front(), 1e-9) >= values.back()) throw InvalidInput("positive values must span a non-zero range");
    TruncatedPowerLawResult out;
    out.density = log_binned_density(values, n_bins);
    const std::vector<double>& x = out.density.x;
    // At least two occupied bins are needed, since a single point fits every model.
    if (x.size() < 2) throw InvalidInput("not enough occupied histogram bins to fit");
    std::vector<double> ln_y(x.size());
    for (std::size_t j = 0; j < x.size(); ++j) ln_y[j] = std::log(out.density.y[j]);
    const double largest = values.back();

    std::array<double, 10> r0s;
    const double a = std::log(larger(largest, 1.0)) + kLn100;
    // Ten log-spaced values; with largest = 500 they run from 0.01 to 500.
    for (std::size_t i = 0; i < r0s.size(); ++i) r0s[i] = std::exp((a * static_cast<double>(i)) / 9.0 - kLn100);
    std::array<double, 16> betas;
    // Sixteen values from 0.2 to 4.0 in steps of about 0.253.
    for (std::size_t i = 0; i < betas.size(); ++i) betas[i] = 0.2 + (3.8 * static_cast<double>(i)) / 15.0;
    std::array<double, 14> kappas;
    const double k = std::log(larger(20.0 * largest, 10.0));
    // Fourteen values from exp(0) = 1 up to max(20 × largest, 10); with largest = 500, up to
    // 10000.
    for (std::size_t i = 0; i < kappas.size(); ++i) kappas[i] = std::exp((k * static_cast<double>(i)) / 13.0 + 0.0);
    const TruncatedPowerLawFit coarse = truncated_powerlaw_grid_search(r0s, betas, kappas, x, ln_y);

    const double r0_low = larger(coarse.r0 / 3.0, 0.001);
    // The 1.01 × r0_low floor keeps the upper end above the lower. For coarse r0 = 0.01 the fine
    // grid spans about 0.0033 to 0.03.
    const auto fine_r0s = log_spaced<12>(r0_low, larger(3.0 * coarse.r0, 1.01 * r0_low));
    std::array<double, 14> fine_betas;
    // A window of ±0.6 floored at 0.01; for coarse beta = 0.2 it spans 0.01 to 0.8.
    const double beta_low = larger(coarse.beta - 0.6, 0.01), beta_span = (coarse.beta + 0.6) - beta_low;
    for (std::size_t i = 0; i < fine_betas.size(); ++i)
        fine_betas[i] = beta_low + (beta_span * static_cast<double>(i)) / 13.0;
    // Like r0, a factor of three each way, here floored at 0.1.
    const double kappa_low = larger(coarse.kappa / 3.0, 0.1);
    const auto fine_kappas = log_spaced<12>(kappa_low, larger(3.0 * coarse.kappa, 1.01 * kappa_low));
    out.fit = truncated_powerlaw_grid_search(fine_r0s, fine_betas, fine_kappas, x, ln_y);
    return out;
}

}  // namespace korvane
