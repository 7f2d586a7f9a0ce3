/*
 * Computes the Lempel-Ziv real entropy of each range of an id sequence and, from it, the Fano
 * predictability. Each per-range function first checks every range against the ids, then maps the
 * ranges on the pool through map_groups, each range read as a subspan of the ids.
 * lempel_ziv_entropy does the per-range work with a suffix array of the reversed range, and
 * compute_predictability passes its result and the range's distinct id count to
 * fano_predictability.
 */
#include "measures/individual/entropy.hpp"

#include <algorithm>
#include <cmath>

#include <boost/unordered/unordered_flat_set.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "measures/individual/groups.hpp"
#include "measures/individual/suffix_array.hpp"
#include "utils/errors.hpp"
#include "utils/uninitialized.hpp"

namespace korvane {

namespace {

// Positions per task of the reversed copy of a long sequence.
constexpr std::size_t kReverseGrain = std::size_t{1} << 16;

// Every range is checked before any group runs, so one bad range throws InvalidInput and no value
// is computed.
void check_token_ranges(std::size_t n, std::span<const RowRange> ranges) {
    for (const RowRange& r : ranges)
        if (r.end < r.start || r.end > n) throw InvalidInput("ranges must be valid half-open intervals into tokens");
}

// Relies on the range having passed check_token_ranges, which keeps the subspan within the ids.
std::span<const std::uint32_t> range_ids(std::span<const std::uint32_t> ids, const RowRange& r) {
    return ids.subspan(r.start, r.end - r.start);
}

}  // namespace

double lempel_ziv_entropy(std::span<const std::uint32_t> v) {
    const std::size_t n = v.size();
    if (n < 2) return 0.0;
    // The longest stretch ending at q that also ends at an earlier position is,
    // read backwards, the longest common prefix of the reversed sequence's
    // suffix at n-1-q with a suffix starting after it.
    UninitVector<std::uint32_t> reversed(n);
    // Below 65536 positions the copy runs on this thread; from there on, blocks of kReverseGrain
    // positions are written in parallel, each block to its own indices.
    if (n < kReverseGrain) {
        std::reverse_copy(v.begin(), v.end(), reversed.begin());
    } else {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kReverseGrain), [&](const auto& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) reversed[i] = v[n - 1 - i];
        });
    }
    const std::uint64_t matches = with_suffix_array(
        reversed, [&](const auto& sa) { return sum_of_longest_later_matches(sa, 1, n - 1); });
    // Each position adds one to sum on top of its match length, so sum >= n and the result is at
    // most log2 n. Example: n = 4 with no matches gives sum 4 and 2 bits; matches totalling 4 give
    // sum 8 and 4/8 x 2 = 1 bit.
    const std::uint64_t sum = n + matches;
    const double length = static_cast<double>(n);
    return (length / static_cast<double>(sum)) * std::log2(length);
}

std::vector<double> compute_real_entropy(std::span<const std::uint32_t> ids, std::span<const RowRange> ranges,
                                         bool normalized) {
    check_token_ranges(ids.size(), ranges);
    return map_groups<double>(ranges.size(), [&](std::size_t g) {
        const auto seq = range_ids(ids, ranges[g]);
        const double s = lempel_ziv_entropy(seq);
        if (!normalized) return s;
        // A one-id range has entropy 0 and log2(1) = 0, so the division would give 0/0 = NaN.
        if (seq.size() < 2) return 0.0;
        return std::min(1.0, std::max(0.0, s / std::log2(static_cast<double>(seq.size()))));
    });
}

double fano_predictability(double entropy, std::uint64_t distinct) {
    // With one or no distinct id the next id is certain.
    if (distinct < 2) return 1.0;
    const double n = static_cast<double>(distinct);
    const double max_entropy = std::log2(n);
    // S is clamped to [0, log2 N], the span over which the equation has a root in [1/N, 1].
    const double s = std::min(max_entropy, std::max(0.0, entropy));
    if (std::abs(s) <= 1e-8) return 1.0;
    // At maximal entropy the root is the uniform guess 1/N; both end cases skip the search.
    if (std::abs(s - max_entropy) <= max_entropy * 1e-5 + 1e-8) return 1.0 / n;
    const double log_others = std::log2(n - 1.0);
    double lo = 1.0 / n, hi = 1.0;
    // Bisection on f(p) = (1-p)log2(N-1) + H(p) - S, which falls from log2 N - S >= 0 at p = 1/N
    // to -S at p = 1, so f > 0 puts the root above mid. Example: N = 2, S = 0.5 gives p of about
    // 0.89.
    for (int iteration = 0; iteration < 100; ++iteration) {
        const double mid = (lo + hi) * 0.5;
        // The clamp keeps log2 away from 0 and 1; mid, not the clamped p, is what gets returned.
        const double p = std::clamp(mid, 1e-12, 0.999999999999);
        const double f = (1.0 - p) * log_others - ((1.0 - p) * std::log2(1.0 - p) + p * std::log2(p)) - s;
        if (std::abs(f) < 1e-8) return mid;
        if (f > 0.0)
            lo = mid;
        else
            hi = mid;
    }
    // After 100 halvings without reaching |f| < 1e-8, the midpoint of the last interval is
    // returned.
    return (lo + hi) * 0.5;
}

std::vector<PredictabilityRow> compute_predictability(std::span<const std::uint32_t> ids,
                                                      std::span<const RowRange> ranges) {
    check_token_ranges(ids.size(), ranges);
    return map_groups<PredictabilityRow>(ranges.size(), [&](std::size_t g) {
        const auto seq = range_ids(ids, ranges[g]);
        if (seq.empty()) return PredictabilityRow{0.0, 1.0, 0, 0};
        // Distinct ids are counted within the range only, not over all ids.
        boost::unordered_flat_set<std::uint32_t> distinct_ids(seq.begin(), seq.end());
        const double s = lempel_ziv_entropy(seq);
        return PredictabilityRow{s, fano_predictability(s, distinct_ids.size()), distinct_ids.size(), seq.size()};
    });
}

}  // namespace korvane
