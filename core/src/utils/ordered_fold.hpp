// Parallel fold of the rows [0, n) into one accumulator, for aggregations whose
// merge keeps "the earlier row wins" information (first coordinates, first
// occurrences) and so is associative but not commutative.
//
// The rows are split into contiguous ranges on the current pool. Each partial
// accumulator receives its ranges in row order, and two partial accumulators
// are always merged with the one of the earlier rows on the left. The result is
// therefore the same for any split and any thread count, provided that folding
// rows [a, c) equals folding [a, b) and [b, c) separately and merging the two.
#pragma once

#include <cstdint>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

namespace korvane {

// fold(acc, begin, end) adds the rows [begin, end), in row order, to `acc`,
// which already holds the rows just before `begin` of its part (or none).
// merge(earlier, later) returns the accumulator of the two adjacent parts.
// Ranges hold at least `grain` rows unless fewer remain. A default-constructed
// Acc is the empty accumulator, returned as such for n = 0.
template <class Acc, class Fold, class Merge>
Acc fold_row_ranges(std::uint64_t n, std::uint64_t grain, const Fold& fold, const Merge& merge) {
    struct Body {
        const Fold* fold;
        const Merge* merge;
        Acc acc{};

        Body(const Fold& f, const Merge& m) : fold(&f), merge(&m) {}
        Body(Body& other, tbb::split) : fold(other.fold), merge(other.merge) {}
        // oneTBB hands one body its ranges left to right, and joins the body of
        // the ranges to its right into it.
        void operator()(const tbb::blocked_range<std::uint64_t>& rows) { (*fold)(acc, rows.begin(), rows.end()); }
        void join(Body& later) { acc = (*merge)(std::move(acc), std::move(later.acc)); }
    };
    Body body(fold, merge);
    if (n == 0) return std::move(body.acc);
    tbb::parallel_reduce(tbb::blocked_range<std::uint64_t>(0, n, grain == 0 ? 1 : grain), body);
    return std::move(body.acc);
}

}  // namespace korvane
