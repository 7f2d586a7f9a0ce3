#include "factorize/hashed.hpp"

namespace korvane::factorize {

std::optional<std::uint64_t> first_null_row(std::span<const ChunkLocalTable> tables) {
    std::optional<std::uint64_t> first;
    for (const auto& t : tables) {
        if (!t.null_code) continue;
        check_invariant(*t.null_code < t.representatives.size(), "null local code outside its chunk table");
        const std::uint64_t row = t.representatives[*t.null_code];
        if (!first || row < *first) first = row;
    }
    return first;
}

}  // namespace korvane::factorize
