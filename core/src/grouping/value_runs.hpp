// A sequential walk over the maximal runs of equal adjacent values of a column,
// for kernels that treat each run (a user's rows, say) on one thread.
#pragma once

#include <cstddef>
#include <span>

namespace korvane {

// Calls run(start, end) for each maximal run [start, end) of equal adjacent
// values, in row order; a value that comes back after another one starts a new
// run.
template <class T, class Run>
void for_each_value_run(std::span<const T> values, Run&& run) {
    const std::size_t n = values.size();
    std::size_t start = 0;
    while (start < n) {
        const T value = values[start];
        std::size_t end = start + 1;
        while (end < n && values[end] == value) ++end;
        run(start, end);
        start = end;
    }
}

}  // namespace korvane
