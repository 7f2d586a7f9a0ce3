#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "in_arena.hpp"
#include "preprocessing/clustering.hpp"

namespace korvane::preprocessing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The nearest centre one row at a time: strictly nearer moves, from +infinity and label 0.
template <class T, std::size_t D>
std::vector<std::uint32_t> scanned_labels(const PointColumns<T, D>& x, const std::vector<Centre<T, D>>& centres) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < x[0].size(); ++i) {
        T best = std::numeric_limits<T>::infinity();
        std::uint32_t label = 0;
        for (std::size_t j = 0; j < centres.size(); ++j) {
            T s = 0;
            for (std::size_t d = 0; d < D; ++d) s += (x[d][i] - centres[j][d]) * (x[d][i] - centres[j][d]);
            if (s < best) best = s, label = static_cast<std::uint32_t>(j);
        }
        out.push_back(label);
    }
    return out;
}

TEST(NearestCentres, VectorBlocksAndTailsAgreeWithTheRowScan) {
    // 259 rows: full blocks, a short block and a tail of fewer rows than a vector holds. Repeated
    // centres tie (the lowest index wins), a NaN centre never wins, NaN rows keep label 0.
    std::vector<double> a, b;
    for (int i = 0; i < 259; ++i) {
        a.push_back(i % 7 == 3 ? kNaN : (i % 11) * 0.5);
        b.push_back((i % 5) * 0.25 - 0.5);
    }
    const std::vector<Centre<double, 2>> centres{{4.0, 0.0}, {1.0, -0.25}, {kNaN, 0.0}, {1.0, -0.25}, {2.5, 0.5}};
    const PointColumns<double, 2> x{std::span<const double>(a), std::span<const double>(b)};
    const auto expected = scanned_labels(x, centres);
    EXPECT_EQ((nearest_centre_labels<double, 2>(x, centres, RowSchedule::in_order)), expected);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(expected[i], 2u);
        EXPECT_NE(expected[i], 3u);
    }

    std::vector<float> v;
    for (int i = 0; i < 70001; ++i) v.push_back(static_cast<float>((i * 37) % 1000) * 0.01f);
    const std::vector<Centre<float, 1>> points{{2.0f}, {5.0f}, {5.0f}, {9.5f}};
    const PointColumns<float, 1> y{std::span<const float>(v)};
    const auto on_pool =
        in_arena(4, [&] { return nearest_centre_labels<float, 1>(y, points, RowSchedule::pooled_pieces); });
    EXPECT_EQ(on_pool, scanned_labels(y, points));
}

TEST(KMeans, BestRunOfSeparatedGroups) {
    const std::vector<double> a{0.0, 10.0, 0.5, 10.5, 0.0, 10.0};
    const std::vector<double> b{0.0, 0.0, 0.0, 0.0, 1.0, 1.0};
    KMeansSettings<double> s;
    s.n_clusters = 2;
    s.max_iter = 300;
    s.movement_threshold = 1e-8;
    s.n_runs = 3;
    s.seed = 11;
    const auto fit = kmeans_best_run<double, 2>({std::span<const double>(a), std::span<const double>(b)}, s);
    ASSERT_TRUE(fit.has_value());
    const std::uint32_t left = fit->labels[0];
    EXPECT_EQ(fit->labels, (std::vector<std::uint32_t>{left, 1 - left, left, 1 - left, left, 1 - left}));
    EXPECT_EQ(fit->centres[left], (Centre<double, 2>{1.0 / 6.0, 1.0 / 3.0}));
    // Per group: (1/6)^2 + (1/3)^2 + (1/6)^2 + 2 * (1/3)^2 + (2/3)^2 = 5/6.
    EXPECT_NEAR(fit->inertia, 2 * 5.0 / 6.0, 1e-12);
}

