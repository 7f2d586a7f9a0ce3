// The sum in row order of per-row values of one large group, with the values
// computed in blocks on the pool while the calling thread adds up the blocks
// already done: the serial sum overlaps the parallel work instead of following
// it. The additions run in row order on one thread, so the sum has the same
// bytes for any number of threads and any block size.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "measures/individual/row_blocks.hpp"

namespace korvane {

// acc + v(0) + v(1) + ... + v(n - 1), added in that order, where
// fill(begin, end, out) writes v(begin) .. v(end - 1) into out (end - begin
// values); each row's value is computed once, on any thread. Filling by blocks
// lets a value share work with its neighbours (a step's cosines, say).
template <class Fill>
double sum_values_in_row_order(std::size_t n, double acc, Fill&& fill) {
    const RowBlocking b = row_blocking();
    if (n < b.large_group_rows) {
        constexpr std::size_t kChunk = 256;
        std::array<double, kChunk> chunk;
        for (std::size_t begin = 0; begin < n; begin += kChunk) {
            const std::size_t end = std::min(n, begin + kChunk);
            fill(begin, end, std::span<double>(chunk.data(), end - begin));
            for (std::size_t i = 0; i < end - begin; ++i) acc += chunk[i];
        }
        return acc;
    }
    const std::size_t block = b.block_rows;
    const std::size_t blocks = (n + block - 1) / block;
    const int threads = std::max(1, tbb::this_task_arena::max_concurrency());
    // Values wait in a ring of slots (block k in slot k % slots) rather than in
    // an array of n: a fresh array faults in (and the kernel zeroes) a page
    // per 512 values on every call, which cost the workers as much as a libm
    // call per row. Block k is written only once block k - slots is added up.
    const std::size_t slots = std::min(blocks, std::max<std::size_t>(64, 8 * static_cast<std::size_t>(threads)));
    std::vector<double> ring(slots * block);
    // A block is free, taken by the thread computing it, or done. Workers take
    // free blocks in ascending order; the summing thread takes the next block
    // itself when it is still free, so it never waits for work nobody does.
    enum : std::uint8_t { kFree, kTaken, kDone };
    const auto state = std::make_unique<std::atomic<std::uint8_t>[]>(blocks);
    for (std::size_t k = 0; k < blocks; ++k) state[k].store(kFree, std::memory_order_relaxed);
    std::atomic<std::size_t> summed{0};  // blocks added up so far
    // A block whose values could not be computed ends the sum: its exception is
    // rethrown once every task has stopped, and no thread waits for a slot or
    // a block that will never come.
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    const auto slot = [&](std::size_t k) { return ring.data() + (k % slots) * block; };
    const auto compute = [&](std::size_t k) {
        std::uint8_t expected = kFree;
        if (!state[k].compare_exchange_strong(expected, kTaken, std::memory_order_acq_rel)) return;
        while (!failed.load(std::memory_order_acquire) && summed.load(std::memory_order_acquire) + slots <= k) {
            std::this_thread::yield();  // slot still in use
        }
        if (!failed.load(std::memory_order_acquire)) {
            const std::size_t begin = k * block, end = std::min(n, (k + 1) * block);
            try {
                fill(begin, end, std::span<double>(slot(k), end - begin));
            } catch (...) {
                if (!failed.exchange(true, std::memory_order_acq_rel)) failure = std::current_exception();
            }
        }
        state[k].store(kDone, std::memory_order_release);
    };
    std::atomic<std::size_t> next{0};
    tbb::task_group workers;
    for (int w = 1; w < threads; ++w) {
        workers.run([&] {
            for (std::size_t k = next.fetch_add(1, std::memory_order_relaxed); k < blocks;
                 k = next.fetch_add(1, std::memory_order_relaxed)) {
                compute(k);
            }
        });
    }
    // While the next block to add is being computed elsewhere, the summing
    // thread computes a later free block whose slot is already free (so it
    // never waits on itself) instead of idling.
    const auto compute_ahead = [&](std::size_t k) {
        std::size_t j = next.load(std::memory_order_relaxed);
        while (j < std::min(blocks, k + slots)) {
            if (next.compare_exchange_weak(j, j + 1, std::memory_order_relaxed)) {
                compute(j);
                return true;
            }
        }
        return false;
    };
    for (std::size_t k = 0; k < blocks; ++k) {
        compute(k);
        while (state[k].load(std::memory_order_acquire) != kDone) {
            if (!compute_ahead(k)) std::this_thread::yield();  // another thread computes it
        }
        if (failed.load(std::memory_order_acquire)) break;
        const double* values = slot(k);
        for (std::size_t i = 0, count = std::min(n, (k + 1) * block) - k * block; i < count; ++i) acc += values[i];
        summed.store(k + 1, std::memory_order_release);
    }
    workers.wait();
    if (failure) std::rethrow_exception(failure);
    return acc;
}

}  // namespace korvane
