// Work over [0, n) in chunks of a fixed size on the pool: the chunks depend on
// n alone, so what is gathered chunk by chunk comes out the same for any
// number of threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include <tbb/parallel_for.h>

#include "utils/uninitialized.hpp"

namespace korvane {

inline constexpr std::size_t kChunkPositions = std::size_t{1} << 16;

// Calls f(p) for p < pieces, on the pool when there are several. Nested in one
// task per user, a single piece runs inline, without the cost of a parallel
// loop.
template <class F>
void run_pieces(std::size_t pieces, F&& f) {
    if (pieces > 1)
        tbb::parallel_for(std::size_t{0}, pieces, f);
    else if (pieces == 1)
        f(std::size_t{0});
}

inline std::size_t chunk_count(std::size_t n) { return (n + kChunkPositions - 1) / kChunkPositions; }

// Calls f(c, begin, end) for the consecutive chunks of kChunkPositions
// positions that cover [0, n) (the last may be shorter).
template <class F>
void for_each_chunk(std::size_t n, F&& f) {
    run_pieces(chunk_count(n), [&](std::size_t c) {
        f(c, c * kChunkPositions, std::min(n, (c + 1) * kChunkPositions));
    });
}

// value(i) for every i < n with keep(i), in increasing i: the chunks count
// what they keep, then write from their offsets.
template <class T, class Keep, class Value>
UninitVector<T> select_in_order(std::size_t n, Keep keep, Value value) {
    const std::size_t chunks = chunk_count(n);
    if (chunks <= 1) {  // one pass into room for everything
        UninitVector<T> out(n);
        std::size_t k = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (keep(i)) out[k++] = value(i);
        out.resize(k);
        return out;
    }
    std::vector<std::size_t> offset(chunks + 1, 0);
    for_each_chunk(n, [&](std::size_t c, std::size_t begin, std::size_t end) {
        std::size_t kept = 0;
        for (std::size_t i = begin; i < end; ++i) kept += keep(i) ? 1 : 0;
        offset[c + 1] = kept;
    });
    for (std::size_t c = 0; c < chunks; ++c) offset[c + 1] += offset[c];
    UninitVector<T> out(offset[chunks]);
    for_each_chunk(n, [&](std::size_t c, std::size_t begin, std::size_t end) {
        std::size_t k = offset[c];
        for (std::size_t i = begin; i < end; ++i)
            if (keep(i)) out[k++] = value(i);
    });
    return out;
}

}  // namespace korvane
