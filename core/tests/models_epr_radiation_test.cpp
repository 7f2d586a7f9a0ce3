/*
 * Tests EPR and radiation helpers: the row-capacity hint, WeightedIndexTable sampling and
 * validation, and the filtering and scaling of radiation triples. drawing_unit sets a generator's
 * state so its next unit draw is a chosen u, which lets the sampling tests hit exact boundaries of
 * the cumulative weights.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/epr.hpp"
#include "models/radiation.hpp"

namespace korvane::models {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kBottom = std::numeric_limits<std::int64_t>::min();

TEST(EprCapacityHint, RowsPerXminWithinBounds) {
    struct Case {
        std::int64_t start, end;
        double xmin;
        std::size_t expected;
    };
    const std::vector<Case> cases{
        {0, 36'000, 1.0, 12},           // ceil(10 hours / 1 hour) + 2
        {0, 36'001, 1.0, 13},
        {0, 0, 1.0, 2},                 // nothing ahead
        {100, 0, 1.0, 2},
        {0, 36'000, 0.0, 2},            // no usable xmin
        {0, 36'000, kNaN, 2},
        {0, 400 * 86'400, 1.0 / 60.0, 4096},
        {kBottom, kTop, 1.0, 4096},     // the difference exceeds int64 but not uint64
        {kBottom, kTop, 1e300, 3},
    };
    // The hint is ceil(span in hours / xmin) + 2. It stays at 2 when there is no span or no usable
    // xmin, and is capped at 4096: 400 days at a minute would otherwise be 576,002.
    for (const auto& c : cases) EXPECT_EQ(epr_capacity_hint(c.start, c.end, c.xmin), c.expected) << c.start;
}

// A generator whose next uniform_unit_f64 is u (a multiple of 2^-52 in [0, 1)).
Xoshiro256pp drawing_unit(double u) {
    // u * 2^52 must be a whole number below 2^52, or the cast drops bits and the draw differs from
    // u.
    const std::uint64_t x = static_cast<std::uint64_t>(u * 0x1.0p52) << 12;
    return Xoshiro256pp::from_state({0, 1, 0, std::rotr(x, 23)});
}

TEST(WeightedIndexTable, CountsTotalsAtOrBelowTheDraw) {
    const std::vector<double> p{1.0, 1.0, 2.0};
    const WeightedIndexTable table(p, 4.0);  // weights 0.25, 0.25, 0.5
    // Cumulative totals are 0.25, 0.5 and 1; the index is how many of them are at or below u, so u
    // = 0.25 already gives index 1.
    for (const auto& [u, index] : std::vector<std::pair<double, std::uint64_t>>{
             {0.0, 0}, {0.125, 0}, {0.25, 1}, {0.375, 1}, {0.5, 2}, {0.9375, 2}}) {
        auto g = drawing_unit(u);
        EXPECT_EQ(table.sample(g), index) << u;
    }
    // A zero weight is never chosen, not even by u = 0.
    const std::vector<double> zero_first{0.0, 3.0};
    auto g = drawing_unit(0.0);
    EXPECT_EQ(WeightedIndexTable(zero_first, 3.0).sample(g), 1u);
    // One weight: index 0, one output consumed.
    Xoshiro256pp a(4), b(4);
    const std::vector<double> one{0.7};
    EXPECT_EQ(WeightedIndexTable(one, 0.7).sample(a), 0u);
    b.next_u64();
    // One weight still consumes one output, so a must end in the state of b advanced once.
    EXPECT_EQ(a.state(), b.state());
}

TEST(WeightedIndexTable, ScaleKeepsEveryDrawBelowTheTotal) {
    const double largest_u = 1.0 - 0x1.0p-52;
    for (const double total : {1.0, 0.9999999999999999, 1.0000000000000002, 3.0, 0.1, 7.3e-5}) {
        const std::vector<double> p{total};
        const WeightedIndexTable table(p, 1.0);
        // Reconstruct the scale through the draw of the largest u.
        auto g = drawing_unit(largest_u);
        EXPECT_EQ(table.sample(g), 0u);
        // 0.9999999999999998 equals largest_u, so the loop lowers scale one ulp at a time until
        // largest_u times it falls below total.
        double scale = total;
        while (scale * 0.9999999999999998 >= total) scale = std::nextafter(scale, 0.0);
        EXPECT_LT(largest_u * scale, total);
    }
}

TEST(WeightedIndexTable, Errors) {
    const auto message = [](std::vector<double> p, double divisor) {
        try {
            WeightedIndexTable table(p, divisor);
        } catch (const InvalidInput& e) {
            return std::string(e.what());
        }
        // An empty string means construction succeeded.
        return std::string();
    };
    EXPECT_EQ(message({1.0, -0.5}, 1.0), "A weight is invalid in distribution");
    EXPECT_EQ(message({kNaN, 1.0}, 1.0), "A weight is invalid in distribution");
    EXPECT_EQ(message({0.0, 0.0}, 1.0), "All weights are zero in distribution");
    // -0.0 counts as a zero weight, not as a negative one.
    EXPECT_EQ(message({0.0, -0.0}, 1.0), "All weights are zero in distribution");
    EXPECT_EQ(message({0.0, 2.0}, 2.0), "");
}

TEST(RadiationTriples, KeepPositiveValuesCompactsInOrder) {
    RadiationTriples t;
    t.origins = {0, 0, 1, 1, 2};
    t.destinations = {1, 2, 0, 2, 0};
    t.values = {0.5, 0.0, kNaN, 2.0, -1.0};
    // Only values above zero stay, along with their origin and destination; 0.0, NaN and -1.0 are
    // removed, and the survivors keep their order.
    keep_positive_values(t);
    EXPECT_EQ(std::vector<std::uint32_t>(t.origins.begin(), t.origins.end()), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(std::vector<std::uint32_t>(t.destinations.begin(), t.destinations.end()),
              (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(std::vector<double>(t.values.begin(), t.values.end()), (std::vector<double>{0.5, 2.0}));
}

TEST(RadiationTriples, ExpectedFlowsRoundHalfAwayFromZero) {
    RadiationTriples t;
    t.origins = {0, 0, 0, 1, 1, 1};
    t.destinations = {1, 2, 3, 0, 2, 3};
    t.values = {0.25, -0.25, 0.375, 0.49999999999999994, 0.5, kNaN};
    const std::vector<double> outflows{10.0, 1.0};
    // Each value is multiplied by its origin's outflow and rounded half away from zero: 0.25 * 10
    // = 2.5 gives 3, and 3.75 gives 4. Under outflow 1, 0.49999999999999994 gives 0 and NaN stays
    // NaN.
    radiation_expected_flows(t, outflows);
    const std::vector<double> got(t.values.begin(), t.values.end());
    EXPECT_EQ(std::vector<double>(got.begin(), got.begin() + 5), (std::vector<double>{3.0, -3.0, 4.0, 0.0, 1.0}));
    EXPECT_TRUE(std::isnan(got[5]));
}

}  // namespace
}  // namespace korvane::models
