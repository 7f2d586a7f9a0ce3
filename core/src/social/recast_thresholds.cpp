/*
 * Turns the merged null distributions into two thresholds by the nearest rank of the 1 - p_rnd
 * quantile, and assigns each edge one of four classes. The weight threshold is read from the full
 * histogram. The overlap threshold is read from the tail, which holds only the kept side, with
 * ranks counted over value_count.
 */
#include "social/recast_thresholds.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "utils/checked.hpp"
#include "utils/errors.hpp"
#include "utils/total_order.hpp"

namespace korvane {

// For example, n = 100 and p_rnd = 0.05 give x = 95, k = 95 and rank 94.
std::uint64_t threshold_rank(std::uint64_t n, double p_rnd) {
    const double x = static_cast<double>(n) * (1.0 - p_rnd);
    const std::uint64_t k = saturating_u64(std::ceil(x));
    // If p_rnd >= 1 then k is 0 and the rank is 0; if p_rnd < 0 then k > n and the clamp gives n -
    // 1. n - 1 requires n >= 1.
    return std::min(std::max<std::uint64_t>(k, 1) - 1, n - 1);
}

double weight_threshold_from_histogram(const WeightHistogram& histogram, double p_rnd) {
    std::vector<std::pair<float, std::uint64_t>> entries;
    entries.reserve(histogram.size());
    std::uint64_t total = 0;
    for (const auto& [key, count] : histogram) {
        entries.emplace_back(std::bit_cast<float>(key), count);
        total += count;
    }
    // An empty histogram gives 1.0, the same default as RecastClassification.
    if (total == 0) return 1.0;
    const std::uint64_t rank = threshold_rank(total, p_rnd);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return total_order_less_f32(a.first, b.first); });
    std::uint64_t running = 0;
    for (const auto& [value, count] : entries) {
        running += count;
        // Returns the first value whose running count passes the rank. For example, counts {0.5:
        // 3, 1.0: 2} with rank 3 give a running count of 3, which is not past 3, then 5, so the
        // result is 1.0.
        if (running > rank) return static_cast<double>(value);
    }
    panic("threshold rank beyond the histogram");
}

double overlap_threshold_from_tail(NullTailSample& tail, double p_rnd) {
    const std::uint64_t n = tail.value_count;
    if (n == 0) return 1.0;
    retain_extreme_tail(tail);
    const std::uint64_t rank = threshold_rank(n, p_rnd);
    // The kept side is held in descending order when upper, so ascending rank r is position n - 1
    // - r from the top. For example, n = 1000, p_rnd = 0.05 and rank 949 give position 50, inside
    // capacity 52.
    const std::uint64_t position = tail.keep_upper ? n - 1 - rank : rank;
    check_invariant(position < tail.values.size(), "threshold position outside the retained tail");
    select_from_kept_side(tail.values, position, tail.keep_upper);
    return static_cast<double>(tail.values[position]);
}

std::vector<std::uint8_t> classify_edges(std::span<const float> weights, std::span<const float> overlaps,
                                         double weight_threshold, double overlap_threshold) {
    const std::size_t n = std::min(weights.size(), overlaps.size());
    std::vector<std::uint8_t> classes(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool weight_above = static_cast<double>(weights[i]) > weight_threshold;
        const bool overlap_above = static_cast<double>(overlaps[i]) > overlap_threshold;
        // Class 0 means both values are above their thresholds, 1 means only the weight is above,
        // 2 means only the overlap is above, and 3 means neither is.
        classes[i] = static_cast<std::uint8_t>((weight_above ? 0 : 2) + (overlap_above ? 0 : 1));
    }
    return classes;
}

}  // namespace korvane
