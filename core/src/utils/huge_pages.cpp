/*
 * Hands out large blocks by size: below 8 MiB from malloc or calloc, from 8 MiB on as a private
 * anonymous mapping advised to use huge pages. free_large must get the same byte count, since that
 * count alone picks free or munmap.
 */
#include "utils/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace korvane {

namespace {

// Below this a block fits the TLB's reach well enough.
constexpr std::size_t kMappedBytes = std::size_t{1} << 23;

}  // namespace

void* allocate_large(std::size_t bytes, bool zeroed) {
    if (bytes == 0) bytes = 1;
    if (bytes < kMappedBytes) {
        void* p = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
        if (!p) throw std::bad_alloc();
        return p;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);  // advice only: small pages still work
    return p;
}

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
    if (bytes < kMappedBytes) return;
    // Rounds p up and p + bytes down to 2 MiB: p at 1 MiB with 9 MiB gives begin 2 MiB and end 10
    // MiB.
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void free_large(void* p, std::size_t bytes) noexcept {
    if (bytes == 0) bytes = 1;
    if (bytes < kMappedBytes)
        std::free(p);
    else
        munmap(p, bytes);
}

}  // namespace korvane
