// Sorting whose every access stays inside the range, whatever the order
// answers.
//
// std::sort and the pool's parallel sort scan until a sentinel element stops
// them, which holds only while the order is consistent. An order that reads
// its keys from the caller's memory (rows compared by their timestamps, byte
// strings borrowed from Arrow buffers) can contradict itself when another
// thread rewrites that memory during the call, and those scans then leave the
// range. Here every scan is bounded by the range's ends: an inconsistent order
// gives some permutation, never undefined behaviour. With a strict weak order
// the range comes out sorted, and with a strict total order (distinct rows,
// distinct keys) it is the one sorted permutation std::sort gives.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iterator>
#include <utility>

#include <tbb/parallel_invoke.h>

namespace korvane {

namespace guarded_sort_detail {

// Ranges up to this size are sorted by insertion.
inline constexpr std::ptrdiff_t kInsertionMax = 16;
// Parts above this size are sorted as two tasks when parallel.
inline constexpr std::ptrdiff_t kParallelMin = 8192;

template <class It, class Less>
void insert_sorted(It first, It last, Less& less) {
    if (first == last) return;
    for (It i = first + 1; i != last; ++i) {
        auto item = std::move(*i);
        It j = i;
        for (; j != first && less(item, *(j - 1)); --j) *j = std::move(*(j - 1));
        *j = std::move(item);
    }
}

// Moves the median of three elements to `first`, then splits [first + 1, last)
// around it with scans that stop at each other, never at an element; returns
// the pivot's final position p: no element of [first, p) is greater than it and
// none of [p + 1, last) is less (as far as a consistent order goes).
template <class It, class Less>
It split_at_pivot(It first, It last, Less& less) {
    It a = first + 1, b = first + (last - first) / 2, c = last - 1;
    if (less(*b, *a)) std::iter_swap(a, b);
    if (less(*c, *b)) {
        std::iter_swap(b, c);
        if (less(*b, *a)) std::iter_swap(a, b);
    }
    std::iter_swap(first, b);
    It lo = first + 1, hi = last;  // [first + 1, lo) not greater, [hi, last) not less
    while (true) {
        while (lo < hi && less(*lo, *first)) ++lo;
        while (lo < hi && less(*first, *(hi - 1))) --hi;
        if (lo >= hi) break;
        --hi;
        std::iter_swap(lo, hi);
        ++lo;
    }
    std::iter_swap(first, lo - 1);
    return lo - 1;
}

// Introsort: a part that still needs splitting after `depth` levels is heap
// sorted (the heap's walks are bounded by indices).
template <class It, class Less>
void introsort(It first, It last, Less& less, int depth, bool parallel) {
    while (last - first > kInsertionMax) {
        if (depth-- == 0) {
            std::make_heap(first, last, less);
            std::sort_heap(first, last, less);
            return;
        }
        const It p = guarded_sort_detail::split_at_pivot(first, last, less);
        if (parallel && last - first > kParallelMin) {
            tbb::parallel_invoke([&] { guarded_sort_detail::introsort(first, p, less, depth, true); },
                                 [&] { guarded_sort_detail::introsort(p + 1, last, less, depth, true); });
            return;
        }
        // The smaller part first, the larger one in this loop: the stack stays shallow.
        if (p - first < last - p) {
            guarded_sort_detail::introsort(first, p, less, depth, parallel);
            first = p + 1;
        } else {
            guarded_sort_detail::introsort(p + 1, last, less, depth, parallel);
            last = p;
        }
    }
    guarded_sort_detail::insert_sorted(first, last, less);
}

}  // namespace guarded_sort_detail

// Sorts [first, last) by `less` (see above); `parallel` splits large parts
// over the pool of the calling thread.
template <class It, class Less>
void guarded_sort(It first, It last, Less less, bool parallel = false) {
    const auto n = static_cast<std::size_t>(last - first);
    if (n < 2) return;
    guarded_sort_detail::introsort(first, last, less, 2 * static_cast<int>(std::bit_width(n)), parallel);
}

}  // namespace korvane
