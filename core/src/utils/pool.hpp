// The process-wide worker pool.
//
// One work-stealing arena serves every parallel computation. It is created on
// first use and sized by KORVANE_NUM_THREADS when that is a positive integer,
// else by the processors available to the process (affinity mask and cgroup
// CPU quota). Kernels use the oneTBB algorithms directly; the binding layer runs
// each computation inside this arena, so the same kernel also runs inside a
// private arena of a chosen size when a caller makes one.
#pragma once

#include <cstddef>
#include <utility>

#include <tbb/task_arena.h>

namespace korvane::pool {

// Processors this process may run on: the affinity mask, further limited by a
// cgroup CPU quota; at least 1.
std::size_t available_processors();

// Size of the process-wide pool (creates nothing).
std::size_t thread_count();

tbb::task_arena& global_arena();

// Runs f inside the process-wide arena and returns its result. Exceptions,
// also those thrown on worker threads, propagate to the caller.
template <class F>
decltype(auto) run(F&& f) {
    return global_arena().execute(std::forward<F>(f));
}

}  // namespace korvane::pool
