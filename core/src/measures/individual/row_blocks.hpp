// The per-row work of one large group, split into fixed blocks on the pool.
// Only work whose result is stored per row runs in blocks; every sum over the
// rows still runs in row order on one thread, so the result has the same bytes
// for any number of threads and any block size.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>

namespace korvane {

// Runs f(first, last) on the pool for consecutive pieces [first, last) of the
// groups of `ends` (group g ends at ends[g]), cut at about equal rows: on
// skewed tables a piece cut by group count holds the few long groups and
// hundreds of middling ones, which one thread then runs one after another.
// Each group is in exactly one piece, even for ends out of order.
template <class F>
void for_each_group_piece(std::span<const std::uint64_t> ends, F&& f) {
    constexpr std::size_t kPieces = 1024;
    const std::size_t groups = ends.size();
    if (groups == 0) return;
    const std::uint64_t rows = ends.back();
    const std::size_t pieces = std::min(groups, kPieces);
    std::vector<std::size_t> starts(pieces + 1, 0);
    for (std::size_t k = 1; k < pieces; ++k) {
        const auto mark = static_cast<std::uint64_t>((static_cast<unsigned __int128>(rows) * k) / pieces);
        const auto first = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), mark) - ends.begin());
        starts[k] = std::max(starts[k - 1], first);
    }
    starts[pieces] = groups;
    tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t k) {
        if (starts[k] < starts[k + 1]) f(starts[k], starts[k + 1]);
    });
}

inline constexpr std::size_t kStagedColumnRows = std::size_t{1} << 20;

struct RowBlocking {
    std::size_t large_group_rows;  // groups with at least this many rows are split
    std::size_t block_rows;
    // Columns with at least this many rows that a gather reads at random are
    // first copied onto huge pages (shorter ones stay within the TLB's reach).
    std::size_t staged_column_rows = kStagedColumnRows;
};

inline std::atomic<std::size_t> large_group_rows_setting{std::size_t{1} << 16};
inline std::atomic<std::size_t> block_rows_setting{std::size_t{1} << 13};
inline std::atomic<std::size_t> staged_column_rows_setting{kStagedColumnRows};

inline RowBlocking row_blocking() {
    return {large_group_rows_setting.load(std::memory_order_relaxed),
            std::max<std::size_t>(1, block_rows_setting.load(std::memory_order_relaxed)),
            staged_column_rows_setting.load(std::memory_order_relaxed)};
}

// Lowered by the tests so that small fixtures take the blocked and staged paths.
inline void set_row_blocking(RowBlocking blocking) {
    large_group_rows_setting.store(blocking.large_group_rows, std::memory_order_relaxed);
    block_rows_setting.store(blocking.block_rows, std::memory_order_relaxed);
    staged_column_rows_setting.store(blocking.staged_column_rows, std::memory_order_relaxed);
}

inline bool is_large_group(std::size_t rows) { return rows >= row_blocking().large_group_rows; }

// The blocks of [0, rows) under one reading of the settings: a single block
// below the threshold, else blocks of block_rows rows (the last may be shorter).
struct RowBlocks {
    std::size_t rows;
    std::size_t block_rows;
    std::size_t count;

    std::size_t begin(std::size_t k) const { return k * block_rows; }
    std::size_t end(std::size_t k) const { return std::min(rows, (k + 1) * block_rows); }
};

inline RowBlocks row_blocks(std::size_t rows) {
    const RowBlocking b = row_blocking();
    if (rows < b.large_group_rows) return {rows, std::max<std::size_t>(rows, 1), 1};
    return {rows, b.block_rows, (rows + b.block_rows - 1) / b.block_rows};
}

// The number of blocks of a group of `rows` rows: 1 below the threshold.
inline std::size_t row_block_count(std::size_t rows) { return row_blocks(rows).count; }

// Calls f(k, begin, end) for every block k of `blocks`: on the pool when there
// are several, on the calling thread otherwise.
template <class F>
void for_each_block(const RowBlocks& blocks, F&& f) {
    if (blocks.count == 1) {
        f(std::size_t{0}, std::size_t{0}, blocks.rows);
        return;
    }
    tbb::parallel_for(std::size_t{0}, blocks.count, [&](std::size_t k) { f(k, blocks.begin(k), blocks.end(k)); });
}

// Calls f(k, begin, end) for every block k of [0, rows): in blocks on the pool
// for a large group, once (k = 0) on the calling thread otherwise.
template <class F>
void for_each_numbered_row_block(std::size_t rows, F&& f) {
    for_each_block(row_blocks(rows), f);
}

// Calls f(begin, end) over [0, rows) as for_each_numbered_row_block does.
template <class F>
void for_each_row_block(std::size_t rows, F&& f) {
    for_each_numbered_row_block(rows, [&](std::size_t, std::size_t begin, std::size_t end) { f(begin, end); });
}

// f(begin, end) of every block, in block order.
template <class T, class F>
std::vector<T> map_row_blocks(std::size_t rows, F&& f) {
    std::vector<T> out(row_block_count(rows));
    for_each_numbered_row_block(rows, [&](std::size_t k, std::size_t begin, std::size_t end) {
        out[k] = f(begin, end);
    });
    return out;
}

// The lists of the blocks joined in block order into `out` (replaced); each
// block's list is released once copied.
template <class T>
void join_row_blocks(std::vector<std::vector<T>>& parts, std::vector<T>& out) {
    if (parts.size() == 1) {
        out = std::move(parts[0]);
        return;
    }
    std::vector<std::size_t> offsets(parts.size() + 1, 0);
    for (std::size_t k = 0; k < parts.size(); ++k) offsets[k + 1] = offsets[k] + parts[k].size();
    out.resize(offsets.back());
    tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t k) {
        std::copy(parts[k].begin(), parts[k].end(), out.begin() + static_cast<std::ptrdiff_t>(offsets[k]));
        parts[k] = {};
    });
}

}  // namespace korvane
