// The hash-path factorization driver, generic over the keyed column: one map in
// row order for short columns or a one-thread pool, else the six-phase parallel
// pipeline (chunk-local coding, shard partition, shard merge, code pairs, final
// code table, remap); byte strings of many distinct keys take the routed path
// instead (routed.hpp). All give the same codes and representatives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "factorize/chunk_local.hpp"
#include "factorize/chunk_remap.hpp"
#include "factorize/code_pairs.hpp"
#include "factorize/estimate_distinct.hpp"
#include "factorize/result.hpp"
#include "factorize/routed.hpp"
#include "factorize/shards.hpp"
#include "factorize/value_order.hpp"

namespace korvane::factorize {

// The distinct-count estimate as a map capacity: a sample of all-distinct
// rows extrapolates far beyond a short column, which cannot hold more keys
// than rows.
template <KeyColumn C>
std::uint64_t presize_estimate(const C& column) {
    return std::min<std::uint64_t>(estimate_distinct(column), column.size());
}

// Room for a chunk's share of the estimate, at least 64 keys, and for the keys a
// chunk of `length` rows meets when the column's keys are spread evenly: then
// each chunk holds most of them, and growing from a share would rehash often.
// A saturated estimate only bounds the count from below: a chunk of distinct rows.
std::size_t chunk_map_capacity(std::uint64_t estimate, std::uint64_t length, std::size_t threads);

template <bool Nullable, KeyColumn C>
FactorizationResult factorize_hashed_sequential(const C& column, bool sort) {
    const std::uint64_t n = column.size();
    FactorizationResult out;
    out.codes.resize(n);
    auto table = factorize_one_chunk<Nullable>(column, 0, n, out.codes, presize_estimate(column));
    out.representatives = std::move(table.representatives);
    if (sort) sort_uniques_and_remap(out, column, table.null_code);
    return out;
}

// Whether a column whose keys may be routed takes the routed path: when its
// chunk maps would together hold kRoutedKeys keys or more, or when it holds a
// distinct key per kRoutedRowsPerKey rows or more (a dictionary's values, say),
// so that chunk-local coding would merge little and only add work. Otherwise
// the chunk maps cost little memory, and coding each row once beats routing it
// and coding it in its shard.
inline constexpr std::uint64_t kRoutedKeys = std::uint64_t{1} << 18;
inline constexpr std::uint64_t kRoutedRowsPerKey = 16;
bool route_rows_first(std::uint64_t estimate, std::uint64_t rows, std::size_t threads);

// The first null row of the column: the smallest representative of a chunk's
// null local code.
std::optional<std::uint64_t> first_null_row(std::span<const ChunkLocalTable> tables);

template <bool Nullable, KeyColumn C>
FactorizationResult factorize_hashed_parallel(const C& column, bool sort, std::size_t threads, std::uint64_t estimate) {
    const std::uint64_t n = column.size();
    const std::uint64_t shards = threads;
    const ChunkLayout chunks = ChunkLayout::split(n, threads);
    const std::size_t capacity = chunk_map_capacity(estimate, chunks.length, threads);

    FactorizationResult out;
    out.codes.resize(n);
    auto tables = factorize_chunk_local<Nullable>(column, out.codes, chunks, capacity);
    check_invariant(tables.size() == chunks.count, "one chunk table per chunk");
    const auto router = column.shard_hash();
    std::vector<ShardTable<C>> shard_tables;
    {
        const auto buckets = partition_chunk_uniques(column, std::span<const ChunkLocalTable>(tables),
                                                               router, shards);
        check_invariant(buckets.size() == chunks.count, "one set of buckets per chunk");
        shard_tables = merge_all_shards(column, std::span(buckets), shards, estimate);
    }
    check_invariant(shard_tables.size() == shards, "one table per shard");
    const auto offsets = shard_offsets(std::span<const ShardTable<C>>(shard_tables));
    const auto null_row = first_null_row(tables);

    std::vector<std::span<const std::uint64_t>> shard_reps;
    shard_reps.reserve(shards);
    for (const auto& t : shard_tables) shard_reps.emplace_back(t.representatives);
    auto numbering =
        number_by_first_appearance(emit_shard_code_pairs(shard_reps, offsets), offsets.back(), null_row, n);
    remap_chunk_codes(out.codes, chunks, std::move(tables), column, router,
                                std::span<const ShardTable<C>>(shard_tables),
                                {offsets, numbering.final_codes, numbering.null_code});
    out.representatives = std::move(numbering.representatives);
    shard_tables.clear();
    if (sort) sort_uniques_and_remap(out, column, numbering.null_code);
    return out;
}

template <KeyColumn C>
FactorizationResult factorize_hashed(const C& column, bool sort) {
    const bool nullable = column.nullable();
    if (column.size() >= kParallelRows) {
        if (const std::size_t threads = current_thread_count(); threads >= 2) {
            const std::uint64_t estimate = presize_estimate(column);
            if constexpr (requires { requires C::kRoutesRows; }) {
                if (route_rows_first(estimate, column.size(), threads) && column.sizes_fit_u32())
                    return nullable ? factorize_routed<true>(column, sort, threads, estimate)
                                    : factorize_routed<false>(column, sort, threads, estimate);
            }
            return nullable ? factorize_hashed_parallel<true>(column, sort, threads, estimate)
                            : factorize_hashed_parallel<false>(column, sort, threads, estimate);
        }
    }
    return nullable ? factorize_hashed_sequential<true>(column, sort)
                    : factorize_hashed_sequential<false>(column, sort);
}

}  // namespace korvane::factorize
