/*
 * Turns per-shard representative lists into final codes ordered by first appearance.
 * `emit_shard_code_pairs` lays out one (first row, global code) pair per category, shard after
 * shard, so the pair at index g carries global code g. `number_by_first_appearance` then adds the
 * null pair and visits the pairs by row. It makes each pair's position its final code and fills
 * the global-to-final table and the null code from it.
 */
#include "factorize/code_pairs.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "factorize/row_order.hpp"
#include "utils/errors.hpp"

namespace korvane::factorize {

CodePairs emit_shard_code_pairs(std::span<const std::span<const std::uint64_t>> shard_representatives,
                                std::span<const std::uint32_t> offsets) {
    check_invariant(offsets.size() == shard_representatives.size() + 1, "one offset per shard plus the total");
    CodePairs pairs;
    pairs.reserve(std::size_t{offsets.back()} + 1);  // room for the null pair the driver may add
    pairs.resize(offsets.back());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, shard_representatives.size(), 1), [&](const auto& shards) {
        for (std::size_t s = shards.begin(); s != shards.end(); ++s) {
            const auto reps = shard_representatives[s];
            check_invariant(offsets[s] + reps.size() == offsets[s + 1], "shard offsets must match the shards");
            // Each shard owns the disjoint index range [offsets[s], offsets[s+1]), so the nested
            // loops write distinct pairs without locking. For example, offsets 0, 3, 5 put shard
            // 1's second representative at index 4 with global code 4.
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

FirstAppearanceNumbering number_by_first_appearance(CodePairs pairs, std::uint64_t global_codes,
                                                    std::optional<std::uint64_t> first_null_row, std::uint64_t rows) {
    check_invariant(pairs.size() == global_codes, "one pair per global code");
    if (first_null_row) pairs.push_back({*first_null_row, kNullMarker});
    // The largest final code is the pair count minus one, so 5 pairs give codes 0 to 4 and 4 is
    // checked. The empty test keeps the subtraction from wrapping.
    if (!pairs.empty()) check_code_limit(pairs.size() - 1);
    FirstAppearanceNumbering out;
    out.representatives.resize(pairs.size());
    out.final_codes.assign(global_codes, 0);
    std::optional<std::uint32_t> null_code;
    visit_in_row_order(
        pairs, rows, true, [](const CodePair& p) { return p.row; }, [](const CodePair& p) { return p.code; },
        [&](std::uint64_t position, std::uint64_t row, std::uint32_t code) {
            out.representatives[position] = row;
            // The null pair carries the marker instead of a global code, so it has no entry in the
            // final code table; its position becomes the null code.
            if (code == kNullMarker) {
                null_code = static_cast<std::uint32_t>(position);
                return;
            }
            // Each non-null pair writes the entry of its own global code, so entries are written
            // without overlap.
            check_invariant(code < global_codes, "global code outside the final code table");
            out.final_codes[code] = static_cast<std::uint32_t>(position);
        });
    out.null_code = null_code;
    return out;
}

}  // namespace korvane::factorize
