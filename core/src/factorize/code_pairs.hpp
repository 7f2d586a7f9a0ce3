// From shard numberings to codes in order of first appearance: one (first row,
// global code) pair per category, sorted by row; a pair's position is its
// category's final code, and the final code table maps global codes to it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvane::factorize {

struct CodePair {
    std::uint64_t row;
    std::uint32_t code;  // global code, or kNullMarker for the null category
};

// Pair (representatives[s][i], offsets[s] + i) for every shard s, in shard order
// (so the pair at index g carries global code g).
std::vector<CodePair> emit_shard_code_pairs(std::span<const std::span<const std::uint64_t>> shard_representatives,
                                            std::span<const std::uint32_t> offsets);

// Sorts by row (rows are distinct), in parallel above 20,000 pairs.
void sort_code_pairs_by_row(std::vector<CodePair>& pairs);

// The null category's final code: the number of pairs whose row precedes it.
std::uint32_t null_final_code(std::span<const CodePair> sorted, std::uint64_t first_null_row);

// table[g] = position of the pair carrying global code g.
void build_final_code_table(std::span<const CodePair> sorted, std::span<std::uint32_t> table);

// Appends the null pair, sorts, and returns the final representatives, the
// final code table and the null category's final code.
struct FirstAppearanceNumbering {
    std::vector<std::uint64_t> representatives;
    std::vector<std::uint32_t> final_codes;  // indexed by global code
    std::optional<std::uint32_t> null_code;
};
FirstAppearanceNumbering number_by_first_appearance(std::vector<CodePair> pairs, std::uint64_t global_codes,
                                                    std::optional<std::uint64_t> first_null_row);

}  // namespace korvane::factorize
