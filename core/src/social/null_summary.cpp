/*
 * Condenses null-model values into two summaries: counts of weight bit patterns, and a sample of
 * one tail of the overlaps that is bounded between compactions. null_tail_shape derives the tail's
 * capacity and compaction limit from the pair count, the replica count and p_rnd, and
 * empty_null_tail copies them into a tail. offer_to_tail and merge_null_summary append values and,
 * once more than the limit are held, call retain_extreme_tail to shrink back to capacity.
 * value_count counts every value ever offered, including those dropped, so that threshold ranks
 * are taken over the full distribution.
 */
#include "social/null_summary.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "utils/checked.hpp"
#include "utils/total_order.hpp"

namespace korvane {

namespace {

// Chunk size for offers, and also the floor of the compaction limit.
constexpr std::uint64_t kTailChunk = 65536;

// Compacting past the limit rather than past capacity means the selection runs only after at least
// limit minus capacity new values have arrived.
void compact_past_limit(NullTailSample& tail, const NullTailShape& shape) {
    if (tail.values.size() > shape.compaction_limit) retain_extreme_tail(tail);
}

}  // namespace

// For example, n = 4 gives 4 x 3 / 2 = 6. The zero case avoids n - 1 wrapping around, and an
// overflowing product halves UINT64_MAX.
std::uint64_t node_pair_count(std::uint64_t node_count) {
    return saturating_mul(node_count, node_count == 0 ? 0 : node_count - 1) / 2;
}

NullTailShape null_tail_shape(std::uint64_t pair_count, std::uint64_t replica_count, double p_rnd) {
    NullTailShape shape;
    // With p_rnd at or below 0.5 the threshold rank lies near the top, so the largest values are
    // kept.
    shape.keep_upper = p_rnd <= 0.5;
    const double q = shape.keep_upper ? p_rnd : 1.0 - p_rnd;
    const std::uint64_t total = saturating_mul(pair_count, replica_count);
    // For example, p_rnd = 0.05 and total = 1000 give q = 0.05 and capacity = ceil(50) + 2 = 52,
    // and the limit is then max(65536, 104) = 65536.
    shape.capacity = saturating_add(saturating_u64(std::ceil(q * static_cast<double>(total))), std::uint64_t{2});
    shape.compaction_limit = std::max(kTailChunk, saturating_mul(shape.capacity, std::uint64_t{2}));
    return shape;
}

NullTailSample empty_null_tail(const NullTailShape& shape) {
    NullTailSample tail;
    tail.capacity = shape.capacity;
    tail.keep_upper = shape.keep_upper;
    return tail;
}

void select_from_kept_side(std::span<float> values, std::size_t position, bool keep_upper) {
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(position);
    if (keep_upper) {
        // The reversed comparator makes the order descending, so the first position elements are
        // the largest.
        std::nth_element(values.begin(), at, values.end(),
                         [](float a, float b) { return total_order_less_f32(b, a); });
    } else {
        std::nth_element(values.begin(), at, values.end(), total_order_less_f32);
    }
}

void retain_extreme_tail(NullTailSample& tail) {
    // A tail at or under capacity is left untouched, which also keeps position below the size for
    // the selection.
    if (tail.values.size() <= tail.capacity) return;
    // Placing the element at index capacity leaves the capacity most extreme values before it, and
    // the resize drops the rest.
    select_from_kept_side(tail.values, tail.capacity, tail.keep_upper);
    tail.values.resize(tail.capacity);
}

void offer_to_tail(NullTailSample& tail, const NullTailShape& shape, std::span<const float> values) {
    tail.value_count += values.size();
    for (std::size_t at = 0; at < values.size(); at += kTailChunk) {
        // The last chunk is shorter whenever the size is not a multiple of the chunk.
        const auto chunk = values.subspan(at, std::min<std::size_t>(kTailChunk, values.size() - at));
        tail.values.insert(tail.values.end(), chunk.begin(), chunk.end());
        compact_past_limit(tail, shape);
    }
}

WeightHistogram weight_histogram_of(std::span<const float> weights) {
    WeightHistogram histogram;
    // Keys are bit patterns, so 0.0 and -0.0, or NaNs with different payloads, are counted apart.
    for (const float w : weights) ++histogram[std::bit_cast<std::uint32_t>(w)];
    return histogram;
}

void merge_null_summary(WeightHistogram& histogram, NullTailSample& tail, const NullTailShape& shape,
                        NullReplicaSummary summary) {
    for (const auto& [key, count] : summary.weight_histogram) histogram[key] += count;
    tail.value_count += summary.overlap_tail.value_count;
    tail.values.insert(tail.values.end(), summary.overlap_tail.values.begin(), summary.overlap_tail.values.end());
    // The summary is taken by value, so clearing it frees its histogram and values before the
    // selection runs.
    summary = {};
    compact_past_limit(tail, shape);
}

}  // namespace korvane
