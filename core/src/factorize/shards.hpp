// Phases 2 and 3 of the parallel hash path: each chunk's distinct keys filed
// under S shards by their hash, then each shard merged across the chunks into
// one numbering with the first row of every key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "factorize/chunk_local.hpp"
#include "factorize/estimate_distinct.hpp"
#include "factorize/key_column.hpp"
#include "factorize/result.hpp"
#include "utils/errors.hpp"

namespace korvane::factorize {

template <class Key>
struct BucketEntry {
    Key key;
    std::uint64_t first_row;
};

// Exactly S buckets; entries in increasing first row within each bucket.
template <class Key>
using ShardBuckets = std::vector<std::vector<BucketEntry<Key>>>;

template <KeyColumn C>
struct ShardTable {
    KeyCodeMap<C> key_codes;                     // key -> shard-local code
    std::vector<std::uint64_t> representatives;  // first row of each shard-local code
};

template <class Router>
std::uint64_t shard_of(const Router& router, const auto& key, std::uint64_t shards) {
    check_invariant(shards > 0, "shard count must be positive");
    return router(key) % shards;
}

// The key is read back from the column at each local representative; the null
// local code is skipped (by its code: the bitmap is not read again).
template <KeyColumn C>
std::vector<ShardBuckets<typename C::Key>> partition_chunk_uniques(const C& column,
                                                                   std::span<const ChunkLocalTable> tables,
                                                                   const ShardHash<C>& router,
                                                                   std::uint64_t shards) {
    check_invariant(shards > 0, "shard count must be positive");
    std::vector<ShardBuckets<typename C::Key>> result(tables.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tables.size(), 1), [&](const auto& range) {
        for (std::size_t c = range.begin(); c != range.end(); ++c) {
            ShardBuckets<typename C::Key> buckets(shards);
            const auto& reps = tables[c].representatives;
            for (std::size_t local = 0; local < reps.size(); ++local) {
                if (local == tables[c].null_code) continue;
                const std::uint64_t r = reps[local];
                check_invariant(r < column.size(), "representative row outside the column");
                const auto key = column.key(r);
                buckets[shard_of(router, key, shards)].push_back({key, r});
            }
            result[c] = std::move(buckets);
        }
    });
    return result;
}

// The map is presized for the shard's share of the distinct-count estimate,
// bounded by the entries it will see, so that it rarely rehashes while it fills.
template <KeyColumn C>
ShardTable<C> merge_shard_buckets(const C& column, std::span<const ShardBuckets<typename C::Key>> chunk_buckets,
                                  std::uint64_t shard, std::uint64_t expected_keys = 0) {
    std::uint64_t entries = 0;
    for (const auto& buckets : chunk_buckets) {
        check_invariant(shard < buckets.size(), "shard outside the chunk's buckets");
        entries += buckets[shard].size();
    }
    ShardTable<C> table{KeyCodeMap<C>(std::min(entries, expected_keys), column.map_hash()), {}};
    auto& reps = table.representatives;
    reps.reserve(std::min(entries, expected_keys));
    for (const auto& buckets : chunk_buckets) {
        for (const auto& entry : buckets[shard]) {
            const auto [it, inserted] = table.key_codes.try_emplace(entry.key, static_cast<std::uint32_t>(reps.size()));
            if (inserted)
                push_new_code(reps, entry.first_row);
            else
                reps[it->second] = std::min(reps[it->second], entry.first_row);
        }
    }
    return table;
}

template <KeyColumn C>
std::vector<ShardTable<C>> merge_all_shards(const C& column, std::span<const ShardBuckets<typename C::Key>> chunk_buckets,
                                            std::uint64_t shards, std::uint64_t estimate = 0) {
    check_invariant(shards > 0, "shard count must be positive");
    // A saturated estimate only bounds the count from below: size for every entry.
    const std::uint64_t expected_keys = estimate >= kEstimateCap ? UINT64_MAX : (estimate + shards - 1) / shards;
    std::vector<ShardTable<C>> tables;
    tables.reserve(shards);
    for (std::uint64_t s = 0; s < shards; ++s) tables.push_back({KeyCodeMap<C>(0, column.map_hash()), {}});
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, shards, 1), [&](const auto& range) {
        for (std::uint64_t s = range.begin(); s != range.end(); ++s)
            tables[s] = merge_shard_buckets(column, chunk_buckets, s, expected_keys);
    });
    return tables;
}

// Running sums of the shards' code counts: S + 1 entries, the last being the
// number of non-null categories.
template <KeyColumn C>
std::vector<std::uint32_t> shard_offsets(std::span<const ShardTable<C>> tables) {
    std::vector<std::uint32_t> offsets;
    offsets.reserve(tables.size() + 1);
    std::uint64_t total = 0;
    offsets.push_back(0);
    for (const auto& t : tables) {
        total += t.representatives.size();
        check_code_limit(total);
        offsets.push_back(static_cast<std::uint32_t>(total));
    }
    return offsets;
}

}  // namespace korvane::factorize
