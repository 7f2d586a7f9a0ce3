// Phase 6 of the parallel hash path: every chunk's local codes rewritten in
// place into final codes, through one lookup per distinct key of the chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "factorize/chunk_local.hpp"
#include "factorize/shards.hpp"
#include "utils/errors.hpp"

namespace korvane::factorize {

struct GlobalNumbering {
    std::span<const std::uint32_t> shard_offsets;
    std::span<const std::uint32_t> final_codes;  // indexed by global code
    std::optional<std::uint32_t> null_code;
};

// Final code of each local code of one chunk.
template <KeyColumn C>
std::vector<std::uint32_t> chunk_translation(const C& column, const ChunkLocalTable& table,
                                             const ShardHash<C>& router, std::span<const ShardTable<C>> shards,
                                             const GlobalNumbering& numbering) {
    const auto& reps = table.representatives;
    std::vector<std::uint32_t> translation(reps.size());
    for (std::size_t c = 0; c < reps.size(); ++c) {
        if (table.null_code == c) {
            if (!numbering.null_code) panic("a null local code must have a global null code");
            translation[c] = *numbering.null_code;
            continue;
        }
        const std::uint64_t row = reps[c];
        check_invariant(row < column.size(), "representative row outside the column");
        // The key is read again: one rewritten since the partition has no entry.
        const auto key = column.key(row);
        const std::uint64_t s = shard_of(router, key, shards.size());
        check_invariant(s + 1 < numbering.shard_offsets.size(), "shard outside the shard offsets");
        const auto found = shards[s].key_codes.find(key);
        if (found == shards[s].key_codes.end()) column_changed();
        const std::uint64_t global = std::uint64_t{numbering.shard_offsets[s]} + found->second;
        check_invariant(global < numbering.final_codes.size(), "global code outside the final code table");
        translation[c] = numbering.final_codes[global];
    }
    return translation;
}

// Takes the chunk tables over and releases each once its chunk is rewritten.
template <KeyColumn C>
void remap_chunk_codes(std::span<std::uint32_t> codes, const ChunkLayout& chunks, std::vector<ChunkLocalTable>&& tables,
                       const C& column, const ShardHash<C>& router, std::span<const ShardTable<C>> shards,
                       const GlobalNumbering& numbering) {
    check_invariant(chunks.length > 0, "chunk length must be positive");
    check_invariant(tables.size() >= chunks.count && codes.size() == chunks.rows, "one table per chunk");
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, chunks.count, 1), [&](const auto& range) {
        for (std::uint64_t c = range.begin(); c != range.end(); ++c) {
            const auto translation = chunk_translation(column, tables[c], router, shards, numbering);
            const std::uint32_t k = static_cast<std::uint32_t>(translation.size());
            for (std::uint64_t r = chunks.begin(c), end = chunks.end(c); r < end; ++r) {
                const std::uint32_t local = codes[r];
                check_invariant(local < k, "local code outside its chunk table");
                codes[r] = translation[local];
            }
            tables[c] = {};
        }
    });
    tables.clear();
}

}  // namespace korvane::factorize
