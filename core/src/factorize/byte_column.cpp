#include "factorize/byte_column.hpp"

#include <atomic>
#include <random>

namespace korvane::factorize {

namespace {

std::uint64_t splitmix64(std::uint64_t x) noexcept {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::atomic<std::uint64_t>& seed_counter() {
    static std::atomic<std::uint64_t> counter = [] {
        std::random_device os;
        return (static_cast<std::uint64_t>(os()) << 32) ^ os();
    }();
    return counter;
}

}  // namespace

ByteHasher fresh_byte_hasher() {
    // Distinct counter values give distinct, well-spread seeds; one OS draw per process.
    return ByteHasher{splitmix64(seed_counter().fetch_add(0x9e3779b97f4a7c15ULL, std::memory_order_relaxed))};
}

}  // namespace korvane::factorize
