// Releasing the interpreter lock around native work.
#pragma once

#include <utility>

#include <tbb/task_arena.h>

#include "frame/python.hpp"
#include "utils/pool.hpp"

namespace korvane::py {

// Lets go of the interpreter lock if this thread holds it; returns the token
// for take_back_interpreter_lock, or null when it held none.
void* give_up_interpreter_lock() noexcept;

// Takes the lock back (token from PyEval_SaveThread). A thread that the
// exiting interpreter ends here (see interpreter_exit.hpp) calls
// leave(context), when given, and is parked for good instead of unwinding:
// it may come back from the pool, holding a slot, or from a ReleasedLock
// destructor, which may not throw.
void take_back_interpreter_lock(void* token, void (*leave)(void*), void* context) noexcept;

// Releases the interpreter lock for its lifetime; re-acquires it on every exit,
// unwinding included.
class ReleasedLock {
public:
    ReleasedLock() : state_(PyEval_SaveThread()) {}
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;
    ~ReleasedLock() { take_back_interpreter_lock(state_, nullptr, nullptr); }

private:
    PyThreadState* state_;
};

// Runs f on the process-wide pool with the interpreter lock released and
// returns its result. f must not touch Python objects.
template <class F>
decltype(auto) compute_without_lock(F&& f) {
    ReleasedLock released;
    return pool::run(std::forward<F>(f));
}

// Runs f on the process-wide pool while holding the interpreter lock (for the
// bodies that keep it during their parallel passes). Waiting for the pool, the
// thread lets go of the lock (see pool::LockRelease). The calling thread,
// while it waits for f's tasks, runs only those. No pool task takes the lock
// (bodies drop imported arrays on the calling thread), so the workers that f
// waits for never wait for the caller.
template <class F>
decltype(auto) compute_with_lock(F&& f) {
    return pool::run([&]() -> decltype(auto) { return tbb::this_task_arena::isolate(f); });
}

// Runs f on the pool, keeping the interpreter lock, if the pool is free now;
// false, without running f, when another call is inside (for work the caller
// can as well do on its own thread without letting go of the lock).
template <class F>
bool compute_with_lock_if_free(F&& f) {
    return pool::run_if_free([&] { tbb::this_task_arena::isolate(f); });
}

}  // namespace korvane::py
