// Releasing the interpreter lock around native work.
#pragma once

#include <utility>

#include <tbb/task_arena.h>

#include "frame/python.hpp"
#include "utils/pool.hpp"

namespace korvane::py {

// Releases the interpreter lock for its lifetime; re-acquires it on every exit,
// unwinding included.
class ReleasedLock {
public:
    ReleasedLock() : state_(PyEval_SaveThread()) {}
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;
    ~ReleasedLock() { PyEval_RestoreThread(state_); }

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
// bodies that keep it during their parallel passes, and for large argument
// copies). The calling thread, while it waits for f's tasks, runs only those:
// without the isolation it could take up a long task of a call made from
// another Python thread and hold the lock for its whole length. No pool task
// takes the lock (bodies drop imported arrays on the calling thread), so the
// workers that f waits for never wait for the caller.
template <class F>
decltype(auto) compute_with_lock(F&& f) {
    return pool::run([&]() -> decltype(auto) { return tbb::this_task_arena::isolate(f); });
}

}  // namespace korvane::py