// Every assignment of a run gives the labels a full scan gives under the centres of the update
// before it: the fit stopped after t + 1 iterations holds the labels of assignment t + 1, the fit
// stopped after t the centres they were assigned from (a run is the same up to where it stops).
template <class T, std::size_t D>
void expect_assignments_are_full_scans(const PointColumns<T, D>& x, KMeansSettings<T> s) {
    s.n_runs = 1;
    s.max_iter = 1;
    auto before = kmeans_best_run<T, D>(x, s);
    ASSERT_TRUE(before.has_value());
    for (std::uint64_t t = 2; t <= 60; ++t) {
        s.max_iter = t;
        auto after = in_arena(3, [&] { return kmeans_best_run<T, D>(x, s); });
        ASSERT_TRUE(after.has_value());
        if (after->labels == before->labels && after->centres == before->centres) break;  // the run stopped
        ASSERT_EQ(after->labels, scanned_labels(x, before->centres)) << "seed " << s.seed << ", assignment " << t;
        before = std::move(after);
    }
}

TEST(KMeans, AssignmentsKeepingLabelsByDistanceBoundsMatchFullScans) {
    // Coarse values (many exact ties), over several pieces of rows on the pool.
    std::vector<float> coarse;
    for (int i = 0; i < 40000; ++i) coarse.push_back(static_cast<float>((i * 7919) % 23) * 0.5f);
    // Values whose squares overflow single precision between the far ends: the distance from a row
    // to the nearest other centre comes out infinite, and finite once that centre moves (taking the
    // overflowed square as the bound keeps a stale label at seed 714, k = 2; other seeds end at an
    // infinite inertia).
    const std::vector<float> huge{
        -1.86929973e19f, 1.0248585e18f, -2.27913745e17f, -1.85380805e19f, -1.69256676e19f, -1.91355837e19f,
        -1.33835854e18f, -1.63828926e19f, -2.09626386e18f, 1.76397553e19f, -1.74726581e19f, -2.1168341e19f,
        -1.07906387e18f, 9.27051855e17f, -2.15705336e19f, -1.81108257e19f, -1.82695468e19f, 1.60915484e19f,
        -1.59656631e19f, -1.91490703e19f, 1.19708435e18f, -1.85375901e19f, -1.78304035e18f, -1.78901867e19f,
        -1.78109658e19f, -3.64849569e17f, -7.03550484e17f, -1.55719302e19f, -1.83670845e19f, -2.02429634e19f,
        1.91616619e19f, 1.61172198e19f, 1.95539149e19f, -1.70446238e19f, -1.57321994e19f, 4.15576156e17f,
        -2.1577234e19f, 1.77393535e19f, -1.72068677e18f, -5.29561565e17f, -2.05133246e19f, -1.97054012e19f};
    std::vector<double> a, b;
    for (int i = 0; i < 3000; ++i) {
        a.push_back(static_cast<double>((i * 31) % 17) * 0.25);
        b.push_back(static_cast<double>((i * 57) % 13) * 0.5 - 2.0);
    }
    for (const std::uint64_t seed : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 714u}) {
        for (const std::uint64_t k : {2u, 3u, 8u}) {
            KMeansSettings<float> f;
            f.n_clusters = k;
            f.movement_threshold = 0.0f;
            f.seed = seed;
            f.schedule = RowSchedule::pooled_pieces;
            expect_assignments_are_full_scans<float, 1>({std::span<const float>(coarse)}, f);
            if (seed == 714 && k == 2) expect_assignments_are_full_scans<float, 1>({std::span<const float>(huge)}, f);
            KMeansSettings<double> d;
            d.n_clusters = k;
            d.movement_threshold = 0.0;
            d.seed = seed;
            expect_assignments_are_full_scans<double, 2>({std::span<const double>(a), std::span<const double>(b)}, d);
        }
    }
}

TEST(KMeans, NoFiniteInertiaGivesNoRun) {
    const std::vector<float> v{0.0f, 1.0f, std::numeric_limits<float>::infinity(), 3.0f};
    KMeansSettings<float> s;
    s.n_clusters = 2;
    s.max_iter = 50;
    s.movement_threshold = 1e-4f;
    s.n_runs = 10;
    s.streams = RunStreams::one_stream;
    s.schedule = RowSchedule::pooled_pieces;
    EXPECT_FALSE((in_arena(2, [&] { return kmeans_best_run<float, 1>({std::span<const float>(v)}, s); })));
}

}  // namespace
}  // namespace korvane::preprocessing
