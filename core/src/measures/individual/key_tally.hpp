// The distinct keys of one large group with their count and their first and
// last position, tallied on the pool. One pass over blocks of positions deals
// every keyed position to a shard by the hash of its key: a block sorts its keys
// by shard in a scratch buffer and writes them out shard after shard, so each
// shard finds its keys as runs across the blocks, in ascending position order.
// Then every shard counts its keys in a map small enough to stay in cache,
// listing them in order of first occurrence. Which key lands in which shard is
// the hash's choice; callers place each key by its first or last position, or
// by a total order of the keys, so no result depends on it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "measures/individual/row_blocks.hpp"
#include "utils/huge_pages.hpp"

namespace korvane {

template <class Position>
struct KeyCount {
    Position count;
    Position first;  // position of the first occurrence
    Position last;   // position of the last occurrence
    Position least;  // the occurrence first in the caller's order (see tally); `first` without one
};

// The order of positions when the caller gives none: `least` is then `first`.
struct PositionOrder {
    bool operator()(std::size_t a, std::size_t b) const { return a < b; }
};

// One shard's keys: `counts` lists them in order of first occurrence, `index`
// maps each key to its entry there.
template <class Key, class Hash, class Position>
struct ShardTally {
    boost::unordered_flat_map<Key, Position, Hash> index;
    std::vector<KeyCount<Position>> counts;
};

struct TallyTotals {
    std::size_t distinct = 0;  // distinct keys
    std::size_t keyed = 0;     // positions holding a key
};

// f(Position{}) with the narrower of uint32 and uint64 that holds every
// position and count of a group of n positions.
template <class F>
decltype(auto) with_position_type(std::size_t n, F&& f) {
    if (n <= std::numeric_limits<std::uint32_t>::max()) return f(std::uint32_t{});
    return f(std::uint64_t{});
}

// Tallies key_of(i) over the positions i of [0, n) where it holds a key
// (key_of returns std::optional<Key>), then calls visit(s, tally) once per
// shard s of `shards()`, from several threads at once, with the shard's
// ShardTally (visit may take its contents); every distinct key is in exactly
// one shard. prefetch(i) may ask for the memory key_of(i) reads: it is called a
// few positions ahead of key_of. `before(i, j)`, a strict total order of the
// positions, picks each key's `least` occurrence.
template <class Key, class Hash, class Position>
class KeyTallies {
public:
    explicit KeyTallies(std::size_t n) : n_(n) {
        const std::size_t block_rows = row_blocking().block_rows;
        // Blocks of at least 2 block_rows positions, at most 1024 of them (the
        // table of shard starts stays small); shards of about 4 block_rows
        // positions, a power of two up to 1024, so a shard's map fits in a
        // core's cache.
        block_ = std::max(2 * block_rows, n / 1024 + 1);
        blocks_ = (n + block_ - 1) / block_;
        shards_ = std::bit_ceil(std::clamp<std::size_t>(n / (4 * block_rows), 1, 1024));
    }

    std::size_t shards() const { return shards_; }

    template <class KeyOf, class Prefetch, class Visit, class Before = PositionOrder>
    TallyTotals tally(KeyOf&& key_of, Prefetch&& prefetch, Visit&& visit, Before before = {}) const;

private:
    std::size_t shard_of(std::size_t hash) const {
        const int bits = std::countr_zero(shards_);
        return bits == 0 ? 0 : (hash * 0xd6e8feb86659fd93ULL) >> (64 - bits);
    }

    std::size_t n_, block_, blocks_, shards_;
};

template <class Key, class Hash, class Position>
template <class KeyOf, class Prefetch, class Visit, class Before>
TallyTotals KeyTallies<Key, Hash, Position>::tally(KeyOf&& key_of, Prefetch&& prefetch, Visit&& visit,
                                                   Before before) const {
    constexpr std::size_t kAhead = 16;
    const std::size_t n = n_, block = block_, blocks = blocks_, shards = shards_;
    // Block k's keys and positions sit at [k * block, k * block + keyed), shard
    // s from starts[k * (shards + 1) + s] (relative to k * block) up to the
    // start of shard s + 1.
    UninitHugeVector<Key> keys(n);
    UninitHugeVector<Position> where(n);
    std::vector<Position> starts(blocks * (shards + 1), 0);
    struct Scratch {
        std::vector<Key> keys;
        std::vector<Position> where;
        std::vector<std::uint16_t> shard;
        std::vector<Position> next;
    };
    tbb::enumerable_thread_specific<Scratch> scratch;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const auto& range) {
        Scratch& s = scratch.local();
        const Hash hash;
        for (std::size_t k = range.begin(); k != range.end(); ++k) {
            const std::size_t begin = k * block, end = std::min(n, begin + block);
            s.keys.resize(end - begin);
            s.where.resize(end - begin);
            s.shard.resize(end - begin);
            Position* start = &starts[k * (shards + 1)];
            std::size_t m = 0;
            for (std::size_t i = begin; i < end; ++i) {
                if (i + kAhead < end) prefetch(i + kAhead);
                if (const std::optional<Key> key = key_of(i)) {
                    const std::size_t shard = shard_of(hash(*key));
                    s.keys[m] = *key;
                    s.where[m] = static_cast<Position>(i);
                    s.shard[m] = static_cast<std::uint16_t>(shard);
                    ++start[shard + 1];
                    ++m;
                }
            }
            for (std::size_t h = 0; h < shards; ++h) start[h + 1] += start[h];
            s.next.assign(start, start + shards);
            for (std::size_t j = 0; j < m; ++j) {
                const std::size_t to = begin + s.next[s.shard[j]]++;
                keys[to] = s.keys[j];
                where[to] = s.where[j];
            }
        }
    });

    std::vector<std::size_t> distinct(shards, 0);
    tbb::enumerable_thread_specific<ShardTally<Key, Hash, Position>> tallies;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, shards, 1), [&](const auto& range) {
        ShardTally<Key, Hash, Position>& t = tallies.local();  // the map keeps its capacity between shards
        for (std::size_t h = range.begin(); h != range.end(); ++h) {
            std::size_t dealt = 0;
            for (std::size_t k = 0; k < blocks; ++k) {
                dealt += starts[k * (shards + 1) + h + 1] - starts[k * (shards + 1) + h];
            }
            t.index.clear();
            t.index.reserve(dealt);
            t.counts.clear();
            for (std::size_t k = 0; k < blocks; ++k) {
                const std::size_t begin = k * block;
                const std::size_t to = begin + starts[k * (shards + 1) + h + 1];
                for (std::size_t j = begin + starts[k * (shards + 1) + h]; j < to; ++j) {
                    const Position i = where[j];
                    const auto [it, inserted] = t.index.try_emplace(keys[j], static_cast<Position>(t.counts.size()));
                    if (inserted) {
                        t.counts.push_back({1, i, i, i});
                    } else {
                        KeyCount<Position>& c = t.counts[it->second];
                        ++c.count;
                        c.last = i;
                        // Positions arrive in ascending order, so without an
                        // order of its own the first one stays the least.
                        if constexpr (!std::is_same_v<Before, PositionOrder>) {
                            if (before(i, c.least)) c.least = i;
                        }
                    }
                }
            }
            distinct[h] = t.counts.size();
            visit(h, t);
        }
    });
    TallyTotals totals;
    for (const std::size_t d : distinct) totals.distinct += d;
    for (std::size_t k = 0; k < blocks; ++k) totals.keyed += starts[k * (shards + 1) + shards];
    return totals;
}

