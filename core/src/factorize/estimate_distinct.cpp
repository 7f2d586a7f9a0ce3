/*
 * Turns the distinct, singleton and doubleton counts of a sample into a Chao1 estimate of a
 * column's distinct keys.
 */
#include "factorize/estimate_distinct.hpp"

namespace korvane::factorize {

std::uint64_t chao1_estimate(std::uint64_t distinct, std::uint64_t singletons, std::uint64_t doubletons) {
    const double d = static_cast<double>(distinct), f1 = static_cast<double>(singletons),
                 f2 = static_cast<double>(doubletons);
    // With no doubletons, the bias-corrected form f1(f1-1)/2 + d is used. For example, d=10, f1=4,
    // f2=2 gives 16/4 + 10 = 14.
    const double e = doubletons > 0 ? (f1 * f1) / (f2 + f2) + d : (f1 - 1) * f1 * 0.5 + d;
    const double rounded = std::max(std::round(e), 0.0);
    // Saturating conversion; the clamp below keeps the result small anyway.
    const std::uint64_t r = rounded >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(rounded);
    if (r < distinct) return distinct;
    return std::min(r, kEstimateCap);
}

}  // namespace korvane::factorize
