// Memory for large tables read at random (hash maps, direct-indexed tables):
// blocks of 8 MiB and more are mapped anonymously and advised to use huge
// pages, so that random probes do not miss the TLB on nearly every access.
// Smaller blocks come from malloc.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "utils/uninitialized.hpp"

namespace korvane {

// Large blocks are always zero (fresh anonymous pages); small ones are zeroed
// when asked. Throws std::bad_alloc.
void* allocate_large(std::size_t bytes, bool zeroed);
void free_large(void* p, std::size_t bytes) noexcept;

// Advises huge pages for the whole 2 MiB pages inside [p, p + bytes) of a large
// block not yet written (e.g. a fresh vector that a parallel pass fills): its
// first touch then faults once per 2 MiB instead of once per 4 KiB. Advice
// only; blocks below 8 MiB are left alone.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

template <class T>
struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_large(n * sizeof(T), false)); }
    void deallocate(T* p, std::size_t n) noexcept { free_large(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
};

// A vector left uninitialised by resize (utils/uninitialized.hpp) on such
// memory: for large outputs that a parallel pass writes completely.
template <class T>
using UninitHugeVector = std::vector<T, DefaultInitAllocator<T, HugePageAllocator<T>>>;

}  // namespace korvane
