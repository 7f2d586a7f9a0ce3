#include "factorize/code_pairs.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "factorize/result.hpp"
#include "utils/errors.hpp"

namespace korvane::factorize {

std::vector<CodePair> emit_shard_code_pairs(std::span<const std::span<const std::uint64_t>> shard_representatives,
                                            std::span<const std::uint32_t> offsets) {
    check_invariant(offsets.size() == shard_representatives.size() + 1, "one offset per shard plus the total");
    std::vector<CodePair> pairs;
    pairs.reserve(std::size_t{offsets.back()} + 1);  // room for the null pair the driver may add
    pairs.resize(offsets.back());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, shard_representatives.size(), 1), [&](const auto& shards) {
        for (std::size_t s = shards.begin(); s != shards.end(); ++s) {
            const auto reps = shard_representatives[s];
            check_invariant(offsets[s] + reps.size() == offsets[s + 1], "shard offsets must match the shards");
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, reps.size()), [&](const auto& rows) {
                for (std::size_t i = rows.begin(); i != rows.end(); ++i) {
                    const std::uint32_t g = offsets[s] + static_cast<std::uint32_t>(i);
                    pairs[g] = {reps[i], g};
                }
            });
        }
    });
    return pairs;
}

void sort_code_pairs_by_row(std::vector<CodePair>& pairs) {
    const auto by_row = [](const CodePair& a, const CodePair& b) { return a.row < b.row; };
    if (pairs.size() > kParallelSortElements)
        tbb::parallel_sort(pairs.begin(), pairs.end(), by_row);
    else
        std::sort(pairs.begin(), pairs.end(), by_row);
}

std::uint32_t null_final_code(std::span<const CodePair> sorted, std::uint64_t first_null_row) {
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), first_null_row,
                                     [](const CodePair& p, std::uint64_t row) { return p.row < row; });
    const std::uint64_t code = static_cast<std::uint64_t>(at - sorted.begin());
    check_code_limit(code);
    return static_cast<std::uint32_t>(code);
}

void build_final_code_table(std::span<const CodePair> sorted, std::span<std::uint32_t> table) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sorted.size()), [&](const auto& range) {
        for (std::size_t p = range.begin(); p != range.end(); ++p) {
            const std::uint32_t c = sorted[p].code;
            if (c == kNullMarker) continue;
            check_invariant(c < table.size(), "global code outside the final code table");
            check_code_limit(p);
            table[c] = static_cast<std::uint32_t>(p);
        }
    });
}

FirstAppearanceNumbering number_by_first_appearance(std::vector<CodePair> pairs, std::uint64_t global_codes,
                                                    std::optional<std::uint64_t> first_null_row) {
    check_invariant(pairs.size() == global_codes, "one pair per global code");
    if (first_null_row) pairs.push_back({*first_null_row, kNullMarker});
    sort_code_pairs_by_row(pairs);
    FirstAppearanceNumbering out;
    if (first_null_row) out.null_code = null_final_code(pairs, *first_null_row);
    out.representatives.resize(pairs.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pairs.size(), 65536), [&](const auto& range) {
        for (std::size_t p = range.begin(); p != range.end(); ++p) out.representatives[p] = pairs[p].row;
    });
    out.final_codes.assign(global_codes, 0);
    build_final_code_table(pairs, out.final_codes);
    return out;
}

}  // namespace korvane::factorize
