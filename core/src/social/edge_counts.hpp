// Aggregation of per-window contact graphs into one weighted edge list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "social/event_graphs.hpp"
#include "social/pair_key.hpp"
#include "utils/integer_hash.hpp"

namespace korvane {

// No result depends on the hash: every consumer of a count map sorts or sums.
using PairKeyHash = MultiplicativeHash;

// Counts of undirected pairs (canonical keys, first <= second; equal only for
// a self pair named by a window CSR).
using EdgeCountMap = boost::unordered_flat_map<PairKey, std::uint64_t, PairKeyHash>;

// Adds 1 per pair per window: the number of windows holding each pair.
EdgeCountMap count_window_edges(std::span<const WindowPairs> windows);

// Adds the counts of `right` into `left` and returns the sum.
EdgeCountMap merge_edge_counts(EdgeCountMap left, EdgeCountMap right);

// One edge per counted pair, ascending by (edge_from, edge_to), weighed by
// count / max(windows, 1) divided in 64-bit arithmetic.
template <class Weight>
struct WeightedEdges {
    std::vector<std::uint32_t> edge_from;
    std::vector<std::uint32_t> edge_to;
    std::vector<Weight> weight;
};

// The weights rounded to 32 bits, as the classification compares them.
WeightedEdges<float> aggregate_edge_weights(EdgeCountMap counts, std::uint64_t windows);

// The aggregate of window columns, written in place by parallel passes.
struct CsrWindowAggregate {
    UninitVector<std::uint32_t> edge_from;
    UninitVector<std::uint32_t> edge_to;
    UninitVector<double> weight;
};

// One edge per distinct canonical form (min, max) of the pairs
// (edge_from[i], edge_to[i]) at the positions of all windows, ascending, with
// the number of positions holding it divided by max(windows, 1) in 64-bit
// arithmetic; the offsets must have passed window_offsets_valid for
// edge_from.size() edges. Counted by a parallel radix sort of the pairs packed
// into as few bits as their largest id needs and one parallel pass over the
// runs of equal keys: no map is filled or merged, and neither the thread count
// nor the split shows in the result.
CsrWindowAggregate aggregate_csr_window_edges(std::span<const std::uint64_t> edge_offsets,
                                              std::span<const std::uint32_t> edge_from,
                                              std::span<const std::uint32_t> edge_to);

// Offsets that delimit windows of `edge_count` edges: at least one entry, the
// first 0, the last edge_count, none decreasing.
bool window_offsets_valid(std::span<const std::uint64_t> edge_offsets, std::uint64_t edge_count);

}  // namespace korvane
