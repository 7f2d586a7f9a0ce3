#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "in_arena.hpp"
#include "measures/fitting/truncated_powerlaw.hpp"
#include "measures/fitting/visitation_law.hpp"

namespace korvane {
namespace {

// The largest bin count has no edge vector: edges are computed while each
// point looks for its bin, so the call is quick and every distinct x ends in a
// bin of its own.
TEST(VisitationLawBins, LargestBinCountNeedsNoEdgeVector) {
    std::vector<VisitationLawPoint> points;
    for (int i = 0; i < 200; ++i) points.push_back({std::pow(1.1, i), 1.0 + i});
    points.push_back(points.back());
    const VisitationLawBins bins = bin_visitation_law_points(points, std::numeric_limits<std::uint64_t>::max());
    ASSERT_EQ(bins.centres.size(), 200u);
    for (std::size_t i = 0; i < 200; ++i) EXPECT_NEAR(bins.centres[i] / points[i].x, 1.0, 1e-12);
    EXPECT_EQ(bins.means.back(), 200.0);
}

// The outer edges are the extreme x themselves, so one bin holds every point.
TEST(VisitationLawBins, OneBinHoldsEveryPoint) {
    const std::vector<VisitationLawPoint> points{{0.3, 1.0}, {0.7, 2.0}, {5.0, 6.0}};
    const VisitationLawBins bins = bin_visitation_law_points(points, 1);
    ASSERT_EQ(bins.centres.size(), 1u);
    EXPECT_EQ(bins.centres[0], std::sqrt(5.0 * 0.3));
    EXPECT_EQ(bins.means[0], 3.0);
}

// Candidates whose error is NaN never win; when none has a finite error the
// starting record comes back. The winner is the same on one thread and on many.
TEST(TruncatedPowerLawSearch, NaNLosesAndThreadsAgree) {
    const std::vector<double> x{1.0, 2.0, 4.0, 8.0}, ln_y{0.0, -1.0, -2.2, -3.1};
    const std::vector<double> betas{0.5, 1.0, 1.5}, kappas{5.0, 50.0};
    // r0 = -10 makes every log(x + r0) NaN.
    const std::vector<double> r0s{-10.0, 0.01, 0.1, 1.0, 3.0, -20.0};
    const auto search = [&](std::vector<double> grid) {
        return truncated_powerlaw_grid_search(grid, betas, kappas, x, ln_y);
    };
    const TruncatedPowerLawFit one = in_arena(1, [&] { return search(r0s); });
    const TruncatedPowerLawFit many = in_arena(8, [&] { return search(r0s); });
    EXPECT_TRUE(std::isfinite(one.sse));
    EXPECT_GT(one.r0, 0.0);
    EXPECT_EQ(std::memcmp(&one, &many, sizeof one), 0);
    const TruncatedPowerLawFit none = search({-10.0, -20.0});
    EXPECT_EQ(std::memcmp(&none, &kTruncatedPowerLawStart, sizeof none), 0);
}

}  // namespace
}  // namespace korvane
