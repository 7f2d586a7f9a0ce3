#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "utils/errors.hpp"
#include "utils/random.hpp"

namespace korvane {
namespace {

TEST(Random, GoldenVectors) {
    EXPECT_EQ(splitmix64_finalize(0x9e3779b97f4a7c15ULL), 0xe220a8397b1dcdafULL);
    const Xoshiro256pp::State seed0{0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL, 0x06c45d188009454fULL,
                                    0xf88bb8a8724c81ecULL};
    EXPECT_EQ(Xoshiro256pp(0).state(), seed0);
    auto g = Xoshiro256pp::from_state({1, 2, 3, 4});
    EXPECT_EQ(g.next_u64(), 41943041ULL);
    EXPECT_EQ(g.next_u64(), 58720359ULL);
    EXPECT_EQ(g.next_u64(), 3588806011781223ULL);
}

TEST(Random, UnitDrawsTakeTheTopBitsOfOneOutput) {
    // Outputs with all top bits set give the largest draws, which stay below 1.
    for (const std::uint64_t seed : {0ULL, 1ULL, 42ULL, ~0ULL}) {
        Xoshiro256pp a(seed), b(seed), c(seed);
        for (int k = 0; k < 100; ++k) {
            const std::uint64_t x = c.next_u64();
            const double u52 = uniform_unit_f64(a);
            const double u53 = uniform_unit_f64_53bit(b);
            EXPECT_EQ(u52, static_cast<double>(x >> 12) * 0x1.0p-52);
            EXPECT_EQ(u53, static_cast<double>(x >> 11) * 0x1.0p-53);
            EXPECT_LT(u52, 1.0);
            EXPECT_LT(u53, 1.0);
        }
        EXPECT_EQ(a.state(), c.state());
        EXPECT_EQ(b.state(), c.state());
    }
}

TEST(Random, IndexBelowRejectsLowWordsAboveTheZone) {
    // n = 2: zone = 2^63 - 1, so an output whose low product word exceeds it
    // (x with its top bit clear and x*2 >= 2^63, i.e. bit 62 set) is drawn again.
    Xoshiro256pp replay(7), g(7);
    for (int k = 0; k < 200; ++k) {
        std::uint64_t expected;
        for (;;) {
            const unsigned __int128 p = static_cast<unsigned __int128>(replay.next_u64()) * 2;
            if (static_cast<std::uint64_t>(p) <= 0x7fffffffffffffffULL) {
                expected = static_cast<std::uint64_t>(p >> 64);
                break;
            }
        }
        EXPECT_EQ(uniform_index_below(g, 2), expected);
    }
    EXPECT_EQ(g.state(), replay.state());
}

TEST(Random, IndexBelowCoversTheRangeUniformly) {
    Xoshiro256pp g(123);
    std::array<int, 6> counts{};
    for (int k = 0; k < 60000; ++k) {
        const std::uint64_t v = uniform_index_below(g, 6);
        ASSERT_LT(v, 6u);
        ++counts[v];
    }
    for (const int c : counts) EXPECT_NEAR(c, 10000, 400);
    Xoshiro256pp one(5);
    EXPECT_EQ(uniform_index_below(one, 1), 0u);
    EXPECT_NE(one.state(), Xoshiro256pp(5).state());  // consumed at least one output
    EXPECT_EQ(uniform_index_below(one, ~0ULL) < ~0ULL, true);
}

TEST(Random, EmptyRangeIsPanic) {
    Xoshiro256pp g(1);
    EXPECT_THROW(uniform_index_below(g, 0), Panic);
}

TEST(Random, MasterSeedsDiffer) {
    // Two 64-bit values from the OS source coincide with probability 2^-64.
    EXPECT_NE(draw_master_seed(), draw_master_seed());
}

}  // namespace
}  // namespace korvane
