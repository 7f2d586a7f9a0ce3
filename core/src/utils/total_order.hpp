// The IEEE 754 totalOrder of doubles and floats, for sorts and tie-breaks whose outcome
// reaches a result: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN, and
// distinct bit patterns never compare equal, so every sort over it is total.
#pragma once

#include <bit>
#include <compare>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

// The bit pattern read as a signed integer with the low 63 bits inverted when
// the sign is set: integer order of the keys is the total order of the doubles.
constexpr std::int64_t total_order_key(double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// The double of a key: the transform keeps the sign bit, so it is its own inverse.
constexpr double from_total_order_key(std::int64_t key) {
    return std::bit_cast<double>(key ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(key >> 63) >> 1));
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

// A sorted copy of the values in the total order, sorted on the calling
// thread (a radix sort of the keys).
std::vector<double> sorted_in_total_order(std::span<const double> values);

}  // namespace korvane
