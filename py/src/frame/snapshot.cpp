/*
 * Copies bytes into a bool snapshot, with any non-zero byte becoming true, in pieces that may run
 * on the pool.
 */
#include "frame/snapshot.hpp"

namespace korvane::py {

Snapshot<bool> snapshot_of_flags(const std::uint8_t* source, std::size_t n) {
    Snapshot<bool> out(n);
    bool* target = out.data();
    copy_in_pieces(n, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) target[i] = source[i] != 0;
    });
    return out;
}

}  // namespace korvane::py
