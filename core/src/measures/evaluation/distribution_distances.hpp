// Distances between two one-dimensional samples or distributions. Sums of
// values run in index order from -0.0, accumulators of terms from 0.0.
#pragma once

#include <span>

namespace korvane {

// First Wasserstein distance between two empirical samples, both non-empty
// (else InvalidInput "samples must be non-empty"). Samples of equal length
// pair their sorted values; otherwise the area between the two distribution
// functions is integrated over the merged sorted values, and a NaN in either
// sample makes the result NaN.
double wasserstein(std::span<const double> a, std::span<const double> b);

// KL(p || q) in nats, p = a / sum(a) (true), q = b / sum(b) (prediction),
// over the entries where p is not zero; no smoothing. Lengths must match:
// "true and pred must have the same length, got {} and {}".
double kullback_leibler_divergence(std::span<const double> a, std::span<const double> b);

// Jensen-Shannon divergence in nats (not its square root) after non-finite
// entries are cleared and each side is scaled to sum 1. Lengths must match:
// "distribution shapes must match, got {} and {}".
double jensen_shannon(std::span<const double> a, std::span<const double> b);

// The common part of two value samples over bins 2 units wide: the sum over
// bins of the smaller of the two counts, divided by the sum of the values of
// `a`. Only finite values >= 0 are binned; the largest value of both samples
// fixes the last bin. 0.0 when `a` or `b` is empty, the sum is zero, or the
// largest value is not finite and positive.
double common_part_of_commuters_distance(std::span<const double> a, std::span<const double> b);

}  // namespace korvane
