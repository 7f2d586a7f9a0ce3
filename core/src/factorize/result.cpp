/*
 * Shared factorization helpers: the code limit, registering a category by its first row, the pool
 * size and the bitmap bounds check.
 */
#include "factorize/result.hpp"

#include <algorithm>

#include <tbb/task_arena.h>

#include "utils/errors.hpp"

namespace korvane::factorize {

void check_code_limit(std::uint64_t code) {
    if (code > kMaxCode) panic("factorization codes must fit in u32 (column cardinality exceeded u32::MAX - 1)");
}

void column_changed() { input_changed("a column being factorized"); }

std::uint32_t push_new_code(std::vector<std::uint64_t>& representatives, std::uint64_t row) {
    // The new code is the count of categories so far. It is checked before the push, so a code
    // above kMaxCode is never stored.
    const std::uint64_t code = representatives.size();
    check_code_limit(code);
    representatives.push_back(row);
    return static_cast<std::uint32_t>(code);
}

std::size_t current_thread_count() {
    return static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
}

void Validity::check_covers(std::uint64_t rows) const {
    check_invariant(rows <= length, "validity bitmap shorter than the column");
}

}  // namespace korvane::factorize
