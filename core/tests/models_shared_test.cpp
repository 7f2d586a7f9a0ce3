/*
 * These tests cover the shared helpers of the mobility models: sampling an index from a cumulative
 * row, choosing start locations, deriving seeds, drawing truncated power-law waiting times and
 * checking their parameters, converting seconds with saturation, assembling trajectories, visiting
 * agents in parallel, ordering agents by start, recording visits, and comparing them by cosine
 * similarity. Most sampling tests pin the generator: outputting sets a Xoshiro256pp state whose
 * next output is a chosen word, and drawing_unit builds on it so that the next unit draw is a
 * chosen u. Other tests replay a second generator from the same seed and compare states
 * afterwards, which checks both the result and how many draws were consumed.
 */
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "in_arena.hpp"
#include "models/geosim.hpp"
#include "models/shared.hpp"
#include "utils/checked.hpp"

namespace korvane::models {
namespace {

// Non-finite values feed the rejection and fallback cases below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A generator whose next output is x (s0 = 0 makes the output rotl(s3, 23)).
Xoshiro256pp outputting(std::uint64_t x) { return Xoshiro256pp::from_state({0, 1, 0, std::rotr(x, 23)}); }

// A generator whose next uniform_unit_f64 is u (u a multiple of 2^-52 in [0, 1)).
Xoshiro256pp drawing_unit(double u) {
    // u * 2^52 is an integer below 2^52, and shifting it left by 12 fills the top 52 bits of the
    // output word; for example, u = 0.5 gives 2^51 << 12 = 2^63.
    return outputting(static_cast<std::uint64_t>(u * 0x1.0p52) << 12);
}

TEST(SampleIndexFromCdf, Cases) {
    struct Case {
        std::vector<double> row;
        double u;
        std::uint64_t expected;
    };
    // Each u is a multiple of 2^-52, so drawing_unit reproduces it exactly. For finite rows the
    // expected index is the first entry not below u times the last entry: u = 0.5 against a total
    // of 1.0 targets 0.5, and row[1] = 0.5 already reaches it.
    const std::vector<Case> cases{
        {{0.25, 0.5, 0.75, 1.0}, 0.5, 1},  // an entry equal to the target is chosen
        {{0.25, 0.5, 0.75, 1.0}, 0.0, 0},
        {{0.0, 0.5, 1.0}, 0.0, 0},         // u = 0 picks index 0 even with weight 0
        {{0.0, 0.0, 1.0}, 0.25, 2},        // flat steps are skipped
        {{2.0}, 0.75, 0},
        {{kNaN, 0.5, 1.0}, 0.875, 2},      // NaN is never below: the fixed probes decide
        {{0.25, kNaN, 0.75, 1.0}, 0.5, 1},
        {{0.25, kInf, 0.75, 1.0}, 0.625, 1},
    };
    for (const auto& c : cases) {
        // A fresh generator per case, so each call sees exactly its own u.
        auto g = drawing_unit(c.u);
        EXPECT_EQ(sample_index_from_cdf(g, c.row), c.expected) << "u=" << c.u << " row[0]=" << c.row[0];
    }
}

// The last entry of each row is zero, NaN, infinite or negative zero. In each case the result and
// the final state must match one uniform_index_below from the same seed, so the fallback consumes
// exactly that draw and nothing else.
TEST(SampleIndexFromCdf, UnusableTotalsDrawAUniformIndex) {
    for (const std::vector<double> row : {std::vector<double>{0.0, 0.0, 0.0}, {0.5, 1.0, kNaN},
                                          {0.5, 1.0, kInf}, {-1.0, -0.5, -0.0}}) {
        for (std::uint64_t seed = 0; seed < 20; ++seed) {
            Xoshiro256pp g(seed), expected(seed);
            EXPECT_EQ(sample_index_from_cdf(g, row), uniform_index_below(expected, row.size()));
            EXPECT_EQ(g.state(), expected.state());
        }
    }
    Xoshiro256pp g(3);
    // An empty row yields index 0 and leaves the generator untouched.
    EXPECT_EQ(sample_index_from_cdf(g, {}), 0u);
    EXPECT_EQ(g.state(), Xoshiro256pp(3).state());
}

TEST(AgentStartLocation, ClampsGivenStartsAndDrawsOtherwise) {
    const std::vector<std::int64_t> starts{-5, 1'000'000'000, 42, 0};
    const std::span<const std::int64_t> view(starts);
    // Given starts are clamped into [0, n): -5 becomes 0 and 10^9 becomes 99.
    EXPECT_EQ(agent_start_location(view, 0, 100, 1), 0u);
    EXPECT_EQ(agent_start_location(view, 1, 100, 1), 99u);
    EXPECT_EQ(agent_start_location(view, 2, 100, 1), 42u);
    // When no start applies, the seed argument seeds the generator directly, so the expected value
    // is the first uniform index drawn from Xoshiro256pp(seed).
    for (const std::uint64_t seed : {0ULL, 9ULL, 77ULL}) {
        Xoshiro256pp g(seed);
        const std::uint64_t drawn = uniform_index_below(g, 100);
        EXPECT_EQ(agent_start_location(std::nullopt, 2, 100, seed), drawn);
        EXPECT_EQ(agent_start_location(view, 4, 100, seed), drawn);  // beyond the given starts
    }
}

TEST(DeriveAgentSeed, StreamsDependOnMasterSeedAndIndexOnly) {
    const auto a = derive_agent_seed(42, 0), b = derive_agent_seed(42, 1), c = derive_agent_seed(43, 0);
    // Both streams finalize the master seed xored with the golden gamma, and the start stream xors
    // one more fixed constant, so the two streams differ for the same master seed.
    EXPECT_EQ(a.agent, splitmix64_finalize(kGoldenGamma ^ 42));
    EXPECT_EQ(a.start_location, splitmix64_finalize(kGoldenGamma ^ 42 ^ 0xbf58476d1ce4e5b9ULL));
    EXPECT_NE(a.agent, b.agent);
    EXPECT_NE(a.agent, c.agent);
    EXPECT_NE(a.agent, a.start_location);
}

TEST(WaitingTime, ExponentZeroAcceptsTheFirstPair) {
    Xoshiro256pp g(11), replay(11);
    for (int k = 0; k < 50; ++k) {
        const double u1 = uniform_unit_f64(replay);
        // The second draw of each pair is the acceptance draw; with exponent 0 it is consumed but
        // never rejects, so every sample costs exactly two unit draws.
        uniform_unit_f64(replay);
        // A shifted exponential: xmin minus log(1 - u1) divided by the rate, here 2 - 4 log(1 -
        // u1).
        EXPECT_EQ(sample_waiting_time_hours(g, 2.0, 0.25, 0.0), 2.0 - std::log(1.0 - u1) * (1.0 / 0.25));
    }
    EXPECT_EQ(g.state(), replay.state());
}

TEST(WaitingTime, ParametersThatNeverEndTheLoopAreRejected) {
    const auto check = [](double xmin, double rate, double exponent) {
        check_waiting_time_parameters(xmin, "xmin", rate, "lambda_", exponent, "alpha");
    };
    EXPECT_NO_THROW(check(1.0, 0.1, 1.8));
    for (const double bad : {0.0, -1.0, kNaN, kInf}) {
        EXPECT_THROW(check(bad, 0.1, 1.8), InvalidInput);
        EXPECT_THROW(check(1.0, bad, 1.8), InvalidInput);
    }
    // A subnormal rate is refused even though it is positive and finite.
    EXPECT_THROW(check(1.0, 1e-320, 1.8), InvalidInput);
    EXPECT_THROW(check(1.0, 0.1, kNaN), InvalidInput);
    EXPECT_THROW(check(1.0, 0.1, -kInf), InvalidInput);
}

TEST(WaitingTime, HopelessAcceptanceEndsWithAnError) {
    // An exponential scale of 1e300 hours against xmin = 1 accepts with probability ~0.
    Xoshiro256pp g(5);
    try {
        // The fifth argument caps consecutive rejections, and reaching the cap throws instead of
        // looping on.
        sample_waiting_time_hours(g, 1.0, 1e-300, 1.8, 1000);
        FAIL() << "no error";
    } catch (const InvalidInput& e) {
        EXPECT_STREQ(e.what(),
                     "the truncated power law rejected 1000 draws in a row: its exponential scale is too large for "
                     "xmin");
    }
    Xoshiro256pp fine(5);
    // The same seed with a rate of 0.1 finishes within the cap, and xmin bounds the result from
    // below.
    EXPECT_GE(sample_waiting_time_hours(fine, 1.0, 0.1, 1.8, 1000), 1.0);
}

TEST(WaitingTime, AgentParametersInTheirOrder) {
    EXPECT_NO_THROW(check_agent_waiting_time_parameters(1.0 / 60.0, 17.0, 0.8));
    // Unlike the rate check above, a subnormal tau passes here, and beta may be negative.
    EXPECT_NO_THROW(check_agent_waiting_time_parameters(1.0, 1e-310, -1.0));
    const auto message = [](double xmin, double tau, double beta) {
        try {
            check_agent_waiting_time_parameters(xmin, tau, beta);
        } catch (const InvalidInput& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // Checks run in order xmin, tau, beta: the first bad one is reported even when later ones are
    // NaN.
    EXPECT_EQ(message(0.0, kNaN, kNaN), "xmin must be positive and finite");
    EXPECT_EQ(message(kInf, 1.0, 1.0), "xmin must be positive and finite");
    EXPECT_EQ(message(1.0, -0.0, kNaN), "tau must be positive and finite");
    EXPECT_EQ(message(1.0, kInf, 1.0), "tau must be positive and finite");
    EXPECT_EQ(message(1.0, 1.0, -kInf), "beta must be finite");
}

TEST(WaitingTime, SecondsTruncateAndSaturate) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::vector<std::pair<double, std::uint64_t>> cases{
        {1.0, 3600},  {0.5 / 3600.0, 0},     {1.9999 / 3600.0, 1}, {-2.0, 0},
        {kNaN, 0},    {kInf, max},           {0x1.0p64 / 3600.0, max},
        {-kInf, 0},   {0x1.0p52 / 3600.0, 0x1.0p52},
    };
    for (const auto& [hours, seconds] : cases) EXPECT_EQ(seconds_from_hours(hours), seconds) << hours;
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    const std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(add_seconds_saturating(10, 5), 15);
    EXPECT_EQ(add_seconds_saturating(-10, 5), -5);
    EXPECT_EQ(add_seconds_saturating(top - 3, 3), top);
    EXPECT_EQ(add_seconds_saturating(top - 3, 4), top);
    // bottom + max is exactly top (-2^63 + 2^64 - 1 = 2^63 - 1), whereas -1 + max overshoots and
    // saturates to top.
    EXPECT_EQ(add_seconds_saturating(bottom, max), top);
    EXPECT_EQ(add_seconds_saturating(-1, max), top);
}

TEST(AssembleTrajectories, AgentsInOrderWithTheirCoordinates) {
    std::vector<AgentStops> agents(3);
    agents[0].append(2, 10);
    agents[0].append(0, 20);
    agents[2].append(1, -5);
    const std::vector<double> lat{1.0, 2.0, 3.0}, lng{-1.0, -2.0, -3.0};
    // Agent ids are the agent index plus one, agents without stops add no rows, and each stop's
    // location indexes lat and lng.
    const SimulatedTrajectories t = assemble_trajectories(agents, lat, lng);
    EXPECT_EQ(t.agent_ids, (std::vector<std::int64_t>{1, 1, 3}));
    EXPECT_EQ(t.latitudes, (std::vector<double>{3.0, 1.0, 2.0}));
    EXPECT_EQ(t.longitudes, (std::vector<double>{-3.0, -1.0, -2.0}));
    EXPECT_EQ(t.arrival_ts, (std::vector<std::int64_t>{10, 20, -5}));
}

TEST(ForEachAgent, EveryAgentOnceWithOneScratchPerTask) {
    std::vector<std::uint64_t> order(1000);
    // Since 7 and 1000 are coprime, k * 7 mod 1000 visits every index exactly once in a shuffled
    // order.
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = (k * 7) % order.size();
    std::vector<std::atomic<int>> runs(order.size());
    std::atomic<int> scratches{0};
    in_arena(8, [&] {
        for_each_agent(
            order, [&] { return ++scratches; },
            [&](int scratch, std::uint64_t i) {
                EXPECT_GE(scratch, 1);
                ++runs[i];
            });
    });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    // In an arena of eight, the scratch factory ran no more than eight times for 1000 agents.
    EXPECT_LE(scratches.load(), 8);
    // An empty order must never call the body.
    for_each_agent({}, [] { return 0; }, [](int, std::uint64_t) { FAIL(); });
}

TEST(AgentsByStartProximity, NeighboursTogetherNaNLastTiesByIndex) {
    // Four places on a 2 x 2 grid and one without coordinates.
    const std::vector<double> lat{0.0, 0.0, 10.0, 10.0, kNaN}, lng{0.0, 10.0, 0.0, 10.0, 5.0};
    const std::vector<std::uint64_t> starts{3, 4, 0, 2, 0, 1, 3};
    // Agents 2 and 4 at place 0 come first in index order, then agent 5 (place 1), agent 3 (place
    // 2), and agents 0 and 6 (place 3). Agent 1, whose place has a NaN latitude, comes last.
    EXPECT_EQ(agents_by_start_proximity(starts, lat, lng), (std::vector<std::uint64_t>{2, 4, 5, 3, 0, 6, 1}));
    const std::vector<std::uint64_t> one_place{0, 0, 0};
    // When every agent starts at the same place, only the index decides the order.
    EXPECT_EQ(agents_by_start_proximity(one_place, lat, lng), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(AgentVisitState, RecordsAndClearsVisits) {
    AgentVisitState s = new_agent_visit_state(10, 1234);
    // Room for at least 200 visits is reserved up front.
    EXPECT_GE(s.visited.capacity(), 200u);
    EXPECT_EQ(s.visit_counts, std::vector<std::uint32_t>(10, 0));
    EXPECT_EQ(s.next_event_ts, 1234);
    for (const std::uint64_t l : {3, 7, 3, 3, 0}) s.record_visit(l);
    // visited keeps each location once in first-visit order, while the counts and totals include
    // the repeats.
    EXPECT_EQ(s.visited, (std::vector<std::uint64_t>{3, 7, 0}));
    EXPECT_EQ(s.visit_counts[3], 3u);
    EXPECT_EQ(s.distinct_visits, 3.0);
    EXPECT_EQ(s.total_visits, 5.0);
    s.clear_visits();
    EXPECT_TRUE(s.visited.empty());
    EXPECT_EQ(s.visit_counts, std::vector<std::uint32_t>(10, 0));
    EXPECT_EQ(s.distinct_visits, 0.0);
    EXPECT_EQ(s.total_visits, 0.0);
}

TEST(PickFromCumulative, PassesOverAnEntryEqualToTheTarget) {
    const std::vector<std::uint64_t> candidates{10, 20, 30};
    const std::vector<double> cumulative{1.0, 3.0, 6.0};
    // The cumulative total is 6, and the pick is the first entry strictly above u times the total.
    // u = 0 targets 0 and picks 10; u = 0.25 targets 1.5 and picks 20; u = 0.5 targets 3, passes
    // over the entry equal to 3, and picks 30.
    for (const auto& [u, pick] : std::vector<std::pair<double, std::uint64_t>>{
             {0.0, 10}, {0.5, 30}, {1.0 / 6.0 + 0x1.0p-52, 20}, {0.25, 20}, {1.0 - 0x1.0p-52, 30}}) {
        auto g = drawing_unit(u);
        EXPECT_EQ(pick_from_cumulative(g, candidates, cumulative), pick) << u;
    }
    // A NaN total compares false everywhere: the first candidate.
    const std::vector<double> nan_total{1.0, std::numeric_limits<double>::quiet_NaN()};
    auto g = drawing_unit(0.5);
    EXPECT_EQ(pick_from_cumulative(g, std::span(candidates).first(2), nan_total), 10u);
}

TEST(MobilitySimilarity, CosineOfVisitCounts) {
    AgentVisitState a = new_agent_visit_state(4, 0), b = new_agent_visit_state(4, 0), c = new_agent_visit_state(4, 0);
    for (const std::uint64_t l : {0, 0, 1}) a.record_visit(l);
    for (const std::uint64_t l : {1, 0, 1, 0, 0, 0}) b.record_visit(l);  // twice a's counts
    for (const std::uint64_t l : {2, 3}) c.record_visit(l);
    // b's counts (4, 2) are twice a's (2, 1), so their cosine is 1.
    EXPECT_NEAR(mobility_similarity(a, b), 1.0, 1e-15);
    EXPECT_EQ(mobility_similarity(a, c), 0.0);
    // An agent with no visits has zero norm, and the similarity is then 0 rather than NaN.
    EXPECT_EQ(mobility_similarity(a, new_agent_visit_state(4, 0)), 0.0);
}

}  // namespace
}  // namespace korvane::models
