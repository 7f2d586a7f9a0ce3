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
//
// A thread that has to wait for the pool first gives up the lock its caller
// holds (the interpreter lock, see LockRelease), so that waiting never stops
// the threads that do not use the pool. A fork waits until no call is inside,
// and the child makes workers of its own on its first call.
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

// How a thread that must wait for the pool lets go of a lock its caller holds
// meanwhile (the interpreter lock, which the Python layer installs), so that a
// thread holding that lock never waits for one that waits for it.
struct LockRelease {
    // Lets go of the lock if this thread holds it; returns what take_back
    // needs, or null when it held none.
    void* (*give_up)() = nullptr;
    // Takes the lock back (token not null). Where the thread may not go on
    // (the interpreter ends it), calls leave(context) first and never returns.
    void (*take_back)(void* token, void (*leave)(void*), void* context) = nullptr;
};
void set_lock_release(LockRelease release);

// Called by the calling thread just before it forks, where it holds no lock
// but its caller's (the interpreter's own fork hook, which runs before the
// interpreter takes its locks for the fork): waits until no call is inside,
// without the caller's lock, and keeps calls out until the fork is done. A
// fork whose thread did not call it waits the same way inside fork().
void hold_for_fork();

// Size of the process-wide pool (created on first use): the calling thread
// and the workers that started.
std::size_t thread_count();

// Threads waiting for a caller's slot right now.
std::size_t waiting_callers();

tbb::task_arena& global_arena();

// Holds a caller's place in the arena for its lifetime. The arena keeps one
// slot for callers (more only where workers failed to take theirs); a thread
// that comes when it is taken waits here, without the caller's lock, until
// the caller inside leaves, so it always finds a free slot when it enters.
// (oneTBB would otherwise hand its work to the threads inside and wake it
// when done, and that handing over could leave it waiting for good.) A thread
// already inside the arena, a worker or a caller, passes straight through.
class CallerSlot {
public:
    enum class Wait { until_free, never };
    explicit CallerSlot(Wait wait = Wait::until_free);
    ~CallerSlot();
    CallerSlot(const CallerSlot&) = delete;
    CallerSlot& operator=(const CallerSlot&) = delete;

    // False only for Wait::never when the slot was taken.
    bool entered() const { return entered_; }

private:
    Pool* held_ = nullptr;  // null when the thread was inside already
    bool entered_ = false;
};

// Runs f inside the process-wide arena and returns its result. Exceptions,
// also those thrown on worker threads, propagate to the caller.
template <class F>
decltype(auto) run(F&& f) {
    const CallerSlot slot;
    return global_arena().execute(std::forward<F>(f));
}

// Runs f inside the arena if a caller's slot is free now (making the pool on
// first use); false, without running f, if the caller would have to wait.
template <class F>
bool run_if_free(F&& f) {
    const CallerSlot slot(CallerSlot::Wait::never);
    if (!slot.entered()) return false;
    global_arena().execute(std::forward<F>(f));
    return true;
}

}  // namespace korvane::pool
