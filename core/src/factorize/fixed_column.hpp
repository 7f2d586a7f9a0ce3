// Fixed-width columns (integers, dates, timestamps, floats) as keyed columns.
//
// An integer is keyed by its stored bit pattern at its own width, so signed and
// unsigned columns of one width share maps; a float by canonical_float_key of
// its value widened to f64, so every NaN is one key, both zeros are one key,
// and unsigned key order is numeric order with NaN last.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <concepts>
#include <functional>
#include <span>
#include <type_traits>

#include "factorize/key_column.hpp"
#include "factorize/result.hpp"

namespace korvane::factorize {

inline std::uint64_t canonical_float_key(double x) {
    if (std::isnan(x)) return 0xFFF8000000000000ull;
    if (x == 0.0) return 0x8000000000000000ull;
    const auto b = std::bit_cast<std::uint64_t>(x);
    return (b >> 63) ? ~b : (b | 0x8000000000000000ull);
}

// Zero-extends the key (an 8-bit -1 hashes as 255), multiplies, rotates. Boost's
// maps post-mix it, so keys that share low bits within a shard do not cluster.
inline std::uint64_t fixed_key_hash(std::uint64_t key) {
    return std::rotl(key * 0xF1357AEA2E62A9C5ull, 26);
}

struct FixedKeyHash {
    std::uint64_t operator()(std::uint64_t key) const { return fixed_key_hash(key); }
};

template <class Elem>
concept FixedElement = std::is_arithmetic_v<Elem> && !std::is_same_v<Elem, bool> && sizeof(Elem) <= 8;

// The key of an element: its bit pattern at its own width, or the canonical
// float key.
template <class Elem>
struct FixedKeyOf {
    using type = std::make_unsigned_t<Elem>;
};
template <std::floating_point Elem>
struct FixedKeyOf<Elem> {
    using type = std::uint64_t;
};

template <FixedElement Elem>
struct FixedColumn {
    static constexpr bool kFloat = std::is_floating_point_v<Elem>;
    using Key = typename FixedKeyOf<Elem>::type;
    using KeyEqual = std::equal_to<Key>;
    using Hash = FixedKeyHash;
    // Integers order by their own signedness; floats by the canonical key.
    using SortKey = std::conditional_t<kFloat, std::uint64_t, Elem>;

    std::span<const Elem> values;
    Validity validity;      // absent when the column has no bitmap
    bool has_nulls = false; // a bitmap with a non-zero null count

    std::uint64_t size() const { return values.size(); }
    bool nullable() const { return has_nulls; }
    bool is_null(std::uint64_t row) const { return !validity.valid(row); }
    Key key(std::uint64_t row) const {
        if constexpr (kFloat)
            return canonical_float_key(static_cast<double>(values[row]));
        else
            return static_cast<Key>(values[row]);
    }
    SortKey sort_key(std::uint64_t row) const {
        if constexpr (kFloat)
            return key(row);
        else
            return values[row];
    }
    Hash map_hash() const { return {}; }
    Hash shard_hash() const { return {}; }
};

}  // namespace korvane::factorize
