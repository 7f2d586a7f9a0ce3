// The hash-path factorization driver, generic over the keyed column: one map in
// row order for short columns or a one-thread pool, else the six-phase parallel
// pipeline (chunk-local coding, shard partition, shard merge, code pairs, final
// code table, remap). Both give the same codes and representatives.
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

template <bool Nullable, KeyColumn C>
FactorizationResult factorize_hashed_sequential(const C& column, bool sort) {
    const std::uint64_t n = column.size();
    FactorizationResult out;
    out.codes.resize(n);
    auto table = factorize_one_chunk<Nullable>(column, 0, n, out.codes, presize_estimate(column));
    out.representatives = std::move(table.representatives);
    if (sort) sort_uniques_and_remap<Nullable>(out, column);
    return out;
}

// The first null row of the column: the smallest representative of a chunk's
// null local code.
std::optional<std::uint64_t> first_null_row(std::span<const ChunkLocalTable> tables);

template <bool Nullable, KeyColumn C>
FactorizationResult factorize_hashed_parallel(const C& column, bool sort, std::size_t threads) {
    const std::uint64_t n = column.size();
    const std::uint64_t shards = threads;
    const ChunkLayout chunks = ChunkLayout::split(n, threads);
    const std::uint64_t estimate = presize_estimate(column);
    // A saturated estimate only bounds the count from below: size for a chunk of distinct rows.
    const std::size_t capacity = estimate >= kEstimateCap
                                     ? chunks.length
                                     : std::max<std::uint64_t>((estimate + threads - 1) / threads, 64);

    FactorizationResult out;
    out.codes.resize(n);
    auto tables = factorize_chunk_local<Nullable>(column, out.codes, chunks, capacity);
    check_invariant(tables.size() == chunks.count, "one chunk table per chunk");
    const auto router = column.shard_hash();
    std::vector<ShardTable<C>> shard_tables;
    {
        const auto buckets = partition_chunk_uniques<Nullable>(column, std::span<const ChunkLocalTable>(tables),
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
    remap_chunk_codes<Nullable>(out.codes, chunks, std::move(tables), column, router,
                                std::span<const ShardTable<C>>(shard_tables),
                                {offsets, numbering.final_codes, numbering.null_code});
    out.representatives = std::move(numbering.representatives);
    shard_tables.clear();
    if (sort) sort_uniques_and_remap<Nullable>(out, column);
    return out;
}

template <KeyColumn C>
FactorizationResult factorize_hashed(const C& column, bool sort) {
    const bool nullable = column.nullable();
    if (column.size() >= kParallelRows) {
        if (const std::size_t threads = current_thread_count(); threads >= 2)
            return nullable ? factorize_hashed_parallel<true>(column, sort, threads)
                            : factorize_hashed_parallel<false>(column, sort, threads);
    }
    return nullable ? factorize_hashed_sequential<true>(column, sort)
                    : factorize_hashed_sequential<false>(column, sort);
}

}  // namespace korvane::factorize
