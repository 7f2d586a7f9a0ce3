#include "social/edge_counts.hpp"

#include <algorithm>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/ordered_fold.hpp"
#include "utils/radix_sort.hpp"

namespace korvane {

namespace {

// Splits [0, n) among tasks, each counting its part into a map of its own;
// the maps are summed, so the split does not show in the result.
template <class CountRange>
EdgeCountMap fold_edge_counts(std::size_t n, std::size_t grain, CountRange count_range) {
    return fold_row_ranges<EdgeCountMap>(
        n, grain, [&](EdgeCountMap& counts, std::uint64_t begin, std::uint64_t end) { count_range(begin, end, counts); },
        [](EdgeCountMap left, EdgeCountMap right) { return merge_edge_counts(std::move(left), std::move(right)); });
}

template <class Weight>
WeightedEdges<Weight> weighted_edges(const EdgeCountMap& counts, std::uint64_t windows) {
    // The keys are unique, so sorting them alone fixes the order; each count
    // is then looked up.
    std::vector<PairKey> keys;
    keys.reserve(counts.size());
    for (const auto& entry : counts) keys.push_back(entry.first);
    parallel_radix_sort(keys);
    const double divisor = static_cast<double>(std::max<std::uint64_t>(windows, 1));
    WeightedEdges<Weight> edges;
    edges.edge_from.resize(keys.size());
    edges.edge_to.resize(keys.size());
    edges.weight.resize(keys.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keys.size(), 1 << 12),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              edges.edge_from[i] = pair_first(keys[i]);
                              edges.edge_to[i] = pair_second(keys[i]);
                              const double count = static_cast<double>(counts.find(keys[i])->second);
                              edges.weight[i] = static_cast<Weight>(count / divisor);
                          }
                      });
    return edges;
}

}  // namespace

EdgeCountMap count_window_edges(std::span<const WindowPairs> windows) {
    return fold_edge_counts(windows.size(), 1, [&](std::size_t begin, std::size_t end, EdgeCountMap& counts) {
        for (std::size_t w = begin; w < end; ++w) {
            for (const PairKey key : windows[w]) ++counts[key];
        }
    });
}

EdgeCountMap count_csr_window_edges(std::span<const std::uint64_t> edge_offsets,
                                    std::span<const std::uint32_t> edge_from, std::span<const std::uint32_t> edge_to) {
    // Valid offsets put every position below the last offset into exactly one
    // window, so the positions are counted directly, split evenly.
    const std::size_t positions = edge_offsets.empty() ? 0 : edge_offsets.back();
    return fold_edge_counts(positions, 1 << 14, [&](std::size_t begin, std::size_t end, EdgeCountMap& counts) {
        for (std::size_t i = begin; i < end; ++i) ++counts[canonical_pair_key(edge_from[i], edge_to[i])];
    });
}

EdgeCountMap merge_edge_counts(EdgeCountMap left, EdgeCountMap right) {
    if (left.size() < right.size()) std::swap(left, right);
    for (const auto& [key, count] : right) left[key] += count;
    return left;
}

WeightedEdges<float> aggregate_edge_weights(EdgeCountMap counts, std::uint64_t windows) {
    return weighted_edges<float>(counts, windows);
}

WeightedEdges<double> aggregate_edge_weights_f64(EdgeCountMap counts, std::uint64_t windows) {
    return weighted_edges<double>(counts, windows);
}

bool window_offsets_valid(std::span<const std::uint64_t> edge_offsets, std::uint64_t edge_count) {
    return !edge_offsets.empty() && edge_offsets.front() == 0 && edge_offsets.back() == edge_count &&
           std::is_sorted(edge_offsets.begin(), edge_offsets.end());
}

}  // namespace korvane
