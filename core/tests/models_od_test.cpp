/*
 * Tests for the gravity origin-destination model and its helpers. Cached per-origin CDF rows must
 * exactly equal running sums of gravity_od_probabilities, including while eight threads keep
 * evicting entries from a small cache. The cache must compute a key only once when many threads
 * miss on it together, and must not keep an entry whose computation threw. The remaining tests
 * cover row edge cases, exact deterrence-name matching, thread-count-independent summation and the
 * distance matrix against haversine_km.
 */
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include "in_arena.hpp"
#include "models/distance.hpp"
#include "models/od.hpp"
#include "utils/haversine.hpp"

namespace korvane::models {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Places {
    std::vector<double> lat, lng, rel;
};

// The fixed seed makes every run produce the same places; relevance starts at 0.5, so every place
// has a positive weight.
Places random_places(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> lat(-60, 60), lng(-180, 180), rel(0.5, 100);
    Places p;
    for (std::size_t i = 0; i < n; ++i) {
        p.lat.push_back(lat(rng));
        p.lng.push_back(lng(rng));
        p.rel.push_back(rel(rng));
    }
    return p;
}

// Inclusive prefix sum, added strictly left to right, e.g. {1,2,3} gives {1,3,6}; rows are
// compared to it with exact equality.
std::vector<double> running_sum(const std::vector<double>& v) {
    std::vector<double> out(v.size());
    double acc = 0.0;
    for (std::size_t j = 0; j < v.size(); ++j) out[j] = acc = acc + v[j];
    return out;
}

TEST(OriginCdfCache, EvictingCacheOnEightThreadsServesFreshRows) {
    const Places p = random_places(300, 5);
    // The last argument bounds the cache; the size check at the end expects at most 16 entries.
    const GravityModel model = build_gravity_model(p.lat, p.lng, p.rel, "power_law", -2.0, 1.0, 1.0, 16);
    // Reference rows are built serially before any concurrency, so every concurrent read has a
    // fixed expected value.
    std::vector<std::vector<double>> fresh(p.lat.size());
    for (std::uint64_t o = 0; o < fresh.size(); ++o) {
        fresh[o] = compute_origin_cdf_row(model, o);
        const auto od = gravity_od_probabilities(o, p.lat, p.lng, p.rel, "power_law", -2.0, 1.0, 1.0);
        ASSERT_EQ(fresh[o], running_sum(od)) << "origin " << o;
    }
    std::atomic<int> mismatches{0};
    in_arena(8, [&] {
        tbb::parallel_for(0, 20000, [&](int k) {
            // Skewed requests: some origins are hot, the rest keep evicting them.
            const std::uint64_t o = (k % 3 == 0) ? static_cast<std::uint64_t>(k % 7)
                                                 : static_cast<std::uint64_t>((k * 7919) % 300);
            // CdfRow holds a shared pointer, so a row taken here stays readable even if another
            // thread evicts it right after.
            const CdfRow row = origin_cdf_row(model, o);
            if (*row != fresh[o]) ++mismatches;
        });
    });
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_LE(model.cache.size(), 16u);
}

TEST(OriginCdfCache, ConcurrentMissesAreCoalesced) {
    OriginCdfCache cache(4);
    std::atomic<int> computed{0};
    std::vector<CdfRow> rows(8);
    in_arena(8, [&] {
        tbb::parallel_for(0, 8, [&](int t) {
            // All eight tasks ask for key 9, and the 50 ms sleep keeps them overlapping, so one
            // computation and one shared pointer show the misses were merged.
            rows[t] = cache.get_or_compute(9, [&] {
                ++computed;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return std::make_shared<const std::vector<double>>(std::vector<double>{0.5, 1.0});
            });
        });
    });
    EXPECT_EQ(computed.load(), 1);
    for (const auto& r : rows) EXPECT_EQ(r.get(), rows[0].get());
}

TEST(OriginCdfCache, AFailedComputationIsNotKept) {
    OriginCdfCache cache;
    // A size of zero after the throw shows the failed entry was dropped, and the next call
    // computes the key again.
    EXPECT_THROW(cache.get_or_compute(1, []() -> CdfRow { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_EQ(cache.size(), 0u);
    const CdfRow row = cache.get_or_compute(1, [] { return std::make_shared<const std::vector<double>>(1, 1.0); });
    EXPECT_EQ(*row, std::vector<double>{1.0});
}

TEST(GravityModel, RowEdgeCases) {
    struct Case {
        const char* name;
        Places places;
        const char* deterrence;
        double arg;
        std::uint64_t origin;
        std::vector<double> expected;
    };
    // Rows are cumulative and end at 1.0; under exponential with zero decay the origin adds
    // nothing, and relevances 1 and 3 give 0.25 then 1.0. "Exponential" is not an exact match, so
    // it is read as a power law.
    const std::vector<Case> cases{
        {"one location", {{10}, {20}, {3}}, "power_law", -2.0, 0, {1.0}},
        {"others at NaN", {{0, kNaN, 1}, {0, 1, kNaN}, {1, 1, 1}}, "power_law", -2.0, 0, {1.0 / 3, 2.0 / 3, 1.0}},
        {"same coordinates under a power law", {{0, 0, 0}, {0, 0, 1}, {1, 1, 1}}, "power_law", -2.0, 0,
         {0.0, 0.0, 1.0}},
        {"exponential with zero decay", {{0, 5, 9}, {0, 5, 9}, {1, 1, 3}}, "exponential", 0.0, 0,
         {0.0, 0.25, 1.0}},
        {"zero relevance", {{0, 5, 9}, {0, 5, 9}, {1, 0, 3}}, "Exponential", 0.0, 0, {0.0, 0.0, 1.0}},
    };
    for (const auto& c : cases) {
        const GravityModel m = build_gravity_model(c.places.lat, c.places.lng, c.places.rel, c.deterrence, c.arg,
                                                   1.0, 1.0);
        EXPECT_EQ(*origin_cdf_row(m, c.origin), c.expected) << c.name;
    }
}

TEST(GravityModel, DeterrenceTextMustMatchExactly) {
    EXPECT_EQ(deterrence_kind("exponential"), DeterrenceKind::Exponential);
    // Only the exact lowercase text selects exponential; a different case, a trailing space or an
    // empty string all fall back to the power law.
    for (const char* text : {"Exponential", "exponential ", "", "power_law"})
        EXPECT_EQ(deterrence_kind(text), DeterrenceKind::PowerLaw) << text;
}

TEST(SumF64Parallel, SameBitsForEveryThreadCount) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-1e6, 1e6);
    // The odd length keeps the work from splitting evenly across threads.
    std::vector<double> v(1'000'003);
    for (double& x : v) x = u(rng);
    const double one = in_arena(1, [&] { return sum_f64_parallel(v); });
    const double eight = in_arena(8, [&] { return sum_f64_parallel(v); });
    // The results are compared bit for bit, not within a tolerance, so the summation order must
    // not depend on the thread count.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one), std::bit_cast<std::uint64_t>(eight));
    // The check against a plain sequential sum is only approximate, because that sum adds the
    // values in a different order.
    EXPECT_NEAR(one, std::accumulate(v.begin(), v.end(), 0.0), 1e-3);
    EXPECT_TRUE(std::signbit(sum_f64_parallel({})));  // the empty sum starts from -0.0
}

TEST(DistanceMatrix, MatchesTheSharedDistance) {
    const Places p = random_places(50, 2);
    const auto m = in_arena(8, [&] { return distance_matrix_km(p.lat, p.lng); });
    ASSERT_EQ(m.size(), 2500u);
    for (std::size_t i = 0; i < 50; ++i)
        for (std::size_t j = 0; j < 50; ++j) ASSERT_EQ(m[i * 50 + j], haversine_km(p.lat[i], p.lng[i], p.lat[j], p.lng[j]));
}

}  // namespace
}  // namespace korvane::models
