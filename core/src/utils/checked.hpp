// Checked arithmetic for sizes that come from arguments: an overflow must become
// a clear MemoryError, never a wrapped size and a short allocation.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace korvane {

// Thrown when a size computed from arguments cannot be represented, or a result
// would not fit in memory (MemoryBudget): the binding layer raises it as
// MemoryError with its text, so the caller learns what to change.
class SizeOverflow : public std::bad_alloc {
public:
    explicit SizeOverflow(const char* text = "a size computed from the arguments is too large to represent")
        : text_(text) {}
    explicit SizeOverflow(const std::string& text) : text_(text) {}
    const char* what() const noexcept override { return text_.what(); }

private:
    // Copying an exception must not throw: a runtime_error's text is shared.
    std::runtime_error text_;
};
static_assert(std::is_nothrow_copy_constructible_v<SizeOverflow>);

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

// Counts that may legitimately exceed the range (a bound, not a size) stop at
// its largest value instead.
template <std::unsigned_integral T>
T saturating_mul(T a, T b) {
    T r;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<T>::max() : r;
}

template <std::unsigned_integral T>
T saturating_add(T a, T b) {
    T r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<T>::max() : r;
}

// A double truncated to uint64 without the undefined behaviour of a plain cast
// out of range: NaN and values below 0 give 0, values of 2^64 and above the
// largest uint64.
inline std::uint64_t saturating_u64(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 0x1.0p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

}  // namespace korvane
