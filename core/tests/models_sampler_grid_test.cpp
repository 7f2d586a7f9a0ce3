#include <cfloat>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "models/sampler_grid.hpp"
#include "models/shared.hpp"

namespace korvane::models {
namespace {

using Count = unsigned __int128;

// The accepting draws of every grid point in [begin, end), one by one.
Count summed_draws(const SamplerGrid& grid, std::uint64_t begin, std::uint64_t end) {
    Count sum = 0;
    for (std::uint64_t k = begin; k < end; ++k) sum += grid.accepting_draws(k);
    return sum;
}

double share(Count count) { return std::ldexp(static_cast<double>(count), -104); }

// The grid's waits are the sampler's: u1 = k 2^-52 proposes t(k), and u2 =
// j 2^-52 accepts it while j is below its count.
TEST(SamplerGrid, CountsTheDrawsThatAcceptAProposal) {
    const SamplerGrid grid{1e-4, 1e-3, 1.8};
    for (const std::uint64_t k : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 40, kDrawGridPoints - 1}) {
        const double t = grid.wait_h(k);
        EXPECT_EQ(t, proposed_waiting_time_hours(1e-4, 1e-3, static_cast<double>(k) * 0x1.0p-52));
        const std::uint64_t count = grid.accepting_draws(k);
        const double power = waiting_time_acceptance(t, 1e-4, 1.8);
        if (count > 0) EXPECT_GT(power, static_cast<double>(count - 1) * 0x1.0p-52) << k;
        if (count < kDrawGridPoints) EXPECT_LE(power, static_cast<double>(count) * 0x1.0p-52) << k;
    }
    EXPECT_EQ(grid.accepting_draws(0), kDrawGridPoints);
    // A power that underflows accepts nothing; a positive one, u2 = 0 at least.
    const SamplerGrid steep{1e-4, 1.0, 1e10};
    EXPECT_EQ(steep.accepting_draws(kDrawGridPoints - 1), 0u);
    const SamplerGrid rare{1e-291, 3.6e11, 1.09};
    EXPECT_EQ(rare.accepting_draws(1), 1u);
}

TEST(SamplerGrid, FindsThresholdsOfWholeSecondsAndTheLastAcceptedDraw) {
    // xmin 0.36 s under an exponential of 3.6 s; xmin two ulps below a second under scales of a few ulps.
    const SamplerGrid grids[] = {{1e-4, 1e-3, 1.8}, {0.0002777777777777777, 1e-19, 0.0}, {1e-4, 1e-3, 0x1.0p40}};
    for (const SamplerGrid& grid : grids) {
        SCOPED_TRACE(testing::Message() << grid.xmin << " " << grid.scale << " " << grid.exponent);
        for (const double seconds : {1.0, 2.0, 10.0, 1e30}) {
            const std::uint64_t k = first_reaching(grid, seconds, 0, kDrawGridPoints);
            if (k < kDrawGridPoints) EXPECT_GE(grid.wait_s(k), seconds);
            if (k > 0) EXPECT_LT(grid.wait_s(k - 1), seconds);
        }
        const std::uint64_t last = last_accepted(grid);
        EXPECT_GT(grid.accepting_draws(last), 0u);
        if (last + 1 < kDrawGridPoints) EXPECT_EQ(grid.accepting_draws(last + 1), 0u);
    }
}

// The bounds of a share hold the sum of its points, and lie close to it.
TEST(SamplerGrid, BoundsTheShareOfAcceptedDraws) {
    struct Case {
        SamplerGrid grid;
        std::uint64_t begin, end;
    };
    const Case cases[] = {
        {{1e-4, 1e-3, 1.8}, 0, 200'000},                                       // a smooth power near xmin
        {{1e-4, 1e-3, 1.8}, kDrawGridPoints - 300'000, kDrawGridPoints},       // and at the longest proposals
        {{1e-4, 1e-3, 0x1.0p40}, 0, 400'000},                                  // steep: 4e5 points hold it all
        {{1e-4, 1e-3, 0x1.0p40}, 1'000, 3'000},
        {{0.0002777777777777777, 1e-15, 0x1.0p60}, 0, 1'000'000},              // a step at xmin's last bit
        {{1e-291, 3.6e11, 1.09}, 1, 500'000},                                  // only u2 = 0 accepts
        {{1e-4, 1e-3, 0.5}, 123, 124},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.grid.xmin << " " << c.grid.scale << " " << c.grid.exponent << " ["
                                        << static_cast<double>(c.begin) << ", " << static_cast<double>(c.end) << ")");
        const double exact = share(summed_draws(c.grid, c.begin, c.end));
        const ShareBounds bounds = accepted_share(c.grid, c.begin, c.end);
        EXPECT_LE(bounds.least, exact);
        EXPECT_GE(bounds.most, exact);
        // Within a few per cent of each other (a smooth drop over 10^5 points takes all 256 evaluations),
        // but for the last bit of powers under 2^20 (a draw per point).
        const double stray = c.grid.exponent < 0x1.0p20 ? share(c.end - c.begin) : 0.0;
        EXPECT_LE(bounds.most - bounds.least, 0.03 * exact + 2.0 * stray);
    }
    // Exact where every proposal is accepted, or where only xmin is: 2^52 points at once.
    const ShareBounds all = accepted_share({0.5, 1.0, -0.5}, 0, kDrawGridPoints);
    EXPECT_EQ(all.least, 1.0);
    EXPECT_EQ(all.most, 1.0);
    const ShareBounds only_xmin = accepted_share({0.5, 1.0, 1e300}, 0, kDrawGridPoints);
    EXPECT_EQ(only_xmin.least, 0x1.0p-52);
    EXPECT_EQ(only_xmin.most, 0x1.0p-52);
    EXPECT_EQ(accepted_share({0.5, 1.0, 1.8}, 7, 7).most, 0.0);
}

}  // namespace
}  // namespace korvane::models
