// What one null-model replica reports of its edges: a histogram of the edge
// weights and a bounded sample of the extreme edge overlaps, enough to read
// the thresholds of all replicas together without holding every null value.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

namespace korvane {

// Counts of null edge weights keyed by the bit pattern of the 32-bit weight.
using WeightHistogram = boost::unordered_flat_map<std::uint32_t, std::uint64_t>;

// One side of a distribution of 32-bit floats: `values` (in no order) always
// hold the `capacity` most extreme of the `value_count` values offered, the
// largest when keep_upper, else the smallest, under the total order of floats.
struct NullTailSample {
    std::vector<float> values;
    std::uint64_t value_count = 0;
    std::uint64_t capacity = 0;
    bool keep_upper = true;
};

struct NullReplicaSummary {
    WeightHistogram weight_histogram;
    NullTailSample overlap_tail;
};

// The shape every tail of one classification shares, so that the replicas'
// tails and their merge agree. With q = p_rnd on its side of 0.5 (1 - p_rnd
// above it) and total = pair_count x replicas (saturating), the largest
// possible number of null edges: capacity = ceil(q x total) + 2 covers the
// nearest rank of the threshold on the kept side, and values are compacted
// once more than max(65536, 2 x capacity) are held.
struct NullTailShape {
    std::uint64_t capacity = 0;
    std::uint64_t compaction_limit = 0;
    bool keep_upper = true;
};

// n (n - 1) / 2, the product saturating before the halving; 0 for n = 0.
std::uint64_t node_pair_count(std::uint64_t node_count);

NullTailShape null_tail_shape(std::uint64_t pair_count, std::uint64_t replica_count, double p_rnd);

// An empty tail of that shape.
NullTailSample empty_null_tail(const NullTailShape& shape);

// Puts at `position` the element that a sort of `values` would put there:
// descending under the total order of floats when keep_upper, else ascending;
// no element before it is beyond it. position < values.size().
void select_from_kept_side(std::span<float> values, std::size_t position, bool keep_upper);

// Keeps the `capacity` most extreme values of the kept side (a selection, not
// a sort) when more are held; value_count is unchanged. Which of equal values
// survive does not matter: equal floats under the total order are the same bits.
void retain_extreme_tail(NullTailSample& tail);

// Offers `values` to the tail in chunks of at most 65536, compacting after any
// chunk that leaves more than the limit.
void offer_to_tail(NullTailSample& tail, const NullTailShape& shape, std::span<const float> values);

// The histogram of the weights.
WeightHistogram weight_histogram_of(std::span<const float> weights);

// Adds a replica's summary into the merged state (counts added, tail values
// appended and compacted past the limit), in any order of arrival.
void merge_null_summary(WeightHistogram& histogram, NullTailSample& tail, const NullTailShape& shape,
                        NullReplicaSummary summary);

}  // namespace korvane
