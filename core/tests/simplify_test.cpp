/*
 * Checks the point-thinning routines on plane points. douglas_peucker_keep marks kept indices in a
 * caller-sized byte vector and uses a caller-owned stack of index pairs. The test confirms that
 * every dropped point lies within epsilon of the chord between its kept neighbours.
 * corridor_farthest_reach returns how far the corridor started at `from` extends.
 * corridor_greedy_chain writes a chain of indices into a vector that is replaced on each call.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "preprocessing/simplify/corridor.hpp"
#include "preprocessing/simplify/simplify.hpp"

namespace korvane::preprocessing {
namespace {

// A spiral of many turns: stretches split deep and often, with no recursion to exhaust.
TEST(DouglasPeuckerKeep, LongSpiralKeepsEveryDroppedPointWithinEpsilon) {
    // With a = 0.01 k, the 200,000 points cover 2,000 radians, about 318 turns, and the radius
    // grows steadily outward.
    const std::size_t n = 200'000;
    std::vector<PlanePoint> points(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double a = 0.01 * static_cast<double>(k);
        points[k] = {a * std::cos(a), a * std::sin(a)};
    }
    const double epsilon = 0.5;
    // Every mark starts at 0, so any 1 afterwards was set by the call. Both ends must come back
    // marked.
    std::vector<std::uint8_t> keep(n, 0);
    // The stack is empty scratch that the call fills and drains.
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    douglas_peucker_keep(points, epsilon, keep, stack);
    ASSERT_EQ(keep.front(), 1);
    ASSERT_EQ(keep.back(), 1);
    // last is the previous kept index. kept starts at 1 for the always-kept front.
    std::size_t last = 0, kept = 1;
    for (std::size_t k = 1; k < n; ++k) {
        if (!keep[k]) continue;
        const PlaneSegment chord(points[last], points[k]);
        // Each point strictly between two consecutive kept points must lie within epsilon of their
        // chord. The index is streamed so a failure names it.
        for (std::size_t i = last + 1; i < k; ++i) ASSERT_LE(chord.distance(points[i]), epsilon) << i;
        last = k;
        ++kept;
    }
    // Bounds from both sides, so the run neither keeps almost every point nor collapses to a few
    // chords.
    EXPECT_GT(kept, 1000u);
    EXPECT_LT(kept, n / 4);
}

TEST(CorridorFarthestReach, Cases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<PlanePoint> points;
        std::size_t from;
        double epsilon;
        std::size_t reach;
    };
    // In "stops at the first miss", (3, 0) is back on the ray through (1, 0), but (1, 5) misses
    // first, so reach is 1. With a negative epsilon, the reach is `from` itself.
    const Case cases[] = {
        {"last point", {{0, 0}, {1, 0}}, 1, 0.1, 1},
        {"straight line, epsilon 0", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 0, 0.0, 3},
        {"duplicates of the anchor, epsilon 0", {{0, 0}, {0, 0}, {1, 1}, {0, 0}, {2, 2}, {1, 0}}, 0, 0.0, 4},
        {"right angle at 2", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}}, 0, 0.01, 2},
        {"stops at the first miss", {{0, 0}, {1, 0}, {1, 5}, {3, 0}}, 0, 0.1, 1},
        {"within epsilon in any direction", {{0, 0}, {0.05, 0.05}, {-0.05, 0}, {5, 5}, {0, 5}}, 0, 0.1, 3},
        // Directions just below +pi and just above -pi are neighbours.
        {"west across +-pi", {{0, 0}, {-1, 0.01}, {-2, -0.01}, {-3, 0.01}, {-4, -0.01}}, 0, 0.05, 4},
        {"negative epsilon", {{0, 0}, {1, 0}, {2, 0}}, 0, -0.1, 0},
        {"NaN epsilon", {{0, 0}, {1, 0}, {1, 7}}, 0, nan, 2},
        {"NaN point", {{0, 0}, {nan, 0}, {1, 0}, {1, 7}}, 0, 0.1, 2},
    };
    // Each case's name is streamed so a failing row can be told apart.
    for (const Case& c : cases) EXPECT_EQ(corridor_farthest_reach(c.points, c.from, c.epsilon), c.reach) << c.name;
}

TEST(CorridorGreedyChain, ProgressesEvenWhenNoRayReaches) {
    const std::vector<PlanePoint> points{{0, 0}, {1, 0}, {2, 1}, {3, 0}};
    std::vector<std::size_t> chain;
    // A negative epsilon lets no ray reach, yet the chain still advances one index per step, so
    // every index is listed.
    corridor_greedy_chain(points, -1.0, chain);
    EXPECT_EQ(chain, (std::vector<std::size_t>{0, 1, 2, 3}));
    // The chain held four entries before this call and holds one after, so the output is replaced
    // rather than appended.
    corridor_greedy_chain(std::span<const PlanePoint>(points).first(1), 0.1, chain);
    EXPECT_EQ(chain, std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace korvane::preprocessing
