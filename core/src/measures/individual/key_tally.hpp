// The distinct keys of one large group with their count and their first and
// last position, tallied on the pool: blocks of positions deal each position to
// a shard by the hash of its key, then every shard is tallied on its own, its
// positions met in ascending order. The entries come out shard after shard, an
// order the hash decides; every caller puts them in an order of its own (first
// or last position, or a total order of the keys), so no result depends on it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "measures/individual/row_blocks.hpp"

namespace korvane {

template <class Key>
struct KeyTally {
    Key key;
    std::uint64_t count;
    std::uint64_t first;  // position of the first occurrence
    std::uint64_t last;   // position of the last occurrence
};

// Tallies key_of(i) over the positions i of [0, n) where it holds a key
// (key_of returns std::optional<Key>). The dealt keys are kept with their
// positions, so the shards read no column again.
template <class Key, class Hash, class KeyOf>
std::vector<KeyTally<Key>> tally_keys_in_blocks(std::size_t n, KeyOf&& key_of) {
    struct Dealt {
        Key key;
        std::uint64_t position;
    };
    const std::size_t block = row_blocking().block_rows;
    const std::size_t blocks = (n + block - 1) / block;
    const std::size_t shards = std::clamp<std::size_t>(blocks, 1, 64);
    const auto shard_of = [shards](std::size_t h) {
        return static_cast<std::size_t>(((h * 0x9e3779b97f4a7c15ULL) >> 32) % shards);
    };
    // dealt[k * shards + s]: the keys of block k that fall in shard s, in position order.
    std::vector<std::vector<Dealt>> dealt(blocks * shards);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t k) {
        const Hash hash;
        const std::size_t end = std::min(n, (k + 1) * block);
        for (std::size_t i = k * block; i < end; ++i) {
            if (const std::optional<Key> key = key_of(i)) dealt[k * shards + shard_of(hash(*key))].push_back({*key, i});
        }
    });
    std::vector<std::vector<KeyTally<Key>>> tallies(shards);
    tbb::parallel_for(std::size_t{0}, shards, [&](std::size_t s) {
        std::size_t dealt_here = 0;
        for (std::size_t k = 0; k < blocks; ++k) dealt_here += dealt[k * shards + s].size();
        boost::unordered_flat_map<Key, std::size_t, Hash> where;
        where.reserve(dealt_here);
        std::vector<KeyTally<Key>>& out = tallies[s];
        for (std::size_t k = 0; k < blocks; ++k) {
            for (const auto& [key, i] : dealt[k * shards + s]) {
                const auto [it, inserted] = where.try_emplace(key, out.size());
                if (inserted) {
                    out.push_back({key, 1, i, i});
                } else {
                    KeyTally<Key>& t = out[it->second];
                    ++t.count;
                    t.last = i;
                }
            }
            dealt[k * shards + s] = {};
        }
    });
    std::size_t total = 0;
    for (const auto& shard : tallies) total += shard.size();
    std::vector<KeyTally<Key>> all;
    all.reserve(total);
    for (auto& shard : tallies) {
        all.insert(all.end(), shard.begin(), shard.end());
        shard = {};
    }
    return all;
}

// The tallies ordered by a position that is distinct between them (first or
// last occurrence, below n). Many keys: by placing each at its position in a
// table of n slots and reading the table in order; few: by a sort.
template <class Key, class PositionOf>
void sort_by_distinct_position(std::vector<KeyTally<Key>>& tallies, std::size_t n, PositionOf&& position_of) {
    if (tallies.size() < n / 16) {
        tbb::parallel_sort(tallies.begin(), tallies.end(),
                           [&](const auto& a, const auto& b) { return position_of(a) < position_of(b); });
        return;
    }
    constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    std::vector<std::uint64_t> slot(n, kEmpty);
    tbb::parallel_for(std::size_t{0}, tallies.size(), [&](std::size_t t) { slot[position_of(tallies[t])] = t; });
    std::vector<KeyTally<Key>> ordered;
    ordered.reserve(tallies.size());
    for (const std::uint64_t t : slot) {
        if (t != kEmpty) ordered.push_back(tallies[t]);
    }
    tallies = std::move(ordered);
}

// The tallies in order of first occurrence; n bounds the positions.
template <class Key>
void sort_by_first_occurrence(std::vector<KeyTally<Key>>& tallies, std::size_t n) {
    sort_by_distinct_position(tallies, n, [](const KeyTally<Key>& t) { return t.first; });
}

// The tallies latest occurrence first; n bounds the positions.
template <class Key>
void sort_by_last_occurrence_descending(std::vector<KeyTally<Key>>& tallies, std::size_t n) {
    sort_by_distinct_position(tallies, n, [n](const KeyTally<Key>& t) { return n - 1 - t.last; });
}

}  // namespace korvane
