#include "grouping/column_checks.hpp"

#include <algorithm>
#include <atomic>
#include <bit>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace korvane {

namespace {

constexpr std::size_t kFiniteChunk = 8192;
constexpr std::size_t kSequentialSortedMax = 0x7FFF;
constexpr std::size_t kSortedChunkMin = 8192;

// Runs pass(i) for i in [0, count) in parallel until one fails; tasks that have
// not started when a failure is seen are skipped. The flag only saves work.
template <class Pass>
bool all_pass(std::size_t count, Pass pass) {
    std::atomic<bool> failed{false};
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
        if (failed.load(std::memory_order_relaxed)) return;
        if (!pass(i)) failed.store(true, std::memory_order_relaxed);
    });
    return !failed.load();
}

bool is_finite_bits(double v) {
    return (std::bit_cast<std::uint64_t>(v) & 0x7FFFFFFFFFFFFFFFull) <= 0x7FEFFFFFFFFFFFFFull;
}

// No decrease among positions [begin, end), each compared with its predecessor.
bool no_decrease(std::span<const std::int64_t> t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
        if (t[i] < t[i - 1]) return false;
    return true;
}

}  // namespace

bool all_finite(std::span<const double> values) {
    const std::size_t chunks = (values.size() + kFiniteChunk - 1) / kFiniteChunk;
    return all_pass(chunks, [&](std::size_t c) {
        const std::size_t end = std::min(values.size(), (c + 1) * kFiniteChunk);
        bool finite = true;
        // No early exit inside a chunk: the loop stays branch-free and vectorises.
        for (std::size_t i = c * kFiniteChunk; i < end; ++i) finite &= is_finite_bits(values[i]);
        return finite;
    });
}

bool timestamps_non_decreasing(std::span<const std::int64_t> timestamps) {
    const std::size_t n = timestamps.size();
    if (n < 2) return true;
    if (n <= kSequentialSortedMax) return no_decrease(timestamps, 1, n);
    const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    const std::size_t c = std::max(kSortedChunkMin, n / (16 * threads));
    const std::size_t chunks = (n + c - 1) / c;
    // Every position is compared with the one before it, also at a chunk's first
    // position, so pairs across chunk borders are checked too.
    return all_pass(chunks, [&](std::size_t j) {
        return no_decrease(timestamps, std::max<std::size_t>(j * c, 1), std::min((j + 1) * c, n));
    });
}

bool timestamps_non_decreasing_within_ends(std::span<const std::int64_t> timestamps,
                                           std::span<const std::uint64_t> ends) {
    const std::uint64_t n = timestamps.size();
    if (!ends.empty() && ends.back() > n) return false;
    return all_pass(ends.size(), [&](std::size_t g) {
        const std::uint64_t start = g == 0 ? 0 : ends[g - 1];
        const std::uint64_t end = ends[g];
        if (end <= start || end - start < 2) return true;
        // Only the last end was compared with n; a decreasing `ends` can still
        // put an earlier run past the column, which must fail, not be read.
        if (end > n) return false;
        return no_decrease(timestamps, start + 1, end);
    });
}

}  // namespace korvane
