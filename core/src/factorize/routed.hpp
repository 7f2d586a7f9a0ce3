// The parallel hash path for byte-string columns of many distinct keys: every
// row is first routed to a shard by the hash of its key, then each shard codes
// its own rows, in row order, with one map. A key lives in one map only, so the
// maps hold the column's distinct keys once, where chunk-local coding holds
// most of them once per chunk (a column of a million distinct strings would
// need several hundred MiB for its chunk maps). The shard-local codes wait in
// the codes vector and are rewritten by one table lookup per row at the end.
// A shard's first rows rise, so numbering by first appearance is a merge of
// sorted runs. Results equal those of every other path.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "factorize/byte_column.hpp"
#include "factorize/chunk_local.hpp"
#include "factorize/code_pairs.hpp"
#include "factorize/dense_range.hpp"
#include "factorize/estimate_distinct.hpp"
#include "factorize/key_column.hpp"
#include "factorize/result.hpp"
#include "factorize/value_order.hpp"
#include "utils/errors.hpp"
#include "utils/huge_pages.hpp"
#include "utils/uninitialized.hpp"

namespace korvane::factorize {

// A row's shard is one byte; null rows carry kNullShard.
inline constexpr std::uint64_t kMaxRoutedShards = 255;
inline constexpr std::uint8_t kNullShard = 0xFF;

struct RoutedRows {
    UninitVector<std::uint8_t> shards;          // shard of each row
    std::vector<std::uint64_t> rows_per_shard;  // non-null rows of each shard
    std::optional<std::uint64_t> first_null_row;
};

// The chunks of the per-row passes (those of the dense passes).
inline ChunkLayout routed_row_chunks(std::uint64_t rows) {
    return ChunkLayout::of_length(rows, dense_chunk_length(rows, current_thread_count()));
}

template <bool Nullable, KeyColumn C>
RoutedRows route_rows(const C& column, const ShardHash<C>& router, std::uint64_t shards) {
    check_invariant(shards > 0 && shards <= kMaxRoutedShards, "routed shard count out of range");
    const std::uint64_t n = column.size();
    const ChunkLayout chunks = routed_row_chunks(n);
    RoutedRows out;
    out.shards.resize(n);
    std::vector<std::uint64_t> counts(chunks.count * shards, 0);
    std::vector<std::uint64_t> null_rows(chunks.count, n);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, chunks.count, 1), [&](const auto& range) {
        for (std::uint64_t j = range.begin(); j != range.end(); ++j) {
            std::uint64_t* count = counts.data() + j * shards;
            for (std::uint64_t r = chunks.begin(j), end = chunks.end(j); r < end; ++r) {
                if constexpr (Nullable) {
                    if (column.is_null(r)) {
                        out.shards[r] = kNullShard;
                        null_rows[j] = std::min(null_rows[j], r);
                        continue;
                    }
                }
                const auto s = static_cast<std::uint8_t>(router(column.key(r)) % shards);
                out.shards[r] = s;
                ++count[s];
            }
        }
    });
    out.rows_per_shard.assign(shards, 0);
    std::uint64_t first_null = n;
    for (std::uint64_t j = 0; j < chunks.count; ++j) {
        for (std::uint64_t s = 0; s < shards; ++s) out.rows_per_shard[s] += counts[j * shards + s];
        first_null = std::min(first_null, null_rows[j]);
    }
    if (first_null < n) out.first_null_row = first_null;
    return out;
}

// A key and its shard-local code in one 16-byte slot, where a map from the
// key to the code takes 24.
struct KeyCodeSlot {
    const std::uint8_t* data;
    std::uint32_t size;
    std::uint32_t code;
};

struct KeyCodeSlotHash {
    using is_avalanching = std::true_type;
    ByteHasher hash;
    std::uint64_t operator()(const KeyCodeSlot& s) const noexcept { return hash(ByteKey{s.data, s.size}); }
};

struct KeyCodeSlotEqual {
    bool operator()(const KeyCodeSlot& a, const KeyCodeSlot& b) const noexcept {
        return ByteKey{a.data, a.size} == ByteKey{b.data, b.size};
    }
};

