// From shard numberings to codes in order of first appearance: one (first row,
// global code) pair per category, sorted by row; a pair's position is its
// category's final code, and the final code table maps global codes to it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "factorize/result.hpp"

namespace korvane::factorize {

struct CodePair {
    std::uint64_t row;
    std::uint32_t code;  // global code, or kNullMarker for the null category
};

using CodePairs = UninitVector<CodePair>;

// Pair (representatives[s][i], offsets[s] + i) for every shard s, in shard order
// (so the pair at index g carries global code g).
CodePairs emit_shard_code_pairs(std::span<const std::span<const std::uint64_t>> shard_representatives,
                                std::span<const std::uint32_t> offsets);

// Adds the null pair and orders the pairs by row: the position of a pair is its
// category's final code. Returns the final representatives, the final code
// table (final code of each global code) and the null category's final code.
struct FirstAppearanceNumbering {
    std::vector<std::uint64_t> representatives;
    std::vector<std::uint32_t> final_codes;  // indexed by global code
    std::optional<std::uint32_t> null_code;
};
FirstAppearanceNumbering number_by_first_appearance(CodePairs pairs, std::uint64_t global_codes,
                                                    std::optional<std::uint64_t> first_null_row, std::uint64_t rows);

}  // namespace korvane::factorize
