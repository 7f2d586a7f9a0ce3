// How the kernels of the individual measures see a grouping of rows and decide
// which rows of a group they use. Groupings reach the kernels validated (ends
// non-decreasing and within range, row positions within the columns); a
// violation here is a broken invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "grouping/grouping.hpp"
#include "grouping/row_filter.hpp"

namespace korvane {

// The row positions of group g of a presorted grouping.
inline auto presorted_group_rows(std::span<const std::uint64_t> ends, std::size_t g) {
    return std::views::iota(group_begin(ends, g), ends[g]);
}

// Replaces the contents of used_lat and used_lng with the coordinates of the
// rows of `positions` that the filter keeps, in listed order. The rows are
// scattered over the columns, so the reads a few positions ahead are prefetched.
inline void gather_usable_coordinates(std::span<const double> lat, std::span<const double> lng,
                                      std::span<const std::uint64_t> positions, const RowFilter& filter,
                                      std::vector<double>& used_lat, std::vector<double>& used_lng) {
    constexpr std::size_t kAhead = 16;
    used_lat.clear();
    used_lng.clear();
    used_lat.reserve(positions.size());
    used_lng.reserve(positions.size());
    for (std::size_t p = 0; p < positions.size(); ++p) {
        if (p + kAhead < positions.size()) {
            __builtin_prefetch(&lat[positions[p + kAhead]]);
            __builtin_prefetch(&lng[positions[p + kAhead]]);
        }
        const std::uint64_t row = positions[p];
        if (!filter.usable(row)) continue;
        used_lat.push_back(lat[row]);
        used_lng.push_back(lng[row]);
    }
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

// Evaluates f(positions, filter) for every group of an indexed grouping in
// parallel, the filter keeping rows that the mask allows and whose latitude and
// longitude are finite: the row selection of the coordinate measures.
template <class T, class F>
std::vector<T> map_coordinate_groups(std::span<const double> lat, std::span<const double> lng,
                                     std::span<const std::uint64_t> indices, std::span<const std::uint64_t> ends,
                                     RowMask mask, F&& f) {
    const RowFilter filter(mask, {lat, lng});
    return map_groups<T>(ends.size(), [&](std::size_t g) { return f(group_positions(indices, ends, g), filter); });
}

}  // namespace korvane
