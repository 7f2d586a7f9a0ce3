#include "measures/individual/suffix_array.hpp"

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

// Stable counting sort of `from` by key(i) < buckets into `to`.
template <class Index, class Key>
void counting_sort(const std::vector<Index>& from, std::vector<Index>& to, std::vector<Index>& counts,
                   std::size_t buckets, Key key) {
    counts.assign(buckets + 1, 0);
    for (const Index i : from) ++counts[key(i) + 1];
    for (std::size_t b = 1; b <= buckets; ++b) counts[b] += counts[b - 1];
    for (const Index i : from) to[counts[key(i)]++] = i;
}

// Kasai: the common prefix with the preceding suffix shrinks by at most one
// from suffix i to suffix i+1. `inverse` is scratch of n entries.
template <class Index>
void fill_lcp(std::span<const std::uint32_t> v, SuffixArray<Index>& sa, std::vector<Index>& inverse) {
    const std::size_t n = v.size();
    for (std::size_t j = 0; j < n; ++j) inverse[sa.order[j]] = static_cast<Index>(j);
    sa.lcp.assign(n, 0);
    std::size_t h = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (inverse[i] == 0) {
            h = 0;
            continue;
        }
        const std::size_t j = sa.order[inverse[i] - 1];
        while (i + h < n && j + h < n && v[i + h] == v[j + h]) ++h;
        sa.lcp[inverse[i]] = static_cast<Index>(h);
        if (h > 0) --h;
    }
}

}  // namespace

// Prefix doubling with radix passes: after the pass for k every suffix is ranked
// by its first 2k ids (a suffix that ends sooner ranks below its extensions),
// and the passes stop once every rank is distinct: O(n log n) at worst.
template <class Index>
SuffixArray<Index> build_suffix_array(std::span<const std::uint32_t> v) {
    const std::size_t n = v.size();
    SuffixArray<Index> sa;
    if (n == 0) return sa;
    // Ranks of the single ids, dense from 0.
    std::vector<std::uint32_t> alphabet(v.begin(), v.end());
    std::sort(alphabet.begin(), alphabet.end());
    alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
    std::vector<Index> rank(n), next_rank(n), scratch(n), counts;
    for (std::size_t i = 0; i < n; ++i)
        rank[i] = static_cast<Index>(std::lower_bound(alphabet.begin(), alphabet.end(), v[i]) - alphabet.begin());
    std::size_t classes = alphabet.size();
    alphabet = {};

    sa.order.resize(n);
    for (std::size_t i = 0; i < n; ++i) scratch[i] = static_cast<Index>(i);
    counting_sort(scratch, sa.order, counts, classes, [&](Index i) { return rank[i]; });
    for (std::size_t k = 1; classes < n; k *= 2) {
        // Order by the rank of i + k first (the suffixes with no such position
        // come first, in increasing i, which is their order too), then stably by
        // the rank of i.
        std::size_t m = 0;
        for (std::size_t i = n - std::min(k, n); i < n; ++i) scratch[m++] = static_cast<Index>(i);
        for (std::size_t j = 0; j < n; ++j)
            if (sa.order[j] >= k) scratch[m++] = static_cast<Index>(sa.order[j] - k);
        counting_sort(scratch, sa.order, counts, classes, [&](Index i) { return rank[i]; });
        auto second = [&](std::size_t i) { return i + k < n ? std::uint64_t{rank[i + k]} + 1 : 0; };
        next_rank[sa.order[0]] = 0;
        Index r = 0;
        for (std::size_t j = 1; j < n; ++j) {
            const std::size_t a = sa.order[j - 1], b = sa.order[j];
            r += (rank[a] != rank[b] || second(a) != second(b)) ? 1 : 0;
            next_rank[b] = r;
        }
        classes = std::size_t{r} + 1;
        std::swap(rank, next_rank);
    }
    next_rank = {};
    fill_lcp(v, sa, rank);
    return sa;
}

// The nearest suffix in suffix order with a later start, on either side, shares
// the longest prefix among all later ones (prefixes only shrink with distance in
// that order). Two stack passes find it for every suffix: the stack keeps the
// positions whose starts exceed every start pushed after them, each with its
// common prefix with the entry below.
template <class Index>
std::uint64_t sum_of_longest_later_matches(const SuffixArray<Index>& sa, std::size_t first, std::size_t last) {
    const std::size_t n = sa.order.size();
    std::vector<Index> left(n, 0);
    std::vector<std::pair<Index, Index>> stack;  // (position in order, lcp with the entry below)
    for (std::size_t k = 0; k < n; ++k) {
        Index m = sa.lcp[k];
        while (!stack.empty() && sa.order[stack.back().first] < sa.order[k]) {
            m = std::min(m, stack.back().second);
            stack.pop_back();
        }
        left[k] = stack.empty() ? 0 : m;
        stack.emplace_back(static_cast<Index>(k), stack.empty() ? 0 : m);
    }
    stack.clear();
    std::uint64_t sum = 0;
    for (std::size_t k = n; k-- > 0;) {
        Index m = k + 1 < n ? sa.lcp[k + 1] : 0;
        while (!stack.empty() && sa.order[stack.back().first] < sa.order[k]) {
            m = std::min(m, stack.back().second);
            stack.pop_back();
        }
        const Index right = stack.empty() ? 0 : m;
        stack.emplace_back(static_cast<Index>(k), right);
        const std::size_t i = sa.order[k];
        if (i >= first && i < last) sum += std::max(left[k], right);
    }
    return sum;
}

template SuffixArray<std::uint32_t> build_suffix_array<std::uint32_t>(std::span<const std::uint32_t>);
template SuffixArray<std::uint64_t> build_suffix_array<std::uint64_t>(std::span<const std::uint32_t>);
template std::uint64_t sum_of_longest_later_matches(const SuffixArray<std::uint32_t>&, std::size_t, std::size_t);
template std::uint64_t sum_of_longest_later_matches(const SuffixArray<std::uint64_t>&, std::size_t, std::size_t);

}  // namespace korvane
