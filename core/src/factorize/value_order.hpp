// Value-order renumbering: categories ordered by the key of their first row,
// the null category last; representatives reordered and every code relabelled.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <tbb/parallel_sort.h>

#include "factorize/key_column.hpp"
#include "factorize/result.hpp"
#include "utils/errors.hpp"

namespace korvane::factorize {

// codes[r] = table[codes[r]], in parallel from 100,000 rows on a pool of two or
// more threads.
void relabel_codes(std::span<std::uint32_t> codes, std::span<const std::uint32_t> table);

// Renumbers `result` (first-appearance codes of `column`) in value order.
template <bool Nullable, KeyColumn C>
void sort_uniques_and_remap(FactorizationResult& result, const C& column) {
    auto& reps = result.representatives;
    const std::size_t k = reps.size();
    if (k == 0) return;
    using Entry = std::pair<typename C::SortKey, std::uint32_t>;  // (key, old code)
    std::vector<Entry> entries;
    entries.reserve(k);
    std::optional<std::uint32_t> null_category;
    for (std::size_t c = 0; c < k; ++c) {
        const std::uint64_t row = reps[c];
        check_invariant(row < column.size(), "representative row outside the column");
        if constexpr (Nullable) {
            if (column.is_null(row)) {
                null_category = static_cast<std::uint32_t>(c);
                continue;
            }
        }
        entries.emplace_back(column.sort_key(row), static_cast<std::uint32_t>(c));
    }
    // Keys of distinct categories differ, so the order needs no tie-break.
    const auto by_key = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    if (entries.size() > kParallelSortElements)
        tbb::parallel_sort(entries.begin(), entries.end(), by_key);
    else
        std::sort(entries.begin(), entries.end(), by_key);

    std::vector<std::uint32_t> table(k, 0);
    std::vector<std::uint64_t> ordered;
    ordered.reserve(k);
    for (std::size_t p = 0; p < entries.size(); ++p) {
        check_code_limit(p);
        table[entries[p].second] = static_cast<std::uint32_t>(p);
        ordered.push_back(reps[entries[p].second]);
    }
    if (null_category) {
        check_code_limit(entries.size());
        table[*null_category] = static_cast<std::uint32_t>(entries.size());
        ordered.push_back(reps[*null_category]);
    }
    check_invariant(ordered.size() == k, "one null category at most");
    relabel_codes(result.codes, table);
    reps = std::move(ordered);
}

}  // namespace korvane::factorize