// The number of distinct keys of key_of over [0, n).
template <class Key, class Hash, class KeyOf, class Prefetch>
std::size_t count_distinct_keys(std::size_t n, KeyOf&& key_of, Prefetch&& prefetch) {
    return with_position_type(n, [&]<class Position>(Position) {
        return KeyTallies<Key, Hash, Position>(n).tally(key_of, prefetch, [](std::size_t, const auto&) {}).distinct;
    });
}

template <class Position>
struct CountsByPosition {
    UninitHugeVector<Position> counts;  // n values
    TallyTotals totals;
};

// The tally laid out over the positions: counts[p] is the count of the key
// whose first occurrence is position p, zero at every other position. Reading
// counts in position order meets the keys in order of first occurrence, with
// no sort. The shards' lists, each in that order, are placed range by range of
// positions, so every write lands in a range that stays in cache.
template <class Key, class Hash, class Position, class KeyOf, class Prefetch>
CountsByPosition<Position> counts_by_first_position(std::size_t n, KeyOf&& key_of, Prefetch&& prefetch) {
    const KeyTallies<Key, Hash, Position> tallies(n);
    std::vector<std::vector<KeyCount<Position>>> lists(tallies.shards());
    CountsByPosition<Position> out{UninitHugeVector<Position>(n), {}};
    out.totals = tallies.tally(key_of, prefetch, [&](std::size_t s, auto& t) { lists[s] = std::move(t.counts); });
    const std::size_t range = std::max(8 * row_blocking().block_rows, n / 256 + 1);
    const std::size_t ranges = (n + range - 1) / range;
    // Each range finds its part of every list by a binary search.
    Position* counts = out.counts.data();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ranges, 1), [&](const auto& r) {
        for (std::size_t q = r.begin(); q != r.end(); ++q) {
            const std::size_t begin = q * range, end = std::min(n, begin + range);
            std::fill(counts + begin, counts + end, Position{0});
            for (const auto& list : lists) {
                auto it = std::ranges::lower_bound(list, begin, {}, [](const KeyCount<Position>& c) -> std::size_t {
                    return c.first;
                });
                for (; it != list.end() && it->first < end; ++it) counts[it->first] = it->count;
            }
        }
    });
    return out;
}

// counts[p]: the count of the key whose last occurrence is position p, zero at
// every other position.
template <class Key, class Hash, class Position, class KeyOf, class Prefetch>
CountsByPosition<Position> counts_by_last_position(std::size_t n, KeyOf&& key_of, Prefetch&& prefetch) {
    CountsByPosition<Position> out{UninitHugeVector<Position>(n), {}};
    Position* counts = out.counts.data();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, std::size_t{1} << 16),
                      [&](const auto& r) { std::fill(counts + r.begin(), counts + r.end(), Position{0}); });
    out.totals = KeyTallies<Key, Hash, Position>(n).tally(key_of, prefetch, [counts](std::size_t, const auto& t) {
        for (const KeyCount<Position>& c : t.counts) counts[c.last] = c.count;
    });
    return out;
}

// The positions p of [0, n) where counts[p] is not zero, each with that count,
// in ascending order (or descending, when `descending`), collected in blocks on
// the pool: f(p, count) makes the entry.
template <class T, class Position, class F>
std::vector<T> entries_in_position_order(const Position* counts, std::size_t n, bool descending, F&& f) {
    auto parts = map_row_blocks<std::vector<T>>(n, [&](std::size_t begin, std::size_t end) {
        std::vector<T> part;
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t p = descending ? n - 1 - i : i;
            if (counts[p] != 0) part.push_back(f(p, counts[p]));
        }
        return part;
    });
    std::vector<T> out;
    join_row_blocks(parts, out);
    return out;
}

}  // namespace korvane
