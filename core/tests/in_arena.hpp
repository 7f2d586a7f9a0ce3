// Runs a computation in a private pool of a chosen size, as tests of thread-count
// invariance need.
#pragma once

#include <utility>

#include <tbb/task_arena.h>

template <class F>
auto in_arena(int threads, F&& f) {
    tbb::task_arena arena(threads);
    return arena.execute(std::forward<F>(f));
}
