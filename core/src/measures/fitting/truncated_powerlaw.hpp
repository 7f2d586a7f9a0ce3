// Fit of a truncated power law y = c (x + r0)^-beta exp(-x / kappa) to the
// log-binned density of positive values, by least squares on ln y over a
// coarse grid of (r0, beta, kappa) and then a finer grid around its winner.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace korvane {

struct TruncatedPowerLawFit {
    double sse;  // sum of squared residuals of ln y
    double c;
    double r0;
    double beta;
    double kappa;
};

// The record every search starts from; it is returned when no candidate has a
// finite error.
inline constexpr TruncatedPowerLawFit kTruncatedPowerLawStart{std::numeric_limits<double>::infinity(), 1.0, 1.0, 1.5, 100.0};

// Occupied bins of a density histogram: centres ascending, densities > 0.
struct BinnedDensity {
    std::vector<double> x;
    std::vector<double> y;
};

// The density of the ascending positive `sorted_values` over max(2,
// min(n_bins, n)) bins evenly spaced in log10 between max(smallest, 1e-9) and
// the largest value (edges as 10^((i * span) / nb + log10(lo)), not pinned).
// Bin b holds e_b <= v < e_(b+1), the last bin also v = e_nb; bins of zero
// width or without values are left out. Densities divide by the full n.
BinnedDensity log_binned_density(std::span<const double> sorted_values, std::uint64_t n_bins);

// The candidate with the smallest sse, the first in the order r0, beta, kappa
// (kappa innermost) on ties; the r0 values are shared out over the current
// pool and the winner does not depend on the thread count.
TruncatedPowerLawFit truncated_powerlaw_grid_search(std::span<const double> r0s, std::span<const double> betas,
                                                    std::span<const double> kappas, std::span<const double> x,
                                                    std::span<const double> ln_y);

struct TruncatedPowerLawResult {
    TruncatedPowerLawFit fit;  // of the second grid
    BinnedDensity density;
};

// Keeps the positive finite values, bins them and fits. InvalidInput: "at
// least two positive finite values are required", "positive values must span
// a non-zero range", "not enough occupied histogram bins to fit".
TruncatedPowerLawResult fit_truncated_powerlaw_grid(std::vector<double> values, std::uint64_t n_bins);

}  // namespace korvane
