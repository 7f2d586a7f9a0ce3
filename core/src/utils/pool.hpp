// The process-wide worker pool.
//
// One work-stealing arena serves every parallel computation. It is created on
// first use and sized by KORVANE_NUM_THREADS when that is a positive integer,
// else by the processors available to the process (affinity mask and cgroup
// CPU quota), never above kMaxThreads. Its workers are all started when it is
// made; those the process may not start are done without, and no thread is
// started afterwards. Kernels use the oneTBB algorithms directly; the binding
// layer runs each computation inside this arena, so the same kernel also runs
// inside a private arena of a chosen size when a caller makes one.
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

// Processors this process may run on: the affinity mask, further limited by a
// cgroup CPU quota; at least 1.
std::size_t available_processors();

// A second extension module of the process (the test hooks, which carry this
// library again) runs on the first module's pool rather than making another:
// the first hands out `pool_source()`, the second passes it to `use_pool_of`
// before its first parallel call.
struct Pool;
using PoolSource = Pool& (*)();
PoolSource pool_source();
void use_pool_of(PoolSource source);

// Size of the process-wide pool (created on first use): the calling thread
// and the workers that started.
std::size_t thread_count();

tbb::task_arena& global_arena();

// Holds a caller's place in the arena for its lifetime. The arena keeps one
// slot for callers (more only where workers failed to take theirs); a thread
// that comes when it is taken waits here until the caller inside leaves, so it
// always finds a free slot when it enters.
// (oneTBB would otherwise hand its work to the threads inside and wake it
// when done, and that handing over could leave it waiting for good.) A thread
// already inside the arena, a worker or a caller, passes straight through.
class CallerSlot {
public:
    CallerSlot();
    ~CallerSlot();
    CallerSlot(const CallerSlot&) = delete;
    CallerSlot& operator=(const CallerSlot&) = delete;

private:
    Pool* held_;  // null when the thread was inside already
};

// Runs f inside the process-wide arena and returns its result. Exceptions,
// also those thrown on worker threads, propagate to the caller.
template <class F>
decltype(auto) run(F&& f) {
    const CallerSlot slot;
    return global_arena().execute(std::forward<F>(f));
}

}  // namespace korvane::pool
