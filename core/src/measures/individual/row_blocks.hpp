// The per-row work of one large group, split into fixed blocks on the pool.
// Only work whose result is stored per row runs in blocks; every sum over the
// rows still runs in row order on one thread, so the result has the same bytes
// for any number of threads and any block size.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

#include <tbb/parallel_for.h>

namespace korvane {

struct RowBlocking {
    std::size_t large_group_rows;  // groups with at least this many rows are split
    std::size_t block_rows;
};

inline std::atomic<std::size_t> large_group_rows_setting{std::size_t{1} << 16};
inline std::atomic<std::size_t> block_rows_setting{std::size_t{1} << 13};

inline RowBlocking row_blocking() {
    return {large_group_rows_setting.load(std::memory_order_relaxed),
            std::max<std::size_t>(1, block_rows_setting.load(std::memory_order_relaxed))};
}

// Lowered by the tests so that small fixtures take the blocked path.
inline void set_row_blocking(RowBlocking blocking) {
    large_group_rows_setting.store(blocking.large_group_rows, std::memory_order_relaxed);
    block_rows_setting.store(blocking.block_rows, std::memory_order_relaxed);
}

inline bool is_large_group(std::size_t rows) { return rows >= row_blocking().large_group_rows; }

// Calls f(begin, end) over [0, rows): in blocks on the pool for a large group,
// once on the calling thread otherwise.
template <class F>
void for_each_row_block(std::size_t rows, F&& f) {
    const RowBlocking b = row_blocking();
    if (rows < b.large_group_rows) {
        f(std::size_t{0}, rows);
        return;
    }
    const std::size_t blocks = (rows + b.block_rows - 1) / b.block_rows;
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t k) {
        f(k * b.block_rows, std::min(rows, (k + 1) * b.block_rows));
    });
}

}  // namespace korvane
