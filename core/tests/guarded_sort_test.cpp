/*
 * Checks guarded_sort against std::sort on random inputs of many sizes, with few or many distinct
 * values, serially and in parallel inside a four-thread arena, then on ascending, descending and
 * constant runs. A second test passes comparators that contradict themselves: one returns
 * pseudo-random bits taken from a shared counter, the other always returns true. It checks that
 * the range still holds a permutation of its input and that guard values on both sides of it are
 * untouched.
 */
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "in_arena.hpp"
#include "utils/guarded_sort.hpp"

namespace korvane {
namespace {

// The generator is seeded with seed, so equal seeds give equal inputs; reducing modulo below caps
// the spread, and below must not be zero.
std::vector<std::uint64_t> random_values(std::size_t n, std::uint64_t below, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::vector<std::uint64_t> v(n);
    for (auto& x : v) x = gen() % below;
    return v;
}

TEST(GuardedSort, SortsAsStdSortDoes) {
    for (const std::size_t n : {0, 1, 2, 16, 17, 100, 10'000, 200'000}) {
        for (const std::uint64_t below : {std::uint64_t{3}, std::uint64_t{1} << 40}) {
            // The seed n + below differs for each size and spread (17 + 3 = 20, for example),
            // while the serial and parallel runs of one case share the same input.
            const auto input = random_values(n, below, n + below);
            auto want = input;
            std::sort(want.begin(), want.end());
            for (const bool parallel : {false, true}) {
                auto got = input;
                // The four-thread arena gives the parallel path the same thread count on any
                // machine.
                in_arena(4, [&] { guarded_sort(got.begin(), got.end(), std::less<>(), parallel); });
                EXPECT_EQ(got, want) << n << " values below " << below << (parallel ? ", parallel" : "");
            }
        }
    }
    // Runs already in order, reversed, or all equal stay within n log n.
    std::vector<std::uint64_t> ascending(100'000), descending(100'000), equal(100'000, 7);
    std::iota(ascending.begin(), ascending.end(), 0);
    // Filling through reverse iterators writes 0 at the back, so the vector runs from 99999 down
    // to 0.
    std::iota(descending.rbegin(), descending.rend(), 0);
    for (auto* v : {&ascending, &descending, &equal}) {
        guarded_sort(v->begin(), v->end(), std::less<>());
        EXPECT_TRUE(std::is_sorted(v->begin(), v->end()));
    }
}

// An order that contradicts itself (keys rewritten between two comparisons)
// gives some permutation of the range; nothing outside it is read or written.
TEST(GuardedSort, AnOrderThatContradictsItselfStaysInTheRange) {
    std::atomic<std::uint64_t> draws{0};
    const auto coin = [&](std::uint64_t, std::uint64_t) {
        // The counter is atomic because the parallel sort may call the comparator from several
        // threads; each call takes a fresh draw, so one pair can compare differently on two calls.
        const std::uint64_t x = draws.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
        return ((x ^ (x >> 31)) >> 17) & 1;
    };
    // Returning true for every pair makes both a < b and b < a hold.
    const auto always = [](std::uint64_t, std::uint64_t) { return true; };
    for (const std::size_t n : {2, 17, 1'000, 100'000}) {
        std::vector<std::uint64_t> input(n);
        std::iota(input.begin(), input.end(), 0);
        // Guard values on both sides, so that a write past the range shows.
        std::vector<std::uint64_t> padded(n + 2, ~std::uint64_t{0});
        std::copy(input.begin(), input.end(), padded.begin() + 1);
        const auto check = [&](const char* order) {
            // Any order of the interior passes, but a lost, duplicated or foreign value fails once
            // the interior is sorted and compared with 0..n-1.
            EXPECT_EQ(padded.front(), ~std::uint64_t{0}) << order << ", " << n;
            EXPECT_EQ(padded.back(), ~std::uint64_t{0}) << order << ", " << n;
            std::vector<std::uint64_t> got(padded.begin() + 1, padded.end() - 1);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, input) << order << ", " << n;
        };
        in_arena(4, [&] { guarded_sort(padded.begin() + 1, padded.end() - 1, coin, true); });
        check("coin");
        // This serial run starts from whatever order the coin run left.
        guarded_sort(padded.begin() + 1, padded.end() - 1, always);
        check("always less");
    }
}

}  // namespace
}  // namespace korvane
