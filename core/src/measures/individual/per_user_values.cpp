#include "measures/individual/per_user_values.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "measures/individual/groups.hpp"
#include "measures/individual/row_blocks.hpp"
#include "utils/checked.hpp"

namespace korvane {

namespace {

std::uint64_t pair_count(RowRange rows) { return rows.end > rows.start ? rows.end - rows.start - 1 : 0; }

}  // namespace

std::span<double> PerUserValues::pair_slice(std::size_t g, RowRange rows) {
    if (pair_count(rows) != ends[g] - starts[g]) ends_changed();
    return slice(g);
}

PerUserValues flatten_per_user_lists(std::vector<std::vector<double>>&& lists) {
    PerUserValues out;
    out.starts.resize(lists.size());
    out.ends.resize(lists.size());
    std::uint64_t total = 0;
    for (std::size_t g = 0; g < lists.size(); ++g) {
        out.starts[g] = total;
        total = checked_add<std::uint64_t>(total, lists[g].size());
        out.ends[g] = total;
    }
    out.values.resize(total);
    // Every group copies into its own slot, so the copies may run in parallel.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, lists.size()), [&](const auto& r) {
        for (std::size_t g = r.begin(); g != r.end(); ++g) {
            std::copy(lists[g].begin(), lists[g].end(), out.values.begin() + out.starts[g]);
            std::vector<double>().swap(lists[g]);
        }
    });
    return out;
}

PerUserValues consecutive_pair_layout(std::span<const std::uint64_t> ends, std::uint64_t rows) {
    // Many groups (a user table of millions) are laid out in blocks on the
    // pool: each block's count of pairs, the blocks' offsets in order, then
    // each block's offsets from its own.
    constexpr std::size_t kBlockGroups = std::size_t{1} << 16;
    const auto pairs = [&](std::size_t g) { return pair_count(group_range(ends, g, rows)); };
    const RowBlocks blocks{ends.size(), kBlockGroups, (ends.size() + kBlockGroups - 1) / kBlockGroups};
    std::vector<std::uint64_t> offsets(blocks.count + 1, 0);
    for_each_block(blocks, [&](std::size_t k, std::size_t first, std::size_t last) {
        std::uint64_t total = 0;
        for (std::size_t g = first; g < last; ++g) total = checked_add<std::uint64_t>(total, pairs(g));
        offsets[k + 1] = total;
    });
    for (std::size_t k = 0; k < blocks.count; ++k) {
        offsets[k + 1] = checked_add<std::uint64_t>(offsets[k + 1], offsets[k]);
    }
    // Ends in order have fewer pairs than rows: more are ends read out of
    // order, never a size to allocate.
    if (offsets[blocks.count] > rows) ends_changed();
    PerUserValues out;
    out.starts.resize(ends.size());
    out.ends.resize(ends.size());
    for_each_block(blocks, [&](std::size_t k, std::size_t first, std::size_t last) {
        std::uint64_t total = offsets[k];
        for (std::size_t g = first; g < last; ++g) {
            out.starts[g] = total;
            total = checked_add<std::uint64_t>(total, pairs(g));
            out.ends[g] = total;
        }
        // Offsets within the values only if the ends gave the block the same
        // pairs as when the values were counted.
        if (total != offsets[k + 1]) ends_changed();
    });
    out.values.resize(offsets[blocks.count]);
    return out;
}

}  // namespace korvane