using KeyCodeSlots = boost::unordered_flat_set<KeyCodeSlot, KeyCodeSlotHash, KeyCodeSlotEqual,
                                               HugePageAllocator<KeyCodeSlot>>;

// Codes the rows of shard `s` in row order: each row's shard-local code goes to
// codes[r]; the result holds the first row of each shard-local code, rising.
// Every key's size must fit 32 bits.
template <class Layout>
std::vector<std::uint64_t> code_shard_rows(const ByteColumn<Layout>& column, std::span<const std::uint8_t> shards,
                                           std::uint8_t s, std::span<std::uint32_t> codes, std::size_t capacity) {
    KeyCodeSlots slots(capacity, KeyCodeSlotHash{column.map_hash()});
    std::vector<std::uint64_t> reps;
    reps.reserve(capacity);
    for (std::uint64_t r = 0, n = shards.size(); r < n; ++r) {
        if (shards[r] != s) continue;
        const ByteKey key = column.key(r);
        const auto [it, inserted] =
            slots.insert({key.data, static_cast<std::uint32_t>(key.size), static_cast<std::uint32_t>(reps.size())});
        if (inserted) push_new_code(reps, r);
        codes[r] = it->code;
    }
    return reps;
}

// Numbers categories by first appearance from runs of rising first rows (run s
// holding global codes offsets[s], offsets[s] + 1, ...) and the first null row:
// the result's final code table maps global codes to final ones.
FirstAppearanceNumbering number_sorted_runs(std::span<const std::vector<std::uint64_t>> runs,
                                            std::span<const std::uint32_t> offsets,
                                            std::optional<std::uint64_t> first_null_row, std::uint64_t rows);

// Running sums of the runs' lengths: S + 1 entries, the last the number of
// non-null categories.
std::vector<std::uint32_t> run_offsets(std::span<const std::vector<std::uint64_t>> runs);

template <bool Nullable, class Layout>
FactorizationResult factorize_routed(const ByteColumn<Layout>& column, bool sort, std::size_t threads,
                                     std::uint64_t estimate) {
    const std::uint64_t n = column.size();
    const std::uint64_t shards = std::clamp<std::uint64_t>(threads, 1, kMaxRoutedShards);
    FactorizationResult out;
    out.codes.resize(n);
    const RoutedRows routed = route_rows<Nullable>(column, column.shard_hash(), shards);

    std::vector<std::vector<std::uint64_t>> runs(shards);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, shards, 1), [&](const auto& range) {
        for (std::uint64_t s = range.begin(); s != range.end(); ++s) {
            // A saturated estimate only bounds the count from below: room for every row.
            const std::uint64_t rows = routed.rows_per_shard[s];
            const std::uint64_t share = estimate >= kEstimateCap ? rows : (estimate + shards - 1) / shards;
            runs[s] = code_shard_rows(column, std::span<const std::uint8_t>(routed.shards),
                                      static_cast<std::uint8_t>(s), out.codes, std::min(rows, share));
        }
    });
    const auto offsets = run_offsets(runs);
    auto numbering = number_sorted_runs(runs, offsets, routed.first_null_row, n);
    std::vector<std::vector<std::uint64_t>>().swap(runs);

    const ChunkLayout chunks = routed_row_chunks(n);
    const std::uint32_t null_code = numbering.null_code.value_or(kNullMarker);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, chunks.count, 1), [&](const auto& range) {
        for (std::uint64_t j = range.begin(); j != range.end(); ++j) {
            for (std::uint64_t r = chunks.begin(j), end = chunks.end(j); r < end; ++r) {
                const std::uint8_t s = routed.shards[r];
                out.codes[r] = s == kNullShard ? null_code : numbering.final_codes[offsets[s] + out.codes[r]];
            }
        }
    });
    out.representatives = std::move(numbering.representatives);
    if (sort) sort_uniques_and_remap(out, column, numbering.null_code);
    return out;
}

}  // namespace korvane::factorize
