#include "measures/individual/usable_groups.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "grouping/grouping.hpp"
#include "grouping/row_filter.hpp"
#include "measures/individual/row_blocks.hpp"
#include "measures/individual/row_readers.hpp"
#include "utils/memory_budget.hpp"

namespace korvane {

namespace {

// The kept rows of every block of positions: the count, and a flag per
// position only for a block that drops a row.
struct BlockKeeps {
    std::vector<std::uint64_t> offsets;  // kept rows before block k; the last entry is the total
    std::vector<std::vector<std::uint8_t>> flags;
};

// Writes the listed rows' values at their positions into `out` and counts the
// usable rows per block: the mask must allow the row (`allowed` tests the mask
// alone) and every value must be finite.
template <std::size_t K, class Rows>
BlockKeeps gather_blocks(const Rows& rows, const RowFilter& allowed, std::span<const std::uint64_t> positions,
                         const RowBlocks& blocks, std::array<UninitHugeVector<double>, K>& out) {
    BlockKeeps keeps{std::vector<std::uint64_t>(blocks.count + 1, 0),
                     std::vector<std::vector<std::uint8_t>>(blocks.count)};
    for_each_block(blocks, [&](std::size_t k, std::size_t begin, std::size_t end) {
        std::vector<std::uint8_t>& flags = keeps.flags[k];
        std::uint64_t kept = 0;
        for (std::size_t p = begin; p < end; ++p) {
            std::array<double, K> values;
            const bool keep = read_listed_row<K>(rows, allowed, positions, p, end, values);
            for (std::size_t c = 0; c < K; ++c) out[c][p] = values[c];
            if (!keep && flags.empty()) flags.assign(end - begin, 1);
            if (!flags.empty()) flags[p - begin] = keep;
            kept += keep;
        }
        keeps.offsets[k + 1] = kept;
    });
    for (std::size_t k = 0; k < blocks.count; ++k) keeps.offsets[k + 1] += keeps.offsets[k];
    return keeps;
}

// The usable rows of the groups `ends` over `positions` in presorted order.
template <std::size_t K, class Rows>
UsableGroups<K> gather_groups(const Rows& rows, const RowFilter& allowed, std::span<const std::uint64_t> positions,
                              std::span<const std::uint64_t> ends, MemoryBudget& budget) {
    const std::uint64_t listed = positions.size();
    budget.charge(listed, K * sizeof(double), "rows");
    UsableGroups<K> out;
    out.listed_ends = ends;
    for (auto& c : out.columns) c.resize(listed);
    const RowBlocks blocks = row_blocks(listed);
    const BlockKeeps keeps = gather_blocks<K>(rows, allowed, positions, blocks, out.columns);
    const std::uint64_t total = keeps.offsets.back();
    if (total == listed) return out;

    budget.charge(total, K * sizeof(double), "rows");
    std::array<UninitHugeVector<double>, K> kept_columns;
    for (auto& c : kept_columns) c.resize(total);
    out.kept_ends.resize(ends.size());
    for_each_block(blocks, [&](std::size_t k, std::size_t begin, std::size_t end) {
        const std::span<const std::uint8_t> keep = keeps.flags[k];
        for (std::size_t c = 0; c < K; ++c) {
            const double* from = out.columns[c].data();
            double* to = kept_columns[c].data() + keeps.offsets[k];
            if (keep.empty()) {
                std::copy(from + begin, from + end, to);
            } else {
                for (std::size_t p = begin; p < end; ++p) {
                    if (keep[p - begin]) *to++ = from[p];
                }
            }
        }
        // The groups ending in this block (the last block also takes the ends
        // at the very end): the kept rows before the block, plus those of the
        // block before the end. Each end is read once and bounded by the
        // block: ends changed since their validation may leave kept_ends out
        // of order (the kernels reading them check each range again), but
        // never count past the block.
        const auto first = static_cast<std::size_t>(std::ranges::lower_bound(ends, begin) - ends.begin());
        const auto last = k + 1 == blocks.count
                              ? ends.size()
                              : static_cast<std::size_t>(std::ranges::lower_bound(ends, end) - ends.begin());
        std::uint64_t kept = keeps.offsets[k];
        std::size_t p = begin;
        for (std::size_t e = first; e < last; ++e) {
            for (const std::uint64_t stop = std::min<std::uint64_t>(ends[e], end); p < stop; ++p) {
                kept += keep.empty() ? 1 : keep[p - begin];
            }
            out.kept_ends[e] = kept;
        }
    });
    out.columns = std::move(kept_columns);
    out.dropped = true;
    return out;
}

}  // namespace

template <std::size_t K, class Rows>
UsableGroups<K> gather_usable_rows(const Rows& rows, RowMask mask, std::span<const std::uint64_t> positions,
                                   std::span<const std::uint64_t> ends, MemoryBudget& budget) {
    return gather_groups<K>(rows, RowFilter(mask, {}), positions, ends, budget);
}

template <std::size_t K>
UsableGroups<K> gather_usable_groups(const std::array<std::span<const double>, K>& columns, RowMask mask,
                                     std::span<const std::uint64_t> indices, std::span<const std::uint64_t> ends) {
    const std::span<const std::uint64_t> positions = listed_positions(indices, ends);
    MemoryBudget budget;
    return with_row_reader<K>(columns, positions, budget, [&](const auto& rows) {
        return gather_usable_rows<K>(rows, mask, positions, ends, budget);
    });
}

template <std::size_t K>
void for_each_usable_group(const std::array<std::span<const double>, K>& columns, RowMask mask,
                           std::span<const std::uint64_t> indices, std::span<const std::uint64_t> ends,
                           UsableGroupVisitor<K> visit, ListedGroupVisitor<K> visit_listed) {
    const std::span<const std::uint64_t> positions = listed_positions(indices, ends);
    const RowFilter allowed(mask, {});
    MemoryBudget budget;
    with_row_reader<K>(columns, positions, budget, [&](const auto& rows) {
        // Small groups: runs of consecutive groups on the pool, each group's
        // usable rows gathered into buffers of the task; the reads ahead run
        // on across the groups of a run.
        for_each_group_piece(ends, [&](std::size_t first, std::size_t last) {
            std::array<std::vector<double>, K> buffers;
            const std::uint64_t stop = std::min<std::uint64_t>(ends[last - 1], positions.size());
            for (std::size_t g = first; g != last; ++g) {
                const RowRange listed = group_range(ends, g, positions.size());
                if (is_large_group(listed.end - listed.start)) continue;
                for (auto& b : buffers) b.clear();
                for (std::uint64_t p = listed.start; p < listed.end; ++p) {
                    std::array<double, K> values;
                    if (!read_listed_row<K>(rows, allowed, positions, p, stop, values)) continue;
                    for (std::size_t c = 0; c < K; ++c) buffers[c].push_back(values[c]);
                }
                std::array<std::span<const double>, K> used;
                for (std::size_t c = 0; c < K; ++c) used[c] = buffers[c];
                visit(g, used);
            }
        });
        // Large groups side by side on the pool, each gathered in blocks on the
        // pool, so that the serial parts of their kernels overlap.
        std::vector<std::size_t> large;
        for (std::size_t g = 0; g < ends.size(); ++g) {
            const RowRange listed = group_range(ends, g, positions.size());
            if (is_large_group(listed.end - listed.start)) large.push_back(g);
        }
        tbb::parallel_for(std::size_t{0}, large.size(), [&](std::size_t i) {
            const std::size_t g = large[i];
            const RowRange listed = group_range(ends, g, positions.size());
            if (!is_large_group(listed.end - listed.start)) ends_changed();  // its kernel takes large groups only
            const std::span<const std::uint64_t> group = positions.subspan(listed.start, listed.end - listed.start);
            if (visit_listed) {
                try {
                    visit_listed(g, ListedRows<K>(rows, allowed, group));
                    return;
                } catch (const typename ListedRows<K>::Dropped&) {
                }
            }
            const std::uint64_t length = group.size();
            const UsableGroups<K> one = gather_groups<K>(rows, allowed, group, std::span(&length, 1), budget);
            std::array<std::span<const double>, K> used;
            for (std::size_t c = 0; c < K; ++c) used[c] = one.column(c);
            visit(g, used);
        });
    });
}

template UsableGroups<2> gather_usable_groups<2>(const std::array<std::span<const double>, 2>&, RowMask,
                                                 std::span<const std::uint64_t>, std::span<const std::uint64_t>);
template UsableGroups<2> gather_usable_rows<2, ColumnRows<2>>(const ColumnRows<2>&, RowMask,
                                                              std::span<const std::uint64_t>,
                                                              std::span<const std::uint64_t>, MemoryBudget&);
template UsableGroups<2> gather_usable_rows<2, StagedRows<2>>(const StagedRows<2>&, RowMask,
                                                              std::span<const std::uint64_t>,
                                                              std::span<const std::uint64_t>, MemoryBudget&);
template UsableGroups<1> gather_usable_rows<1, MillisecondRows>(const MillisecondRows&, RowMask,
                                                                std::span<const std::uint64_t>,
                                                                std::span<const std::uint64_t>, MemoryBudget&);
template void for_each_usable_group<2>(const std::array<std::span<const double>, 2>&, RowMask,
                                       std::span<const std::uint64_t>, std::span<const std::uint64_t>,
                                       UsableGroupVisitor<2>, ListedGroupVisitor<2>);

}  // namespace korvane
