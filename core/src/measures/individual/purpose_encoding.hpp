// Dense uint16 codes of visit-purpose strings, numbered in order of first
// appearance over a column read in chunks; all nulls share one code.
//
// A chunk is any type with size(), is_null(row) and value(row) -> string_view,
// so the same passes serve every string layout. Each pass runs on the pool and
// its result does not depend on where the rows are cut: every table keeps, per
// string, the minimum row that holds it, and the minimum does not care about
// grouping or merge order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "utils/errors.hpp"

namespace korvane {

// 65,535 is reserved to say "no HOME value", so at most 65,534 codes.
inline constexpr std::uint64_t kMaxPurposeCodes = 65'534;
inline constexpr std::uint16_t kNoPurposeCode = std::numeric_limits<std::uint16_t>::max();

// Transparent, so chunks are looked up by string_view without a copy.
struct PurposeStringHash {
    using is_transparent = void;
    using is_avalanching = std::true_type;  // XXH3 output needs no further mixing
    std::size_t operator()(std::string_view s) const noexcept { return XXH3_64bits(s.data(), s.size()); }
};

using PurposeStringMap = boost::unordered_flat_map<std::string, std::uint64_t, PurposeStringHash, std::equal_to<>>;

// Per distinct string the smallest global row holding it, and the smallest null row.
struct PurposeFirstRows {
    PurposeStringMap strings;
    std::optional<std::uint64_t> null_row;

    void see_null(std::uint64_t row) { null_row = null_row ? std::min(*null_row, row) : row; }
    void see(std::string_view value, std::uint64_t row) {
        const auto it = strings.find(value);
        if (it == strings.end()) {
            // Past the limit the column fails anyway; holding every further
            // distinct string until then would only cost memory.
            if (!over_limit()) strings.emplace(std::string(value), row);
        } else {
            it->second = std::min(it->second, row);
        }
    }
    // More entries than codes exist: the encoding will fail.
    bool over_limit() const { return strings.size() + (null_row ? 1 : 0) > kMaxPurposeCodes; }
    // Takes over `other`, keeping the smaller row per string. The smaller table
    // is folded into the larger one, so only its strings are copied.
    void merge(PurposeFirstRows&& other);
};

// The final numbering: code i for the entry with the i-th smallest first row.
struct PurposeCodeTable {
    PurposeStringMap codes;  // string -> code
    std::optional<std::uint16_t> null_code;
    std::uint64_t code_count = 0;
    std::uint16_t home_code = kNoPurposeCode;  // the code of "HOME", if any

    // The code of a row's value, or of a null. A row must read as in the first
    // pass: a value it did not see (or a null without a null code) means the
    // column was rewritten since, which is InvalidInput.
    std::uint16_t code_of(std::string_view value) const {
        const auto it = codes.find(value);
        if (it == codes.end()) input_changed("a purpose column");
        return static_cast<std::uint16_t>(it->second);
    }
    std::uint16_t null_code_of() const {
        if (!null_code) input_changed("a purpose column");
        return *null_code;
    }
};

// First rows of one chunk whose row 0 has the global number `offset`.
template <class Chunk>
PurposeFirstRows purpose_first_rows(const Chunk& chunk, std::uint64_t offset) {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, chunk.size(), 1024), PurposeFirstRows{},
        [&](const tbb::blocked_range<std::size_t>& r, PurposeFirstRows acc) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                if (chunk.is_null(i)) {
                    acc.see_null(offset + i);
                } else {
                    acc.see(chunk.value(i), offset + i);
                }
            }
            return acc;
        },
        [](PurposeFirstRows left, PurposeFirstRows right) {
            left.merge(std::move(right));
            return left;
        });
}

// Numbers the entries of the whole column's table. Throws InvalidInput when
// there are more than kMaxPurposeCodes entries (a null entry counts as one).
PurposeCodeTable purpose_code_table(PurposeFirstRows&& column);

// The codes of one chunk's rows, written to out (one slot per row).
template <class Chunk>
void code_purposes(const Chunk& chunk, const PurposeCodeTable& table, std::span<std::uint16_t> out) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunk.size(), 1024), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            out[i] = chunk.is_null(i) ? table.null_code_of() : table.code_of(chunk.value(i));
        }
    });
}

}  // namespace korvane
