// The thresholds of the edge classification, read from the null distributions
// as nearest-rank (1 - p_rnd) quantiles, and the four edge classes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "social/null_summary.hpp"

namespace korvane {

// The 0-based rank, among n >= 1 values sorted ascending, of the
// ceil(n (1 - p_rnd))-th smallest (the product taken in 64-bit floating
// point), clamped to [0, n - 1].
std::uint64_t threshold_rank(std::uint64_t n, double p_rnd);

// The value at threshold_rank of all counted weights (ascending under the
// total order of floats), widened to 64 bits; 1.0 when nothing was counted.
double weight_threshold_from_histogram(const WeightHistogram& histogram, double p_rnd);

// The value at threshold_rank of all value_count overlaps, found in the tail
// (which it compacts first); 1.0 when no overlap was offered.
double overlap_threshold_from_tail(NullTailSample& tail, double p_rnd);

// Per edge: 2 unless the weight is above its threshold, plus 1 unless the
// overlap is above its threshold (NaN is never above): 0 for both above, 3 for
// neither. As many classes as the shorter column has entries.
std::vector<std::uint8_t> classify_edges(std::span<const float> weights, std::span<const float> overlaps,
                                         double weight_threshold, double overlap_threshold);

}  // namespace korvane
