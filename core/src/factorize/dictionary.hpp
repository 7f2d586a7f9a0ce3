// Dictionary-encoded string columns.
//
// The dictionary's values are factorized once, as a byte-string column whose
// positions are the entries; the rows then only index small tables: one pass
// in row order finds the first use of each entry and renumbers the value codes
// by first use (or in value order), and the row codes are written chunk by
// chunk on the pool. The result equals the factorization of the decoded
// column: unused entries get no code, duplicate strings share one, and null
// keys and keys of null entries form one category.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "factorize/byte_column.hpp"
#include "factorize/chunk_local.hpp"
#include "factorize/dense_range.hpp"
#include "factorize/hashed.hpp"
#include "factorize/result.hpp"
#include "utils/errors.hpp"

namespace korvane::factorize {

// The keys of a dictionary column: one integer per row and its validity.
template <std::integral Key>
struct DictionaryKeys {
    std::span<const Key> keys;
    Validity validity;       // absent when the keys have no bitmap
    bool has_nulls = false;  // a bitmap with a non-zero null count

    std::uint64_t size() const noexcept { return keys.size(); }
    bool is_null(std::uint64_t row) const noexcept { return validity && !validity.valid(row); }
    // Sign-extends signed keys, so a negative key becomes an index of at least 2^63.
    std::uint64_t index(std::uint64_t row) const noexcept {
        return static_cast<std::uint64_t>(static_cast<std::conditional_t<std::is_signed_v<Key>, std::int64_t,
                                                                         std::uint64_t>>(keys[row]));
    }
};

// Row codes of rows [start, start + out.size()) from the per-entry code table,
// whose unused entries (and the null code, when no null key was met) hold
// kNullMarker. The keys are read a second time here: a key or bit rewritten
// since the first pass may name an entry outside the table or one the first
// pass did not see, which is InvalidInput, never a code out of range.
template <std::integral Key>
void write_dictionary_codes(const DictionaryKeys<Key>& keys, std::span<const std::uint32_t> entry_codes,
                            std::uint32_t null_code, std::uint64_t start, std::span<std::uint32_t> out) {
    const auto entry_code = [&](std::uint64_t r) {
        const std::uint64_t i = keys.index(r);
        const std::uint32_t code = i < entry_codes.size() ? entry_codes[i] : kNullMarker;
        if (code == kNullMarker) column_changed();
        return code;
    };
    if (keys.has_nulls) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint64_t r = start + i;
            if (keys.is_null(r)) {
                if (null_code == kNullMarker) column_changed();
                out[i] = null_code;
            } else {
                out[i] = entry_code(r);
            }
        }
    } else {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = entry_code(start + i);
    }
}

// The row passes use the chunks of the dense passes, in parallel on large columns.
struct RowChunks {
    ChunkLayout layout;
    bool parallel;

    static RowChunks of(std::uint64_t rows) {
        const std::size_t threads = current_thread_count();
        return {ChunkLayout::of_length(rows, dense_chunk_length(rows, threads)),
                rows >= kParallelRows && threads >= 2};
    }
    template <class F>
    void for_each(F&& f) const {
        const auto run = [&](std::uint64_t j) { f(layout.begin(j), layout.end(j)); };
        if (parallel) {
            tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, layout.count, 1), [&](const auto& range) {
                for (std::uint64_t j = range.begin(); j != range.end(); ++j) run(j);
            });
        } else {
            for (std::uint64_t j = 0; j < layout.count; ++j) run(j);
        }
    }
};

inline constexpr std::uint64_t kNoRow = ~std::uint64_t{0};

// The first row using an entry; `entry` is the dictionary's size for the
// first null-key row.
struct EntryFirstUse {
    std::uint64_t row;
    std::uint64_t entry;
};

