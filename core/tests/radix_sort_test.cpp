/*
 * Checks parallel_radix_sort against std::sort on seeded random 64-bit keys, each sorted inside
 * arenas of one and of eight threads.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "utils/radix_sort.hpp"

namespace korvane {
namespace {

TEST(ParallelRadixSort, MatchesStdSort) {
    std::mt19937_64 rng(9);
    struct Case {
        std::size_t n;
        std::uint64_t mask;
    };
    // Full-width keys, narrow keys (most passes skipped), one shared high digit,
    // duplicates, and sizes around the chunking.
    const Case cases[] = {{0, ~0ull},       {1, ~0ull},          {2, 1},       {1000, ~0ull},
                          {200000, 0xFFFF}, {300001, ~0ull},     {70000, 7},   {100000, 0xFF00FF00FF},
                          {250000, 0}};
    for (const auto& c : cases) {
        std::vector<std::uint64_t> keys(c.n);
        // Mask 0 gives all-zero keys. Mask 0xFF00FF00FF also sets the top byte to 0xAB, so that
        // digit is equal in every key.
        for (auto& k : keys) k = (rng() & c.mask) | (c.mask == 0xFF00FF00FF ? 0xAB00000000000000ull : 0);
        auto expected = keys;
        std::sort(expected.begin(), expected.end());
        for (int threads : {1, 8}) {
            auto sorted = keys;
            // Each thread count sorts its own copy of the keys.
            tbb::task_arena(threads).execute([&] { parallel_radix_sort(sorted); });
            ASSERT_EQ(sorted, expected) << c.n << " keys, " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace korvane
