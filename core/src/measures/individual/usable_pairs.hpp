// Values between consecutive rows of each group of an indexed grouping (a
// waiting time, a jump), taken while the listed rows are gathered: the
// gathered rows are read back from cache, not written out as a table-long
// column and read again.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "grouping/grouping.hpp"
#include "grouping/row_filter.hpp"
#include "measures/individual/per_user_values.hpp"
#include "measures/individual/row_blocks.hpp"
#include "measures/individual/row_readers.hpp"
#include "utils/row_mask.hpp"

namespace korvane {

// The values of consecutive_pair_layout(ends) when every listed row is usable
// (allowed by the mask, when there is one, with every value finite); nothing
// as soon as one is not, since the values' offsets then depend on the rows
// dropped (the caller gathers the usable rows first). `rows` reads K values
// per row (row_readers.hpp); `positions` are the grouping's indices up to its
// last end (validated ends, read again in place: a group whose range no
// longer fits its slots is InvalidInput). The positions themselves are checked
// here, in the same pass: one outside the rows is InvalidInput with the index
// validator's message, before any read there.
//
// The positions run in fixed blocks on the pool whatever the group sizes. A
// block gathers its rows, and the row before it when its first group started
// earlier, into buffers of its task, then calls
// pairs(columns, begin, end, out) for each group's run of rows [begin, end)
// of those buffers (at least two rows) with the run's end - begin - 1 slots.
// pairs must give each value from its two rows alone, so that a group cut
// into runs gets the values of one pass over it.
template <std::size_t K, class Rows, class Pairs>
std::optional<PerUserValues> consecutive_pair_values_if_every_row_used(const Rows& rows, RowMask mask,
                                                                       std::span<const std::uint64_t> positions,
                                                                       std::span<const std::uint64_t> ends,
                                                                       Pairs&& pairs) {
    PerUserValues out = consecutive_pair_layout(ends, positions.size());
    const RowFilter allowed(mask, {});
    std::atomic<bool> stopped{false};
    for_each_block(row_blocks(positions.size()), [&](std::size_t, std::size_t begin, std::size_t end) {
        if (stopped.load(std::memory_order_relaxed)) return;
        std::size_t g = static_cast<std::size_t>(std::ranges::upper_bound(ends, begin) - ends.begin());
        const std::size_t first = g < ends.size() && group_begin(ends, g) < begin ? begin - 1 : begin;
        const std::size_t count = end - first;
        const auto buffer = std::make_unique_for_overwrite<double[]>(K * count);
        for (std::size_t p = first; p < end; ++p) {
            std::array<double, K> values;
            if (!read_listed_row<K>(rows, allowed, positions, p, end, values)) {
                stopped.store(true, std::memory_order_relaxed);
                return;
            }
            for (std::size_t c = 0; c < K; ++c) buffer[c * count + (p - first)] = values[c];
        }
        std::array<std::span<const double>, K> columns;
        for (std::size_t c = 0; c < K; ++c) columns[c] = std::span<const double>(buffer.get() + c * count, count);
        for (; g < ends.size() && group_begin(ends, g) < end; ++g) {
            const RowRange group = group_range(ends, g, positions.size());
            const std::span<double> slots = out.pair_slice(g, group);
            const std::uint64_t from = std::max<std::uint64_t>(group.start, first);
            const std::uint64_t to = std::min<std::uint64_t>(group.end, end);
            if (to < from + 2) continue;
            pairs(columns, from - first, to - first, slots.subspan(from - group.start, to - from - 1));
        }
    });
    if (stopped.load()) return std::nullopt;
    return out;
}

}  // namespace korvane
