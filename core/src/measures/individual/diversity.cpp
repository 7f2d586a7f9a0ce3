#include "measures/individual/diversity.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "measures/individual/groups.hpp"
#include "utils/errors.hpp"

namespace korvane {

namespace {

// Suffix array by prefix doubling: each pass sorts by (rank of i, rank of i+k)
// and stops as soon as every suffix has its own rank.
std::vector<std::uint64_t> suffix_array(std::span<const std::uint32_t> v) {
    const std::size_t n = v.size();
    std::vector<std::uint64_t> sa(n);
    std::iota(sa.begin(), sa.end(), std::uint64_t{0});
    std::vector<std::int64_t> rank(v.begin(), v.end()), scratch(n);
    for (std::size_t k = 1;; k *= 2) {
        const auto key = [&](std::uint64_t i) {
            return std::pair{rank[i], i + k < n ? rank[i + k] : std::int64_t{-1}};
        };
        std::sort(sa.begin(), sa.end(), [&](std::uint64_t a, std::uint64_t b) { return key(a) < key(b); });
        scratch[sa[0]] = 0;
        for (std::size_t j = 1; j < n; ++j)
            scratch[sa[j]] = scratch[sa[j - 1]] + (key(sa[j]) != key(sa[j - 1]) ? 1 : 0);
        std::swap(rank, scratch);
        if (rank[sa[n - 1]] == static_cast<std::int64_t>(n - 1) || k >= n) break;
    }
    return sa;
}

}  // namespace

std::uint64_t distinct_substring_count(std::span<const std::uint32_t> v) {
    const std::size_t n = v.size();
    if (n == 0) return 0;
    const std::vector<std::uint64_t> sa = suffix_array(v);
    std::vector<std::uint64_t> inverse(n), lcp(n, 0);
    for (std::size_t j = 0; j < n; ++j) inverse[sa[j]] = j;
    // Kasai: the common prefix with the preceding suffix shrinks by at most one
    // from suffix i to suffix i+1.
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (inverse[i] == 0) {
            h = 0;
        } else {
            const std::uint64_t j = sa[inverse[i] - 1];
            while (i + h < n && j + h < n && v[i + h] == v[j + h]) ++h;
            lcp[inverse[i]] = h;
        }
        if (h > 0) --h;
    }
    std::uint64_t distinct = n - sa[0];
    for (std::size_t j = 1; j < n; ++j) distinct += n - sa[j] - lcp[j];
    return distinct;
}

double substring_diversity(std::span<const std::uint32_t> v) {
    const std::uint64_t n = v.size();
    if (n < 2) return 0.0;
    const std::uint64_t all = n * (n + 1) / 2;
    return static_cast<double>(distinct_substring_count(v)) / static_cast<double>(all);
}

std::vector<double> compute_substring_diversity(std::span<const std::uint32_t> ids, std::span<const RowRange> ranges) {
    for (const RowRange& r : ranges) {
        if (r.end < r.start) throw InvalidInput("range start must be less than or equal to range end");
        if (r.end > ids.size()) throw InvalidInput("range end must be within array bounds");
    }
    return map_groups<double>(ranges.size(), [&](std::size_t g) {
        return substring_diversity(ids.subspan(ranges[g].start, ranges[g].end - ranges[g].start));
    });
}

}  // namespace korvane
