/*
 * Tests F32KdTree's radius counting against a single-precision row scan, including retired rows
 * and degenerate inputs. It then checks shape_signature_length's depth limit, and checks that
 * compute_shape_signatures gives the same bits under any thread count and refuses work beyond its
 * memory budget. grid_rows supplies rows on integer lattices scaled by a factor, so many squared
 * distances land exactly on the radius and the tree's inclusive comparison is tested at its
 * boundary.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "in_arena.hpp"
#include "trajectory/shape_signatures.hpp"
#include "utils/checked.hpp"
#include "utils/f32_kd_tree.hpp"

namespace korvane {
namespace {

// Passed as the needed count, no real set of rows reaches it, so count_within returns the exact
// count.
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// The rows within the radius, one by one: the single-precision test in dimension order.
std::vector<std::size_t> scanned_within(const std::vector<float>& rows, std::size_t dim, const float* q, float r2) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < rows.size() / dim; ++i) {
        float sum = 0.0f;
        for (std::size_t d = 0; d < dim; ++d) {
            const float t = rows[i * dim + d] - q[d];
            sum += t * t;
        }
        if (sum <= r2) out.push_back(i);
    }
    return out;
}

// Rows on a grid at one scale (so that many distances equal the radius), a few at other scales.
std::vector<float> grid_rows(std::size_t n, std::size_t dim, float scale, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> cell(-4, 4);
    std::vector<float> rows(n * dim);
    for (float& v : rows) v = static_cast<float>(cell(gen)) * scale;
    return rows;
}

TEST(F32KdTree, RadiusQueriesAreTheRowScanAtEveryScale) {
    // Subnormal, ordinary and huge coordinates; radii on the grid (distances exactly at the
    // radius), between grid steps, zero and infinite.
    for (const float scale : {1e-42f, 1e-20f, 0.25f, 3e18f, 1e37f}) {
        for (const std::size_t dim : {1u, 2u, 5u, 12u}) {
            const auto rows = grid_rows(300, dim, scale, static_cast<std::uint32_t>(dim));
            const F32KdTree tree(rows, dim);
            for (const float steps : {0.0f, 1.0f, 1.5f, 2.0f, std::sqrt(2.0f), 3.0f}) {
                const float radius = steps * scale;
                for (const float r2 : {radius * radius, std::numeric_limits<float>::infinity()}) {
                    for (std::size_t i = 0; i < 300; i += 7) {
                        std::vector<std::size_t> found;
                        const std::size_t count =
                            tree.count_within(tree.row(i), r2, kAll, [&](std::size_t j) { found.push_back(j); });
                        // The visit order is not relied upon, so found is sorted before comparing.
                        std::sort(found.begin(), found.end());
                        ASSERT_EQ(found, scanned_within(rows, dim, &rows[i * dim], r2))
                            << "scale " << scale << " dim " << dim << " radius " << radius << " row " << i;
                        ASSERT_EQ(count, found.size());
                    }
                }
            }
        }
    }
}

TEST(F32KdTree, RetiredRowsAreCountedButNotVisited) {
    // Whatever the count needed, every unretired row within the radius is visited; the count is
    // exact below the need and at least the need otherwise.
    const auto rows = grid_rows(500, 3, 0.5f, 11);
    F32KdTree tree(rows, 3);
    // Retires every row whose index is a multiple of 3, row 0 included.
    for (std::size_t i = 0; i < 500; i += 3) tree.retire(i);
    tree.retire(0);  // twice: no effect
    for (const std::size_t need : {kAll, std::size_t{1}, std::size_t{6}, std::size_t{40}}) {
        for (const float r2 : {0.0f, 1.0f, 4.0f, std::numeric_limits<float>::infinity()}) {
            for (std::size_t i = 1; i < 500; i += 11) {
                std::vector<std::size_t> found;
                const std::size_t count =
                    tree.count_within(tree.row(i), r2, need, [&](std::size_t j) { found.push_back(j); });
                std::vector<std::size_t> expected = scanned_within(rows, 3, &rows[i * 3], r2);
                // Retired rows count toward the total. Below the need the total is exact;
                // otherwise the search may stop once it reaches the need.
                if (expected.size() < need) ASSERT_EQ(count, expected.size());
                else ASSERT_GE(count, need);
                // Retired rows are never visited, so they are removed from the expected visit
                // list.
                std::erase_if(expected, [](std::size_t j) { return j % 3 == 0; });
                std::sort(found.begin(), found.end());
                ASSERT_EQ(found, expected);
            }
        }
    }
}

TEST(F32KdTree, CoincidentAndEmptyRows) {
    const std::vector<float> same(200 * 3, 1.5f);
    F32KdTree tree(same, 3);
    for (std::size_t i = 0; i < 200; ++i) tree.retire(i);
    // All 200 rows coincide at distance 0, which r2 = 0 includes; every row is counted and, since
    // all are retired, none is visited.
    EXPECT_EQ(tree.count_within(tree.row(17), 0.0f, kAll, [&](std::size_t) { ADD_FAILURE(); }), 200u);
    const F32KdTree empty(std::vector<float>{}, 4);
    const float q[4] = {0, 0, 0, 0};
    // An empty tree counts nothing and visits nothing.
    EXPECT_EQ(empty.count_within(q, 1.0f, kAll, [&](std::size_t) { ADD_FAILURE(); }), 0u);
}

TEST(ShapeSignatureLength, EveryRepresentableLengthIsFoundAndNoneWraps) {
    EXPECT_EQ(trajectory::shape_signature_length(0), 0u);
    // Lengths follow d(d + 1) / 2: depth 4 gives 10 and depth 5 gives 15.
    EXPECT_EQ(trajectory::shape_signature_length(4), 10u);
    EXPECT_EQ(trajectory::shape_signature_length(5), 15u);
    // The largest depth whose length fits: d(d+1)/2 <= 2^64 - 1.
    const std::uint64_t largest = 6074000999u;
    EXPECT_EQ(trajectory::shape_signature_length(largest), 18446744070963499500u);
    // The next depth's length exceeds 2^64 - 1. At the maximum depth, d + 1 itself wraps to 0 in
    // uint64, so a product taken without checks would give 0 instead of throwing.
    EXPECT_THROW(trajectory::shape_signature_length(largest + 1), SizeOverflow);
    EXPECT_THROW(trajectory::shape_signature_length(std::numeric_limits<std::uint64_t>::max()), SizeOverflow);
    EXPECT_THROW(trajectory::shape_signature_length(std::numeric_limits<std::uint64_t>::max() - 1), SizeOverflow);
}

TEST(ShapeSignatures, SameBitsForOneAndEightThreads) {
    std::mt19937 gen(5);
    std::normal_distribution<double> step(0.0, 0.01);
    std::vector<std::vector<double>> lats(500), lngs(500);
    std::vector<trajectory::TrajectoryPoints> points;
    for (std::size_t i = 0; i < lats.size(); ++i) {
        // Trajectories have 2 to 98 points and are random walks starting from (10, 20).
        const std::size_t n = 2 + i % 97;
        double la = 10.0, ln = 20.0;
        for (std::size_t k = 0; k < n; ++k) lats[i].push_back(la += step(gen)), lngs[i].push_back(ln += step(gen));
        points.push_back({lats[i], lngs[i]});
    }
    MemoryBudget budget;
    const auto one = in_arena(1, [&] { return trajectory::compute_shape_signatures(points, 7, budget); });
    const auto eight = in_arena(8, [&] { return trajectory::compute_shape_signatures(points, 7, budget); });
    // Depth 7 gives 7 * 8 / 2 = 28 values per trajectory.
    ASSERT_EQ(one.size(), 500u * 28u);
    // Compares bit patterns, which, unlike ==, separates -0.0 from 0.0 and matches identical NaNs.
    EXPECT_TRUE(std::equal(one.begin(), one.end(), eight.begin(), [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    }));
}

TEST(ShapeSignatures, RefuseValuesBeyondTheBudgetBeforeAllocating) {
    // Two trajectories at depth 3 are 2 x 6 doubles: a budget one byte short
    // refuses them, one that holds them serves them.
    const std::vector<double> lat{0.0, 1.0, 2.0}, lng{0.0, 0.0, 1.0};
    const std::vector<trajectory::TrajectoryPoints> points{{lat, lng}, {lng, lat}};
    MemoryBudget short_budget(12 * sizeof(double) - 1);
    EXPECT_THROW(trajectory::compute_shape_signatures(points, 3, short_budget), SizeOverflow);
    MemoryBudget enough(12 * sizeof(double));
    // Depth 3 gives 3 * 4 / 2 = 6 values per trajectory, 12 for the pair.
    EXPECT_EQ(trajectory::compute_shape_signatures(points, 3, enough).size(), 12u);
}

}  // namespace
}  // namespace korvane
