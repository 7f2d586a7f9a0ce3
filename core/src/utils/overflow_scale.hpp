// Rescue of sums of finite doubles that pass the largest double.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>

namespace korvane {

// A power of two below 1 / n: n finite doubles scaled by it add up (in any
// order) without passing the largest double. Scaling by a power of two is exact
// short of the subnormal range, so the shares, means and ratios that a caller
// forms again over scaled values when a plain sum overflowed are those of
// unbounded arithmetic; the plain path keeps its bits.
inline double overflow_free_scale(std::size_t n) { return std::ldexp(1.0, -static_cast<int>(std::bit_width(n))); }

}  // namespace korvane
