// Records whose rows are pairwise distinct (the first rows of categories),
// visited in ascending row order with their position in that order: the
// position is the category's code in order of first appearance.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "factorize/result.hpp"
#include "factorize/zeroed_cells.hpp"
#include "utils/errors.hpp"

namespace korvane::factorize {

// For each row below `rows`: 0, or the tag of the record on that row, stored
// as tag + 1 (the null marker as itself). Tags other than the null marker must
// stay below 0xFFFFFFFE.
class RowTags {
public:
    explicit RowTags(std::uint64_t rows);
    void set(std::uint64_t row, std::uint32_t tag);
    // Calls visit(position, row, tag) for every tagged row, on the pool; the
    // position counts the tagged rows before it. Returns the number of tagged rows.
    template <class Visit>
    std::uint64_t visit_in_order(Visit&& visit) const;

private:
    std::vector<std::uint64_t> piece_starts(std::uint64_t pieces, std::uint64_t length) const;
    std::uint64_t rows_;
    ZeroedCells tags_;
};

template <class Visit>
std::uint64_t RowTags::visit_in_order(Visit&& visit) const {
    const std::uint64_t pieces = 8 * current_thread_count();
    const std::uint64_t length = std::max<std::uint64_t>((rows_ + pieces - 1) / pieces, 1);
    const auto starts = piece_starts(pieces, length);
    tbb::parallel_for(std::uint64_t{0}, pieces, [&](std::uint64_t p) {
        std::uint64_t position = starts[p];
        for (std::uint64_t r = std::min(rows_, p * length), end = std::min(rows_, (p + 1) * length); r < end; ++r)
            if (const std::uint32_t t = tags_.data()[r]; t != 0) visit(position++, r, t == kNullMarker ? t : t - 1);
    });
    return starts.back();
}

// Visits (position, row, tag) of every record in ascending row order, rows
// being distinct and below `rows`. Few records are sorted (on the pool above
// 20,000 when `parallel`); many records relative to the rows are ranked by one
// pass over the rows instead, in linear time.
template <class Records, class RowOf, class TagOf, class Visit>
void visit_in_row_order(Records& records, std::uint64_t rows, bool parallel, RowOf row_of, TagOf tag_of, Visit visit) {
    using Record = typename Records::value_type;
    const std::size_t k = records.size();
    if (parallel && k > kParallelSortElements && k * 32 >= rows) {
        RowTags tags(rows);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, k), [&](const auto& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) tags.set(row_of(records[i]), tag_of(records[i]));
        });
        check_invariant(tags.visit_in_order(visit) == k, "first rows must be distinct");
        return;
    }
    const auto by_row = [&](const Record& a, const Record& b) { return row_of(a) < row_of(b); };
    if (parallel && k > kParallelSortElements) {
        tbb::parallel_sort(records.begin(), records.end(), by_row);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, k), [&](const auto& range) {
            for (std::size_t p = range.begin(); p != range.end(); ++p) visit(p, row_of(records[p]), tag_of(records[p]));
        });
    } else {
        std::sort(records.begin(), records.end(), by_row);
        for (std::size_t p = 0; p < k; ++p) visit(p, row_of(records[p]), tag_of(records[p]));
    }
}

}  // namespace korvane::factorize
