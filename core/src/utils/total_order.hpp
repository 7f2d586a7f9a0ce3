// The IEEE 754 total order of doubles, used wherever a sort or tie-break on
// float64 must be fully determined: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN,
// and distinct bit patterns never compare equal.
#pragma once

#include <bit>
#include <cstdint>

namespace korvane {

// The bit pattern read as a signed integer with the low 63 bits inverted when the
// sign bit is set: integer order of the keys is the total order of the doubles.
constexpr std::int64_t total_order_key(double x) noexcept {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

constexpr bool total_order_less(double a, double b) noexcept { return total_order_key(a) < total_order_key(b); }

}  // namespace korvane