// The first use of every used entry and the first null-key row, in row order.
// Every valid key is checked against the dictionary here, before any code is
// written. One bit per entry marks the entries met, so the pass reads the keys
// at memory speed; the larger tables are read later, once per used entry, in a
// loop whose loads do not wait on one another.
template <std::integral Key>
std::vector<EntryFirstUse> first_uses(const DictionaryKeys<Key>& keys, std::uint64_t entries) {
    std::vector<EntryFirstUse> uses;
    uses.reserve(std::min(entries, keys.size()) + 1);
    std::vector<std::uint64_t> met((entries + 63) / 64, 0);
    bool null_met = false;
    for (std::uint64_t r = 0, rows = keys.size(); r < rows; ++r) {
        if (keys.has_nulls && keys.is_null(r)) {
            if (!null_met) uses.push_back({r, entries});
            null_met = true;
            continue;
        }
        const std::uint64_t i = keys.index(r);
        if (i >= entries)
            throw InvalidInput(fmt::format("dictionary key of row {} is outside the dictionary of {} entries", r,
                                           entries));
        std::uint64_t& word = met[i >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (i & 63);
        if (word & bit) continue;
        word |= bit;
        uses.push_back({r, i});
    }
    return uses;
}

template <std::integral Key, class Layout>
FactorizationResult factorize_dictionary(const DictionaryKeys<Key>& keys, const ByteColumn<Layout>& values,
                                         bool sort) {
    const std::uint64_t entries = values.size();

    // Value codes per entry (first appearance among the entries, or value
    // order), while the rows are scanned for the first use of each entry.
    FactorizationResult by_value;
    std::vector<EntryFirstUse> uses;
    tbb::parallel_invoke([&] { by_value = factorize_hashed(values, sort); },
                         [&] { uses = first_uses(keys, entries); });
    const CodeVector& value_codes = by_value.codes;
    const std::uint64_t k = by_value.representatives.size();
    std::vector<std::uint64_t>().swap(by_value.representatives);

    // Null entries already share a value code; without one, null keys get slot k.
    std::uint64_t null_value_code = k;
    for (std::uint64_t e = 0; values.validity && e < entries; ++e) {
        if (values.is_null(e)) {
            null_value_code = value_codes[e];
            break;
        }
    }
    const std::uint64_t slots = null_value_code == k ? k + 1 : k;

    // Used value codes numbered at their first row, or in value order (the value
    // codes already are) with the null category last; unused ones get no code.
    std::vector<std::uint32_t> renumber(slots, kNullMarker);
    FactorizationResult result;
    const auto value_code_of = [&](const EntryFirstUse& u) {
        return u.entry == entries ? null_value_code : std::uint64_t{value_codes[u.entry]};
    };
    if (!sort) {
        for (const EntryFirstUse& u : uses) {
            const std::uint64_t v = value_code_of(u);
            if (renumber[v] == kNullMarker) renumber[v] = push_new_code(result.representatives, u.row);
        }
    } else {
        std::vector<std::uint64_t> first_use(slots, kNoRow);
        for (const EntryFirstUse& u : uses) {
            const std::uint64_t v = value_code_of(u);
            if (first_use[v] == kNoRow) first_use[v] = u.row;
        }
        for (std::uint64_t v = 0; v < k; ++v) {
            if (v == null_value_code || first_use[v] == kNoRow) continue;
            renumber[v] = push_new_code(result.representatives, first_use[v]);
        }
        if (first_use[null_value_code] != kNoRow)
            renumber[null_value_code] = push_new_code(result.representatives, first_use[null_value_code]);
    }

    std::vector<std::uint32_t> entry_codes(entries);
    for (std::uint64_t e = 0; e < entries; ++e) entry_codes[e] = renumber[value_codes[e]];
    const std::uint32_t null_code = renumber[null_value_code];
    CodeVector().swap(by_value.codes);

    result.codes.resize(keys.size());
    RowChunks::of(keys.size()).for_each([&](std::uint64_t begin, std::uint64_t end) {
        write_dictionary_codes(keys, entry_codes, null_code, begin,
                               std::span<std::uint32_t>(result.codes).subspan(begin, end - begin));
    });
    return result;
}

}  // namespace korvane::factorize
