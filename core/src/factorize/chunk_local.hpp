// Phase 1 of the parallel hash path: every chunk of rows coded on its own.
//
// Each row's local code (first appearance within its chunk) goes straight into
// the column's codes vector; the chunk reports the first row of each local code
// and which local code stands for its null rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "factorize/key_column.hpp"
#include "factorize/result.hpp"
#include "utils/errors.hpp"

namespace korvane::factorize {

struct ChunkLocalTable {
    std::optional<std::uint32_t> null_code;
    std::vector<std::uint64_t> representatives;  // absolute rows, index = local code
};

// Rows cut into `count` chunks of `length` rows (the last may be shorter).
struct ChunkLayout {
    std::uint64_t rows = 0;
    std::uint64_t length = 1;
    std::uint64_t count = 0;

    // ceil(rows / parts) rows per chunk, at least 1, so at most `parts` chunks.
    static ChunkLayout split(std::uint64_t rows, std::uint64_t parts);
    static ChunkLayout of_length(std::uint64_t rows, std::uint64_t length);
    std::uint64_t begin(std::uint64_t chunk) const { return chunk * length; }
    std::uint64_t end(std::uint64_t chunk) const { return std::min(rows, (chunk + 1) * length); }
};

inline ChunkLayout ChunkLayout::of_length(std::uint64_t rows, std::uint64_t length) {
    check_invariant(length > 0, "chunk length must be positive");
    return {rows, length, (rows + length - 1) / length};
}

inline ChunkLayout ChunkLayout::split(std::uint64_t rows, std::uint64_t parts) {
    check_invariant(parts > 0, "chunk count must be positive");
    return of_length(rows, std::max<std::uint64_t>((rows + parts - 1) / parts, 1));
}

// Codes the rows [begin, end) of `column` into codes[begin, end).
template <bool Nullable, KeyColumn C>
ChunkLocalTable factorize_one_chunk(const C& column, std::uint64_t begin, std::uint64_t end,
                                    std::span<std::uint32_t> codes, std::size_t capacity) {
    ChunkLocalTable table;
    KeyCodeMap<C> map(capacity, column.map_hash());
    auto& reps = table.representatives;
    for (std::uint64_t r = begin; r < end; ++r) {
        if constexpr (Nullable) {
            if (column.is_null(r)) {
                if (!table.null_code) table.null_code = push_new_code(reps, r);
                codes[r] = *table.null_code;
                continue;
            }
        }
        const auto [it, inserted] = map.try_emplace(column.key(r), static_cast<std::uint32_t>(reps.size()));
        if (inserted) push_new_code(reps, r);
        codes[r] = it->second;
    }
    return table;
}

template <bool Nullable, KeyColumn C>
std::vector<ChunkLocalTable> factorize_chunk_local(const C& column, std::span<std::uint32_t> codes,
                                                   const ChunkLayout& chunks, std::size_t capacity) {
    check_invariant(codes.size() == column.size() && chunks.rows == column.size(),
                    "codes vector and chunks must cover the column");
    std::vector<ChunkLocalTable> tables(chunks.count);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, chunks.count, 1), [&](const auto& range) {
        for (std::uint64_t c = range.begin(); c != range.end(); ++c)
            tables[c] = factorize_one_chunk<Nullable>(column, chunks.begin(c), chunks.end(c), codes, capacity);
    });
    return tables;
}

}  // namespace korvane::factorize
