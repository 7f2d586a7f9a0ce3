// The process-wide worker pool.
//
// One work-stealing arena serves every parallel computation. It is created on
// first use and sized by KORVANE_NUM_THREADS when that is a positive integer,
// else by the processors available to the process (affinity mask and cgroup
// CPU quota), never above kMaxThreads and never above the threads the process
// can start. Kernels use the oneTBB algorithms directly; the binding layer runs
// each computation inside this arena, so the same kernel also runs inside a
// private arena of a chosen size when a caller makes one.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include <tbb/task_arena.h>

namespace korvane::pool {

// The largest pool, whatever KORVANE_NUM_THREADS asks for.
inline constexpr std::size_t kMaxThreads = 1024;

// A KORVANE_NUM_THREADS value: a positive decimal integer of any length,
// clamped to kMaxThreads; 0 for anything else (the pool then follows the
// available processors).
std::size_t parse_thread_setting(std::string_view text);

// How many of `wanted` threads with stacks of `stack_size` bytes (0: the
// system's default) the process can run at once: each is started and kept
// until the first failure or the last one, then all are joined.
std::size_t startable_threads(std::size_t wanted, std::size_t stack_size);

// Processors this process may run on: the affinity mask, further limited by a
// cgroup CPU quota; at least 1.
std::size_t available_processors();

// Size of the process-wide pool (created on first use).
std::size_t thread_count();

tbb::task_arena& global_arena();

// Runs f inside the process-wide arena and returns its result. Exceptions,
// also those thrown on worker threads, propagate to the caller.
template <class F>
decltype(auto) run(F&& f) {
    return global_arena().execute(std::forward<F>(f));
}

}  // namespace korvane::pool
