// Byte-string columns of the column factorizer.
//
// A key is a borrowed view of a value's bytes inside the column's own buffers:
// nothing is decoded, validated or copied, so Utf8 and Binary data (and their
// large and view forms) factorize alike. Three physical layouts exist; each is a
// small record (utils/byte_layouts.hpp) that locates the bytes of position p
// within the buffers as the Arrow import validated them, and `ByteColumn` adds
// the validity bitmap. Every stage of the factorizer reads, compares, hashes and
// orders keys only through this header.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "factorize/result.hpp"
#include "utils/byte_layouts.hpp"

namespace korvane::factorize {

struct ByteKey {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
};

// Lengths first, so keys of different lengths are told apart without reading them.
inline bool operator==(ByteKey a, ByteKey b) noexcept {
    return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
}

// Lexicographic order on unsigned bytes, a proper prefix first.
inline std::strong_ordering byte_order(ByteKey a, ByteKey b) noexcept {
    const std::uint64_t common = a.size < b.size ? a.size : b.size;
    if (common != 0) {
        const int c = std::memcmp(a.data, b.data, common);
        if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.size <=> b.size;
}

inline bool operator<(ByteKey a, ByteKey b) noexcept { return byte_order(a, b) < 0; }

// Maps of byte keys and the shard routing hash with XXH3 under a random seed:
// every map and every factorization call draws a fresh one, so no input can be
// crafted against a known seed. No result depends on a hash value.
struct ByteHasher {
    // XXH3 output is well mixed; the map must not mix it again.
    using is_avalanching = std::true_type;

    std::uint64_t seed = 0;

    std::uint64_t operator()(ByteKey key) const noexcept {
        return XXH3_64bits_withSeed(key.data, static_cast<std::size_t>(key.size), seed);
    }
};

// A hasher with a fresh seed from the process-wide random source, which is
// seeded once by the operating system and serves any thread.
ByteHasher fresh_byte_hasher();

// Whether every value of positions [0, n) of a layout is shorter than 2^32 bytes.
template <class Offset>
bool sizes_fit_u32(const OffsetBytes<Offset>& layout, std::uint64_t n) noexcept {
    if constexpr (sizeof(Offset) <= 4) return true;
    // Unsigned, so that offsets rewritten since the import cannot overflow.
    return n == 0 || static_cast<std::uint64_t>(layout.offsets[n]) - static_cast<std::uint64_t>(layout.offsets[0]) <=
                         0xFFFFFFFFu;
}
inline bool sizes_fit_u32(const ViewBytes&, std::uint64_t) noexcept { return true; }  // lengths are 32-bit

using Offset32Bytes = OffsetBytes<std::int32_t>;
using Offset64Bytes = OffsetBytes<std::int64_t>;

// A validated byte-string column (or a dictionary's values array) of `length`
// positions, as a key column of the hash path. It borrows the Arrow buffers,
// which must outlive every key taken from it.
template <class Layout>
struct ByteColumn {
    using Key = ByteKey;
    using KeyEqual = std::equal_to<ByteKey>;
    using Hash = ByteHasher;
    using SortKey = ByteKey;
    // Keys are costly to hold once per chunk: many of them take the routed path,
    // whose maps hold a key's size in 32 bits.
    static constexpr bool kRoutesRows = true;

    Layout layout;
    Validity validity;  // absent when the array has no bitmap
    std::uint64_t length = 0;

    std::uint64_t size() const noexcept { return length; }
    // Byte-string paths test the bitmap whenever there is one.
    bool nullable() const noexcept { return static_cast<bool>(validity); }
    bool is_null(std::uint64_t p) const noexcept { return validity && !validity.valid(p); }
    // The bytes of a position known to be valid (InvalidInput if they have
    // left the buffers since the import).
    ByteKey key(std::uint64_t p) const {
        const std::string_view bytes = layout.bytes(p);
        return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    }
    ByteKey sort_key(std::uint64_t p) const { return key(p); }
    // Every map and every call's shard routing draw a fresh seed.
    ByteHasher map_hash() const { return fresh_byte_hasher(); }
    ByteHasher shard_hash() const { return fresh_byte_hasher(); }
    bool sizes_fit_u32() const noexcept { return factorize::sizes_fit_u32(layout, length); }
};

// The key of position p, or nothing when p is null (its bytes are then not read).
template <class Layout>
std::optional<ByteKey> byte_key_at(const ByteColumn<Layout>& column, std::uint64_t p) {
    if (column.is_null(p)) return std::nullopt;
    return column.key(p);
}

}  // namespace korvane::factorize
