// Checked arithmetic for sizes that come from arguments: an overflow must become
// a clear MemoryError, never a wrapped size and a short allocation.
#pragma once

#include <concepts>
#include <new>

namespace korvane {

// Thrown when a size computed from arguments cannot be represented; the binding
// layer raises it as MemoryError, like any allocation that cannot be served.
struct SizeOverflow : std::bad_alloc {
    const char* what() const noexcept override { return "requested size overflows"; }
};

template <std::unsigned_integral T>
T checked_mul(T a, T b) {
    T r;
    if (__builtin_mul_overflow(a, b, &r)) throw SizeOverflow();
    return r;
}

template <std::unsigned_integral T>
T checked_add(T a, T b) {
    T r;
    if (__builtin_add_overflow(a, b, &r)) throw SizeOverflow();
    return r;
}

}  // namespace korvane
