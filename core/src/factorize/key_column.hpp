// What the generic hash path needs of a column: its rows, which of them are
// null, the key of a row, how keys are hashed in maps and routed to shards, and
// the order of keys for value-order codes. Fixed-width columns (fixed_column.hpp)
// and byte-string columns each provide one model.
#pragma once

#include <concepts>
#include <cstdint>

#include <boost/unordered/unordered_flat_map.hpp>

#include "utils/huge_pages.hpp"

namespace korvane::factorize {

template <class C>
concept KeyColumn = requires(const C& c, std::uint64_t row, const typename C::Key& key) {
    typename C::Key;       // held in maps and buckets; equal keys are one category
    typename C::KeyEqual;
    typename C::Hash;      // the maps' hasher
    typename C::SortKey;   // ordered by operator<, distinct for distinct keys
    { c.size() } -> std::convertible_to<std::uint64_t>;
    // True when null rows must be looked for; is_null is only asked then.
    { c.nullable() } -> std::convertible_to<bool>;
    { c.is_null(row) } -> std::convertible_to<bool>;
    { c.key(row) } -> std::convertible_to<typename C::Key>;
    { c.sort_key(row) } -> std::convertible_to<typename C::SortKey>;
    // A hasher for one new map (a byte-string column may seed each one afresh).
    { c.map_hash() } -> std::convertible_to<typename C::Hash>;
    // The shard router of one call: partition and remap must use the same one.
    { c.shard_hash()(key) } -> std::convertible_to<std::uint64_t>;
};

// Key to code; large maps live on huge pages, since every probe is a random access.
template <KeyColumn C>
using KeyCodeMap = boost::unordered_flat_map<typename C::Key, std::uint32_t, typename C::Hash, typename C::KeyEqual,
                                             HugePageAllocator<std::pair<const typename C::Key, std::uint32_t>>>;

template <KeyColumn C>
using ShardHash = decltype(std::declval<const C&>().shard_hash());

}  // namespace korvane::factorize
