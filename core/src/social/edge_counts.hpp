// Aggregation of per-window contact graphs into one weighted edge list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "social/event_graphs.hpp"
#include "social/pair_key.hpp"
#include "utils/uninitialized.hpp"

namespace korvane {

// One edge per counted pair, ascending by (edge_from, edge_to), weighed by
// count / max(windows, 1) divided in 64-bit arithmetic.
template <class Weight>
struct WeightedEdges {
    std::vector<std::uint32_t> edge_from;
    std::vector<std::uint32_t> edge_to;
    std::vector<Weight> weight;
};

// The aggregate of window columns, written in place by parallel passes.
struct CsrWindowAggregate {
    UninitVector<std::uint32_t> edge_from;
    UninitVector<std::uint32_t> edge_to;
    UninitVector<double> weight;
};

// Undirected pairs counted by sorting rather than in hash maps: the pairs
// (canonical keys, first <= second; equal only for a self pair named by a
// window CSR) are packed as first << bits | second, bits being what the
// largest second needs, so that the integer order is the pair order in as
// few radix passes as the ids allow; a parallel radix sort orders them and
// blocks of the sorted keys count the runs of equal keys. No map is filled or
// merged, and neither the thread count nor the split shows in the result.
class SortedPairs {
public:
    // Takes the canonical keys of every occurrence, in any order.
    explicit SortedPairs(UninitVector<PairKey>&& keys);

    // The number of distinct pairs.
    std::uint64_t distinct() const { return block_ranks_.back(); }

    // One edge per distinct pair, ascending, weighed by its number of
    // occurrences / max(windows, 1), divided in 64-bit arithmetic and then
    // rounded to Weight.
    WeightedEdges<float> weigh_f32(std::uint64_t windows) const;
    CsrWindowAggregate weigh_f64(std::uint64_t windows) const;

private:
    template <class Edges>
    Edges weigh(std::uint64_t windows) const;

    UninitVector<std::uint64_t> keys_;
    unsigned bits_ = 0;
    std::vector<std::uint64_t> block_ranks_{0};  // rank of the first run starting in each block, then the total
};

// The pairs of all windows, each window holding a pair at most once, as
// SortedPairs: a pair's count is the number of windows holding it.
SortedPairs count_window_pairs(std::span<const WindowPairs> windows);

// The weighted edges of windows of canonical, unique pairs, out of
// `window_count` windows (more than given when windows without edges are
// left out).
WeightedEdges<float> aggregate_window_edges(std::span<const WindowPairs> windows, std::uint64_t window_count);

// One edge per distinct canonical form (min, max) of the pairs
// (edge_from[i], edge_to[i]) at the positions of all windows, ascending, with
// the number of positions holding it divided by max(windows, 1) in 64-bit
// arithmetic; the offsets must have passed window_offsets_valid for
// edge_from.size() edges.
CsrWindowAggregate aggregate_csr_window_edges(std::span<const std::uint64_t> edge_offsets,
                                              std::span<const std::uint32_t> edge_from,
                                              std::span<const std::uint32_t> edge_to);

// Offsets that delimit windows of `edge_count` edges: at least one entry, the
// first 0, the last edge_count, none decreasing.
bool window_offsets_valid(std::span<const std::uint64_t> edge_offsets, std::uint64_t edge_count);

}  // namespace korvane
