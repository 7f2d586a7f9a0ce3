// Suffix array of a sequence of integer ids with the longest common prefixes of
// neighbouring suffixes: the counts behind substring diversity and the
// Lempel-Ziv entropy estimate, in linear time and memory.
#pragma once

#include <cstdint>
#include <span>

#include "utils/uninitialized.hpp"

namespace korvane {

// `order` lists the suffix starts in increasing suffix order (a shorter suffix
// before every longer one it prefixes); `lcp[j]` is the longest common prefix of
// the suffixes at order[j-1] and order[j], lcp[0] = 0. Index is std::uint32_t
// for sequences shorter than 2^32, else std::uint64_t.
template <class Index>
struct SuffixArray {
    UninitVector<Index> order;
    UninitVector<Index> lcp;
};

template <class Index>
SuffixArray<Index> build_suffix_array(std::span<const std::uint32_t> ids);

// Calls f with the suffix array of ids in the narrowest index type that holds
// every position.
template <class F>
decltype(auto) with_suffix_array(std::span<const std::uint32_t> ids, F&& f) {
    if (ids.size() < (std::uint64_t{1} << 32)) return f(build_suffix_array<std::uint32_t>(ids));
    return f(build_suffix_array<std::uint64_t>(ids));
}

// For every position i, the longest common prefix of the suffix at i with any
// suffix starting after i, summed over i in [first, last).
template <class Index>
std::uint64_t sum_of_longest_later_matches(const SuffixArray<Index>& sa, std::size_t first, std::size_t last);

}  // namespace korvane
