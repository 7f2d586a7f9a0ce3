// The result of a column factorization and the rules every path shares: the
// code limit, the registration of a new category, the pool size that decides
// between sequential and parallel work, and the validity bitmap view.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "utils/uninitialized.hpp"

namespace korvane::factorize {

// One code per row; resize leaves them unwritten, since every path writes each
// row's code exactly once.
using CodeVector = UninitVector<std::uint32_t>;

// codes[r] is the category of row r, dense from 0; representatives[c] is the
// first row holding code c.
struct FactorizationResult {
    CodeVector codes;
    std::vector<std::uint64_t> representatives;
};

// 0xFFFFFFFF marks the null category inside the pipeline, so it is never a code.
inline constexpr std::uint32_t kNullMarker = 0xFFFFFFFFu;
inline constexpr std::uint64_t kMaxCode = 0xFFFFFFFEu;

// Paths go parallel from this many rows (and at least two pool threads).
inline constexpr std::uint64_t kParallelRows = 100'000;
// Sorts of pairs, slots or distinct values go parallel above this many elements.
inline constexpr std::size_t kParallelSortElements = 20'000;

// Panics with the code-limit message unless `code` may still be handed out.
void check_code_limit(std::uint64_t code);

// A pass read the column differently from an earlier one (an Arrow column
// rewritten while the call ran): InvalidInput, never a code out of range.
[[noreturn]] void column_changed();

// Registers a new category whose first row is `row` and returns its code.
std::uint32_t push_new_code(std::vector<std::uint64_t>& representatives, std::uint64_t row);

// Threads of the pool the caller runs in (the process-wide arena for the
// binding layer, a private arena in tests); at least 1.
std::size_t current_thread_count();

// An Arrow validity bitmap seen from the column's first row: row r is valid
// when bit (offset + r) is set, least significant bit first.
struct Validity {
    const std::uint8_t* bits = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // rows covered, counted from `offset`

    explicit operator bool() const { return bits != nullptr; }
    bool valid(std::uint64_t row) const {
        const std::uint64_t b = offset + row;
        return (bits[b >> 3] >> (b & 7)) & 1u;
    }
    // Panics unless rows [0, rows) lie inside the bitmap.
    void check_covers(std::uint64_t rows) const;
};

}  // namespace korvane::factorize
