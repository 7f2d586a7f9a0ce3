// Copies of caller-owned memory, taken while the interpreter lock is held.
//
// Another Python thread may write a NumPy array (any writable buffer) while a
// call runs without the interpreter lock. A call that checked a value there and
// read it again later could then use a value it never checked: an endpoint past
// the node count, a NaN that chooses no cell, a degree that changes a sort's
// order. So every NumPy or buffer-protocol argument is copied once, with the
// lock held, and the call checks and computes on the copy alone. A large copy
// is split over the pool while the lock stays held.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "frame/gil.hpp"
#include "utils/huge_pages.hpp"

namespace korvane::py {

// From this many bytes a copy runs on the pool, in pieces of about kSnapshotPieceBytes.
inline constexpr std::size_t kParallelSnapshotBytes = std::size_t{1} << 22;
inline constexpr std::size_t kSnapshotPieceBytes = std::size_t{1} << 20;

// Calls copy(begin, end) over consecutive pieces of the items [0, n), each
// piece's bounds a multiple of 64 items (so that a piece writes whole bytes of
// a bit-packed target): on the pool when the items take kParallelSnapshotBytes
// or more and the pool is free, else on the calling thread. The interpreter
// lock stays held throughout: the copy never waits for another call, and no
// other thread can change the source meanwhile.
template <class Copy>
void copy_in_pieces(std::size_t n, std::size_t item_bytes, const Copy& copy) {
    if (n == 0) return;
    if (n * item_bytes >= kParallelSnapshotBytes) {
        const std::size_t piece = (kSnapshotPieceBytes / item_bytes + 63) / 64 * 64;
        const std::size_t pieces = (n + piece - 1) / piece;
        const bool copied = compute_with_lock_if_free([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  for (std::size_t p = r.begin(); p != r.end(); ++p)
                                      copy(p * piece, std::min(n, (p + 1) * piece));
                              });
        });
        if (copied) return;
    }
    copy(std::size_t{0}, n);
}

// n elements of a trivially copyable type, left uninitialised until a copy
// fills them; on huge pages when large (utils/huge_pages.hpp). Holds no Python
// object, so it may be dropped on any thread.
template <class T>
class Snapshot {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Snapshot() = default;
    explicit Snapshot(std::size_t n)
        : data_(static_cast<T*>(allocate_large(n * sizeof(T), false)), Free{n * sizeof(T)}), size_(n) {}

    T* data() { return data_.get(); }
    std::span<const T> values() const { return {data_.get(), size_}; }

private:
    struct Free {
        std::size_t bytes = 0;
        void operator()(T* p) const noexcept { free_large(p, bytes); }
    };
    std::unique_ptr<T, Free> data_;
    std::size_t size_ = 0;
};

// The n elements at source, copied (see copy_in_pieces).
template <class T>
Snapshot<T> snapshot_of(const T* source, std::size_t n) {
    Snapshot<T> out(n);
    T* target = out.data();
    copy_in_pieces(n, sizeof(T), [&](std::size_t begin, std::size_t end) {
        std::memcpy(target + begin, source + begin, (end - begin) * sizeof(T));
    });
    return out;
}

// n bytes read as NumPy reads bools (any non-zero byte is True), copied as 0/1
// bools: C++ reads a bool only as 0 or 1.
Snapshot<bool> snapshot_of_flags(const std::uint8_t* source, std::size_t n);

}  // namespace korvane::py
