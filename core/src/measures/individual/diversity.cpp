/*
 * Scores each group of ids by the share of its substrings that are distinct. A suffix array with
 * LCP values counts the distinct substrings, and that count is divided by n(n+1)/2. Groups are
 * scored independently through map_groups.
 */
#include "measures/individual/diversity.hpp"

#include "measures/individual/groups.hpp"
#include "measures/individual/suffix_array.hpp"
#include "utils/errors.hpp"

namespace korvane {

std::uint64_t distinct_substring_count(std::span<const std::uint32_t> v) {
    // Every suffix adds its length less the prefix it shares with the suffix
    // before it in suffix order.
    return with_suffix_array(v, [&](const auto& sa) {
        std::uint64_t distinct = 0;
        // sa.order[j] is the start of the j-th suffix in sorted order, so v.size() - sa.order[j]
        // is that suffix's length.
        for (std::size_t j = 0; j < v.size(); ++j) distinct += v.size() - sa.order[j] - sa.lcp[j];
        return distinct;
    });
}

double substring_diversity(std::span<const std::uint32_t> v) {
    const std::uint64_t n = v.size();
    // Fewer than two ids score 0, even though a single id would give 1/1.
    if (n < 2) return 0.0;
    const std::uint64_t all = n * (n + 1) / 2;
    // For ids {1, 1}, the distinct substrings are {1} and {1,1}, which gives 2 of 3, or about
    // 0.667.
    return static_cast<double>(distinct_substring_count(v)) / static_cast<double>(all);
}

std::vector<double> compute_substring_diversity(std::span<const std::uint32_t> ids, std::span<const RowRange> ranges) {
    // All ranges are checked before any work starts, so a bad range throws with no partial result.
    // Because end >= start and end <= size, the start is also in bounds.
    for (const RowRange& r : ranges) {
        if (r.end < r.start) throw InvalidInput("range start must be less than or equal to range end");
        if (r.end > ids.size()) throw InvalidInput("range end must be within array bounds");
    }
    return map_groups<double>(ranges.size(), [&](std::size_t g) {
        return substring_diversity(ids.subspan(ranges[g].start, ranges[g].end - ranges[g].start));
    });
}

}  // namespace korvane
