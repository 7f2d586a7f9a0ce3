/*
 * Checks value_run_boundaries, which splits a column into maximal stretches of equal neighbouring
 * values and returns each stretch as a half-open [start, end) pair. Empty and tiny columns, a long
 * column under 1 and 8 threads, and random columns of every integer width are each compared with
 * expected positions built independently of the function.
 */
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "grouping/run_boundaries.hpp"

namespace korvane {
namespace {

using Positions = std::vector<std::uint64_t>;

TEST(ValueRunBoundaries, SmallColumns) {
    auto r = value_run_boundaries(std::span<const std::int32_t>{});
    EXPECT_TRUE(r.starts.empty());
    EXPECT_TRUE(r.ends.empty());
    const std::vector<std::uint8_t> one{9};
    r = value_run_boundaries(std::span<const std::uint8_t>(one));
    EXPECT_EQ(r.starts, Positions{0});
    EXPECT_EQ(r.ends, Positions{1});
    // The last 5 is a run of its own, because runs are adjacent equal values, not distinct values.
    const std::vector<std::int64_t> back{5, 5, 7, 5};
    r = value_run_boundaries(std::span<const std::int64_t>(back));
    EXPECT_EQ(r.starts, (Positions{0, 2, 3}));
    EXPECT_EQ(r.ends, (Positions{2, 3, 4}));
    // Signed values that share their low bytes still differ.
    const std::vector<std::int16_t> sign{-1, -1, 255, 255};
    r = value_run_boundaries(std::span<const std::int16_t>(sign));
    EXPECT_EQ(r.ends, (Positions{2, 4}));
}

TEST(ValueRunBoundaries, LongColumnAnyThreadCount) {
    std::mt19937_64 rng(3);
    std::vector<std::uint32_t> v;
    Positions ends;
    for (std::uint32_t run = 0; v.size() < 500000; ++run) {
        const std::size_t length = 1 + rng() % (run % 7 == 0 ? 200000 : 30);
        // Consecutive blocks take run % 3, which always differs from the previous block's value,
        // so each block is exactly one run; every seventh block may be up to 200000 long.
        v.insert(v.end(), length, static_cast<std::uint32_t>(run % 3));
        ends.push_back(v.size());
    }
    Positions starts{0};
    // Starts are 0 followed by every end except the last.
    starts.insert(starts.end(), ends.begin(), ends.end() - 1);
    for (int threads : {1, 8}) {
        const auto r = tbb::task_arena(threads).execute(
            [&] { return value_run_boundaries(std::span<const std::uint32_t>(v)); });
        EXPECT_EQ(r.starts, starts);
        EXPECT_EQ(r.ends, ends);
    }
}

// Every element width, with values that differ only in their sign or high bytes.
template <class T>
void check_against_pairwise(std::mt19937_64& rng) {
    std::vector<T> v(3000);
    // The choices are 0, all bits set, only the second-highest bit set, and 1. Each element then
    // repeats its predecessor with chance 3 in 4, which forms runs.
    const T choices[] = {T(0), T(-1), T(T(1) << (sizeof(T) * 8 - 2)), T(1)};
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i > 0 && rng() % 4 != 0 ? v[i - 1] : choices[rng() % 4];
    Positions starts{0}, ends;
    for (std::size_t j = 1; j < v.size(); ++j)
        if (v[j] != v[j - 1]) starts.push_back(j), ends.push_back(j);
    ends.push_back(v.size());
    const auto r = value_run_boundaries(std::span<const T>(v));
    EXPECT_EQ(r.starts, starts) << sizeof(T);
    EXPECT_EQ(r.ends, ends) << sizeof(T);
}

TEST(ValueRunBoundaries, EveryElementType) {
    std::mt19937_64 rng(8);
    check_against_pairwise<std::int8_t>(rng);
    check_against_pairwise<std::uint8_t>(rng);
    check_against_pairwise<std::int16_t>(rng);
    check_against_pairwise<std::uint16_t>(rng);
    check_against_pairwise<std::int32_t>(rng);
    check_against_pairwise<std::uint32_t>(rng);
    check_against_pairwise<std::int64_t>(rng);
    check_against_pairwise<std::uint64_t>(rng);
}

}  // namespace
}  // namespace korvane
