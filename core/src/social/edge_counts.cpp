/*
 * Turns the contact pairs of many windows into one weighted edge list by sorting instead of
 * hashing. Both entry points gather canonical pair keys into one buffer and hand it to
 * SortedPairs. Its constructor repacks the keys, radix-sorts them and counts the runs of equal
 * keys per block. weigh_f32 or weigh_f64 then writes each distinct pair in parallel at its
 * precomputed rank, with its run length divided by the window count.
 */
#include "social/edge_counts.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "utils/radix_sort.hpp"

namespace korvane {

namespace {

// Keys per task in the passes over pairs and their sorted keys.
constexpr std::size_t kBlock = std::size_t{1} << 16;

}  // namespace

SortedPairs::SortedPairs(UninitVector<PairKey>&& keys) : keys_(std::move(keys)) {
    const std::size_t n = keys_.size();
    // With no keys, block_ranks_ stays {0}, so distinct() is 0 and weigh returns empty columns.
    if (n == 0) return;
    const std::uint32_t largest = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, n, kBlock), std::uint32_t{0},
        [&](const tbb::blocked_range<std::size_t>& r, std::uint32_t acc) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) acc = std::max(acc, pair_second(keys_[i]));
            return acc;
        },
        [](std::uint32_t a, std::uint32_t b) { return std::max(a, b); });
    // Canonical keys have first <= second, so first also fits in bits_ bits and a repacked key
    // needs at most 2 × bits_ bits. With a largest second of 5, bits_ is 3 and the pair (2, 5)
    // becomes 2 << 3 | 5 = 21.
    bits_ = static_cast<unsigned>(std::bit_width(largest));
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kBlock), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            keys_[i] = (std::uint64_t{pair_first(keys_[i])} << bits_) | pair_second(keys_[i]);
        }
    });
    parallel_radix_sort(keys_);

    // Counts the runs that start in each block, then a prefix sum makes block_ranks_[b] the output
    // rank of block b's first run. Keys 3,3,5 | 5,7 in blocks of three give counts 2 and 1 and
    // ranks {0, 2, 3}.
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    block_ranks_.assign(blocks + 1, 0);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
        std::uint64_t runs = 0;
        for (std::size_t i = b * kBlock, end = std::min(n, i + kBlock); i < end; ++i) {
            runs += i == 0 || keys_[i] != keys_[i - 1];
        }
        block_ranks_[b + 1] = runs;
    });
    for (std::size_t b = 0; b < blocks; ++b) block_ranks_[b + 1] += block_ranks_[b];
}

template <class Edges>
Edges SortedPairs::weigh(std::uint64_t windows) const {
    const std::size_t n = keys_.size(), blocks = block_ranks_.size() - 1;
    // Zero windows divide by one, leaving the raw occurrence count.
    const double divisor = static_cast<double>(std::max<std::uint64_t>(windows, 1));
    const std::uint64_t low_mask = (std::uint64_t{1} << bits_) - 1;
    using Weight = typename decltype(Edges::weight)::value_type;
    Edges out;
    out.edge_from.resize(distinct());
    out.edge_to.resize(distinct());
    out.weight.resize(distinct());
    // Each block writes the runs that start in it; a run may reach into later blocks.
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
        std::uint64_t rank = block_ranks_[b];
        for (std::size_t i = b * kBlock, end = std::min(n, i + kBlock); i < end; ++i) {
            // Skips keys that continue a run begun earlier, even one begun in a previous block, so
            // each run is written once, by the block holding its first key.
            if (i != 0 && keys_[i] == keys_[i - 1]) continue;
            std::size_t j = i + 1;
            while (j < n && keys_[j] == keys_[i]) ++j;
            out.edge_from[rank] = static_cast<std::uint32_t>(keys_[i] >> bits_);
            out.edge_to[rank] = static_cast<std::uint32_t>(keys_[i] & low_mask);
            // Three occurrences over four windows give 0.75, computed in double before the cast to
            // Weight.
            out.weight[rank] = static_cast<Weight>(static_cast<double>(j - i) / divisor);
            ++rank;
        }
    });
    return out;
}

WeightedEdges<float> SortedPairs::weigh_f32(std::uint64_t windows) const {
    return weigh<WeightedEdges<float>>(windows);
}

CsrWindowAggregate SortedPairs::weigh_f64(std::uint64_t windows) const { return weigh<CsrWindowAggregate>(windows); }

SortedPairs count_window_pairs(std::span<const WindowPairs> windows) {
    std::vector<std::uint64_t> offsets(windows.size() + 1, 0);
    // Prefix sums of the window sizes give each window a disjoint slice of keys, so the parallel
    // copies never overlap.
    for (std::size_t w = 0; w < windows.size(); ++w) offsets[w + 1] = offsets[w] + windows[w].size();
    UninitVector<PairKey> keys(offsets.back());
    tbb::parallel_for(std::size_t{0}, windows.size(), [&](std::size_t w) {
        std::copy(windows[w].begin(), windows[w].end(), keys.begin() + static_cast<std::ptrdiff_t>(offsets[w]));
    });
    return SortedPairs(std::move(keys));
}

WeightedEdges<float> aggregate_window_edges(std::span<const WindowPairs> windows, std::uint64_t window_count) {
    return count_window_pairs(windows).weigh_f32(window_count);
}

CsrWindowAggregate aggregate_csr_window_edges(std::span<const std::uint64_t> edge_offsets,
                                              std::span<const std::uint32_t> edge_from,
                                              std::span<const std::uint32_t> edge_to) {
    // Valid offsets put every position of the columns into exactly one
    // window, so the positions are read directly, split evenly. Only the
    // number of offsets is used, never their values, which a caller could
    // rewrite after they were checked.
    const std::size_t n = std::min(edge_from.size(), edge_to.size());
    UninitVector<PairKey> keys(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kBlock), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) keys[i] = canonical_pair_key(edge_from[i], edge_to[i]);
    });
    // The window count is the number of offsets minus one, clamped to zero for empty offsets;
    // offsets {0, 2, 5} give two windows.
    return SortedPairs(std::move(keys)).weigh_f64(std::max<std::size_t>(edge_offsets.size(), 1) - 1);
}

bool window_offsets_valid(std::span<const std::uint64_t> edge_offsets, std::uint64_t edge_count) {
    // {0, 3, 3, 7} is valid for seven edges: an empty window is allowed, a decreasing offset is
    // not.
    return !edge_offsets.empty() && edge_offsets.front() == 0 && edge_offsets.back() == edge_count &&
           std::is_sorted(edge_offsets.begin(), edge_offsets.end());
}

}  // namespace korvane
