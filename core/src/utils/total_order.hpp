// The IEEE 754 totalOrder of doubles and floats, for sorts and tie-breaks whose outcome
// reaches a result: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN, and
// distinct bit patterns never compare equal, so every sort over it is total.
#pragma once

#include <bit>
#include <compare>
#include <cstdint>

namespace korvane {

// The bit pattern read as a signed integer with the low 63 bits inverted when
// the sign is set: integer order of the keys is the total order of the doubles.
constexpr std::int64_t total_order_key(double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

constexpr std::strong_ordering total_order_compare(double a, double b) {
    return total_order_key(a) <=> total_order_key(b);
}

constexpr bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// The same order for 32-bit floats.
constexpr std::int32_t total_order_key_f32(float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

constexpr bool total_order_less_f32(float a, float b) { return total_order_key_f32(a) < total_order_key_f32(b); }

}  // namespace korvane
