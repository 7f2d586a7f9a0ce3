// The rows of one group of a grouping, and the parallel map over groups that
// every per-user measure uses. A group's rows are a range of row positions:
// a slice of `indices` for an indexed grouping, a run of rows for a presorted one,
// so one per-group kernel serves both forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace korvane {

// Positions ends[g-1] .. ends[g] of a grouping (ends[-1] = 0).
inline std::uint64_t group_begin(std::span<const std::uint64_t> ends, std::size_t g) { return g == 0 ? 0 : ends[g - 1]; }

// Row positions of group g of an IndexedGrouping, in listed order.
inline std::span<const std::uint64_t> indexed_group_rows(std::span<const std::uint64_t> indices,
                                                         std::span<const std::uint64_t> ends, std::size_t g) {
    const std::uint64_t begin = group_begin(ends, g);
    return indices.subspan(begin, ends[g] - begin);
}

// Row positions of group g of a PresortedGrouping.
inline auto presorted_group_rows(std::span<const std::uint64_t> ends, std::size_t g) {
    return std::views::iota(group_begin(ends, g), ends[g]);
}

// An optional RowValidityMask: one byte per row, non-zero = usable; empty when absent.
struct RowMask {
    std::span<const std::uint8_t> bytes;
    bool allows(std::uint64_t row) const { return bytes.empty() || bytes[row] != 0; }
};

// Evaluates f(g) for g = 0 .. groups-1 on the pool, result g at position g, so the
// output is in group order whatever the number of threads.
template <class F>
auto map_groups(std::size_t groups, F&& f) {
    std::vector<decltype(f(std::size_t{}))> out(groups);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t g = r.begin(); g != r.end(); ++g) out[g] = f(g);
    });
    return out;
}

}  // namespace korvane
