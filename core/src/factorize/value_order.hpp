// Value-order renumbering: categories ordered by the key of their first row,
// the null category last; representatives reordered and every code relabelled.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "factorize/key_column.hpp"
#include "factorize/result.hpp"
#include "utils/errors.hpp"
#include "utils/guarded_sort.hpp"

namespace korvane::factorize {

// codes[r] = table[codes[r]], in parallel from 100,000 rows on a pool of two or
// more threads.
void relabel_codes(std::span<std::uint32_t> codes, std::span<const std::uint32_t> table);

// Renumbers `result` (first-appearance codes of `column`) in value order;
// `null_code` is the null category's code, as the coding pass found it (the
// column's bitmap is not read again).
template <KeyColumn C>
void sort_uniques_and_remap(FactorizationResult& result, const C& column, std::optional<std::uint32_t> null_code) {
    auto& reps = result.representatives;
    const std::size_t k = reps.size();
    if (k == 0) return;
    check_invariant(!null_code || *null_code < k, "null code outside the categories");
    using Entry = std::pair<typename C::SortKey, std::uint32_t>;  // (key, old code)
    std::vector<Entry> entries;
    entries.reserve(k);
    for (std::size_t c = 0; c < k; ++c) {
        if (c == null_code) continue;
        const std::uint64_t row = reps[c];
        check_invariant(row < column.size(), "representative row outside the column");
        entries.emplace_back(column.sort_key(row), static_cast<std::uint32_t>(c));
    }
    // Keys of distinct categories differ, so the order needs no tie-break. Byte
    // keys are compared where they lie in the caller's buffers, which may change
    // between two comparisons: the sort stays in its range all the same.
    const auto by_key = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    guarded_sort(entries.begin(), entries.end(), by_key, entries.size() > kParallelSortElements);

    std::vector<std::uint32_t> table(k, 0);
    std::vector<std::uint64_t> ordered;
    ordered.reserve(k);
    for (std::size_t p = 0; p < entries.size(); ++p) {
        check_code_limit(p);
        table[entries[p].second] = static_cast<std::uint32_t>(p);
        ordered.push_back(reps[entries[p].second]);
    }
    if (null_code) {
        check_code_limit(entries.size());
        table[*null_code] = static_cast<std::uint32_t>(entries.size());
        ordered.push_back(reps[*null_code]);
    }
    check_invariant(ordered.size() == k, "every category ordered once");
    relabel_codes(result.codes, table);
    reps = std::move(ordered);
}

}  // namespace korvane::factorize
