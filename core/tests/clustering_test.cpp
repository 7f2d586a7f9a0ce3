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
