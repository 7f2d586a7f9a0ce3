// How the kernels of the individual measures see a grouping of rows and decide
// which rows of a group they use. Groupings reach the kernels validated (ends
// non-decreasing and within range, row positions within the columns), but read
// in place: a group's range and its positions are checked again where they are
// read, and a value changed since is invalid input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "grouping/grouping.hpp"
#include "grouping/row_filter.hpp"
#include "measures/individual/row_blocks.hpp"

namespace korvane {

// The row positions of group g of a presorted grouping over `rows` rows.
inline auto presorted_group_rows(std::span<const std::uint64_t> ends, std::size_t g, std::uint64_t rows) {
    const RowRange range = group_range(ends, g, rows);
    return std::views::iota(range.start, range.end);
}

// The row positions of group g of an indexed grouping over `rows` rows, in
// listed order, each checked where it is read.
inline CheckedPositions listed_group_rows(std::span<const std::uint64_t> indices, std::span<const std::uint64_t> ends,
                                          std::size_t g, std::uint64_t rows) {
    return checked_positions(group_positions(indices, ends, g), rows);
}

// The rows of `rows` (positions or a presorted range) that the filter keeps,
// in listed order; a large group is filtered in blocks on the pool.
template <class Rows>
std::vector<std::uint64_t> usable_rows(const Rows& rows, const RowFilter& filter) {
    auto parts = map_row_blocks<std::vector<std::uint64_t>>(std::ranges::size(rows), [&](std::size_t b, std::size_t e) {
        std::vector<std::uint64_t> kept;
        kept.reserve(e - b);
        for (std::size_t i = b; i < e; ++i) {
            const std::uint64_t row = rows[i];
            if (filter.usable(row)) kept.push_back(row);
        }
        return kept;
    });
    std::vector<std::uint64_t> out;
    join_row_blocks(parts, out);
    return out;
}

// Evaluates f(g) for every group in parallel, each result at position g.
template <class T, class F>
std::vector<T> map_groups(std::size_t groups, F&& f) {
    std::vector<T> out(groups);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups), [&](const auto& r) {
        for (std::size_t g = r.begin(); g != r.end(); ++g) out[g] = f(g);
    });
    return out;
}

// The same for the groups of a grouping's ends, in pieces of about equal rows.
template <class T, class F>
std::vector<T> map_groups(std::span<const std::uint64_t> ends, F&& f) {
    std::vector<T> out(ends.size());
    for_each_group_piece(ends, [&](std::size_t first, std::size_t last) {
        for (std::size_t g = first; g < last; ++g) out[g] = f(g);
    });
    return out;
}

// Evaluates f(positions, filter) for every group of an indexed grouping in
// parallel, the filter keeping rows that the mask allows and whose latitude and
// longitude are finite: the row selection of the coordinate measures.
template <class T, class F>
std::vector<T> map_coordinate_groups(std::span<const double> lat, std::span<const double> lng,
                                     std::span<const std::uint64_t> indices, std::span<const std::uint64_t> ends,
                                     RowMask mask, F&& f) {
    const RowFilter filter(mask, {lat, lng});
    return map_groups<T>(ends, [&](std::size_t g) { return f(listed_group_rows(indices, ends, g, lat.size()), filter); });
}

}  // namespace korvane
