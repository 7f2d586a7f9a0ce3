// The sum in row order of per-row values of one large group, with the values
// computed in blocks on the pool while the calling thread adds up the blocks
// already done: the serial sum overlaps the parallel work instead of following
// it. The additions run in row order on one thread, so the sum has the same
// bytes for any number of threads and any block size.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "measures/individual/row_blocks.hpp"
#include "utils/huge_pages.hpp"

namespace korvane {

// acc + value(0) + value(1) + ... + value(n - 1), added in that order; value(i)
// is computed once per row, on any thread.
template <class Value>
double sum_values_in_row_order(std::size_t n, double acc, Value&& value) {
    const RowBlocking b = row_blocking();
    if (n < b.large_group_rows) {
        for (std::size_t i = 0; i < n; ++i) acc += value(i);
        return acc;
    }
    const std::size_t block = b.block_rows;
    const std::size_t blocks = (n + block - 1) / block;
    UninitHugeVector<double> values(n);
    // A block is free, taken by the thread computing it, or done. Workers take
    // free blocks in ascending order; the summing thread takes the next block
    // itself when it is still free, so it never waits for work nobody does.
    enum : std::uint8_t { kFree, kTaken, kDone };
    const auto state = std::make_unique<std::atomic<std::uint8_t>[]>(blocks);
    for (std::size_t k = 0; k < blocks; ++k) state[k].store(kFree, std::memory_order_relaxed);
    const auto compute = [&](std::size_t k) {
        std::uint8_t expected = kFree;
        if (!state[k].compare_exchange_strong(expected, kTaken, std::memory_order_acq_rel)) return;
        for (std::size_t i = k * block, end = std::min(n, (k + 1) * block); i < end; ++i) values[i] = value(i);
        state[k].store(kDone, std::memory_order_release);
    };
    std::atomic<std::size_t> next{0};
    tbb::task_group workers;
    const int helpers = std::max(0, tbb::this_task_arena::max_concurrency() - 1);
    for (int w = 0; w < helpers; ++w) {
        workers.run([&] {
            for (std::size_t k = next.fetch_add(1, std::memory_order_relaxed); k < blocks;
                 k = next.fetch_add(1, std::memory_order_relaxed)) {
                compute(k);
            }
        });
    }
    for (std::size_t k = 0; k < blocks; ++k) {
        compute(k);
        while (state[k].load(std::memory_order_acquire) != kDone) std::this_thread::yield();  // another thread computes it
        for (std::size_t i = k * block, end = std::min(n, (k + 1) * block); i < end; ++i) acc += values[i];
    }
    workers.wait();
    return acc;
}

}  // namespace korvane
