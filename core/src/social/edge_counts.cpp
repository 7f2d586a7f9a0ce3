#include "social/edge_counts.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "utils/ordered_fold.hpp"
#include "utils/radix_sort.hpp"

namespace korvane {

namespace {

// Positions per task in the passes over the window columns and their keys.
constexpr std::size_t kRunBlock = std::size_t{1} << 16;

}  // namespace

EdgeCountMap count_window_edges(std::span<const WindowPairs> windows) {
    // Each task counts its windows into a map of its own; the maps are summed,
    // so the split does not show in the result.
    return fold_row_ranges<EdgeCountMap>(
        windows.size(), 1,
        [&](EdgeCountMap& counts, std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t w = begin; w < end; ++w) {
                for (const PairKey key : windows[w]) ++counts[key];
            }
        },
        [](EdgeCountMap left, EdgeCountMap right) { return merge_edge_counts(std::move(left), std::move(right)); });
}

EdgeCountMap merge_edge_counts(EdgeCountMap left, EdgeCountMap right) {
    if (left.size() < right.size()) std::swap(left, right);
    for (const auto& [key, count] : right) left[key] += count;
    return left;
}

WeightedEdges<float> aggregate_edge_weights(EdgeCountMap counts, std::uint64_t windows) {
    // The keys are unique, so sorting them alone fixes the order; each count
    // is then looked up.
    std::vector<PairKey> keys;
    keys.reserve(counts.size());
    for (const auto& entry : counts) keys.push_back(entry.first);
    parallel_radix_sort(keys);
    const double divisor = static_cast<double>(std::max<std::uint64_t>(windows, 1));
    WeightedEdges<float> edges;
    edges.edge_from.resize(keys.size());
    edges.edge_to.resize(keys.size());
    edges.weight.resize(keys.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keys.size(), 1 << 12),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              edges.edge_from[i] = pair_first(keys[i]);
                              edges.edge_to[i] = pair_second(keys[i]);
                              const double count = static_cast<double>(counts.find(keys[i])->second);
                              edges.weight[i] = static_cast<float>(count / divisor);
                          }
                      });
    return edges;
}

CsrWindowAggregate aggregate_csr_window_edges(std::span<const std::uint64_t> edge_offsets,
                                              std::span<const std::uint32_t> edge_from,
                                              std::span<const std::uint32_t> edge_to) {
    // Valid offsets put every position below the last offset into exactly one
    // window, so the positions are read directly, split evenly.
    const std::size_t n = edge_offsets.empty() ? 0 : edge_offsets.back();
    const double divisor = static_cast<double>(std::max<std::size_t>(edge_offsets.size(), 2) - 1);
    CsrWindowAggregate out;
    if (n == 0) return out;

    // (min, max) packed as min << bits | max, bits being what the largest max
    // needs: the integer order is the pair order, in fewer radix passes than
    // the 64-bit PairKey when the ids are small.
    const std::uint32_t largest = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, n, kRunBlock), std::uint32_t{0},
        [&](const tbb::blocked_range<std::size_t>& r, std::uint32_t acc) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) acc = std::max({acc, edge_from[i], edge_to[i]});
            return acc;
        },
        [](std::uint32_t a, std::uint32_t b) { return std::max(a, b); });
    const unsigned bits = static_cast<unsigned>(std::bit_width(largest));
    const std::uint64_t low_mask = (std::uint64_t{1} << bits) - 1;
    UninitVector<std::uint64_t> keys(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kRunBlock), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint32_t a = edge_from[i], b = edge_to[i];
            keys[i] = a < b ? (std::uint64_t{a} << bits) | b : (std::uint64_t{b} << bits) | a;
        }
    });
    parallel_radix_sort(keys);

    // Each block of positions writes the runs that start in it, at the rank
    // of its first run; a run may reach into later blocks.
    const std::size_t blocks = (n + kRunBlock - 1) / kRunBlock;
    std::vector<std::size_t> first_rank(blocks + 1, 0);
    const auto starts_run = [&](std::size_t i) { return i == 0 || keys[i] != keys[i - 1]; };
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
        std::size_t runs = 0;
        for (std::size_t i = b * kRunBlock, end = std::min(n, i + kRunBlock); i < end; ++i) runs += starts_run(i);
        first_rank[b + 1] = runs;
    });
    for (std::size_t b = 0; b < blocks; ++b) first_rank[b + 1] += first_rank[b];
    const std::size_t distinct = first_rank[blocks];
    out.edge_from.resize(distinct);
    out.edge_to.resize(distinct);
    out.weight.resize(distinct);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
        std::size_t rank = first_rank[b];
        for (std::size_t i = b * kRunBlock, end = std::min(n, i + kRunBlock); i < end; ++i) {
            if (!starts_run(i)) continue;
            std::size_t j = i + 1;
            while (j < n && keys[j] == keys[i]) ++j;
            out.edge_from[rank] = static_cast<std::uint32_t>(keys[i] >> bits);
            out.edge_to[rank] = static_cast<std::uint32_t>(keys[i] & low_mask);
            out.weight[rank] = static_cast<double>(j - i) / divisor;
            ++rank;
        }
    });
    return out;
}

bool window_offsets_valid(std::span<const std::uint64_t> edge_offsets, std::uint64_t edge_count) {
    return !edge_offsets.empty() && edge_offsets.front() == 0 && edge_offsets.back() == edge_count &&
           std::is_sorted(edge_offsets.begin(), edge_offsets.end());
}

}  // namespace korvane
