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
#include "models/expected_rows.hpp"
#include "models/geosim.hpp"
#include "models/shared.hpp"
#include "utils/checked.hpp"
#include "utils/memory_budget.hpp"

namespace korvane::models {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A generator whose next output is x (s0 = 0 makes the output rotl(s3, 23)).
Xoshiro256pp outputting(std::uint64_t x) { return Xoshiro256pp::from_state({0, 1, 0, std::rotr(x, 23)}); }

// A generator whose next uniform_unit_f64 is u (u a multiple of 2^-52 in [0, 1)).
Xoshiro256pp drawing_unit(double u) {
    return outputting(static_cast<std::uint64_t>(u * 0x1.0p52) << 12);
}

TEST(SampleIndexFromCdf, Cases) {
    struct Case {
        std::vector<double> row;
        double u;
        std::uint64_t expected;
    };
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
        auto g = drawing_unit(c.u);
        EXPECT_EQ(sample_index_from_cdf(g, c.row), c.expected) << "u=" << c.u << " row[0]=" << c.row[0];
    }
}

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
    EXPECT_EQ(sample_index_from_cdf(g, {}), 0u);
    EXPECT_EQ(g.state(), Xoshiro256pp(3).state());
}

TEST(AgentStartLocation, ClampsGivenStartsAndDrawsOtherwise) {
    const std::vector<std::int64_t> starts{-5, 1'000'000'000, 42, 0};
    const std::span<const std::int64_t> view(starts);
    EXPECT_EQ(agent_start_location(view, 0, 100, 1), 0u);
    EXPECT_EQ(agent_start_location(view, 1, 100, 1), 99u);
    EXPECT_EQ(agent_start_location(view, 2, 100, 1), 42u);
    for (const std::uint64_t seed : {0ULL, 9ULL, 77ULL}) {
        Xoshiro256pp g(seed);
        const std::uint64_t drawn = uniform_index_below(g, 100);
        EXPECT_EQ(agent_start_location(std::nullopt, 2, 100, seed), drawn);
        EXPECT_EQ(agent_start_location(view, 4, 100, seed), drawn);  // beyond the given starts
    }
}

TEST(DeriveAgentSeed, StreamsDependOnMasterSeedAndIndexOnly) {
    const auto a = derive_agent_seed(42, 0), b = derive_agent_seed(42, 1), c = derive_agent_seed(43, 0);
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
        uniform_unit_f64(replay);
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
    EXPECT_THROW(check(1.0, 1e-320, 1.8), InvalidInput);
    EXPECT_THROW(check(1.0, 0.1, kNaN), InvalidInput);
    EXPECT_THROW(check(1.0, 0.1, -kInf), InvalidInput);
}

TEST(WaitingTime, HopelessAcceptanceEndsWithAnError) {
    // An exponential scale of 1e300 hours against xmin = 1 accepts with probability ~0.
    Xoshiro256pp g(5);
    try {
        sample_waiting_time_hours(g, 1.0, 1e-300, 1.8, 1000);
        FAIL() << "no error";
    } catch (const InvalidInput& e) {
        EXPECT_STREQ(e.what(),
                     "the truncated power law rejected 1000 draws in a row: its exponential scale is too large for "
                     "xmin");
    }
    Xoshiro256pp fine(5);
    EXPECT_GE(sample_waiting_time_hours(fine, 1.0, 0.1, 1.8, 1000), 1.0);
}

TEST(WholeSecondWaits, MatchTheSampledWholeSeconds) {
    struct Case {
        double xmin, rate, exponent;
    };
    // The simulators' laws (rate 1 / tau, exponent 1 + beta): a mean wait of 0.54 s, one of 1.09 s, xmin of an
    // hour, and one summed second by second up to 15 s and smoothly beyond; the stand-alone sampler's, without a
    // power law, with a rising one and a steep one.
    const Case cases[] = {{1e-4, 1e4, 1.8}, {2e-4, 5e3, 1.8},  {1.0, 1.0 / 17.0, 1.8}, {2e-3, 100.0, 1.8},
                          {2e-4, 1e4, 0.0}, {1e-4, 2e3, -0.5}, {1e-4, 1e3, 3.0},       {5e-4, 1e4, 40.0}};
    for (const Case& c : cases) {
        Xoshiro256pp g(3);
        constexpr int kDraws = 400'000;
        double sum = 0.0, square_sum = 0.0, steps = 0.0;
        for (int k = 0; k < kDraws; ++k) {
            const auto w =
                static_cast<double>(seconds_from_hours(sample_waiting_time_hours(g, c.xmin, c.rate, c.exponent)));
            sum += w;
            square_sum += w * w;
            steps += w >= 1.0 ? 1.0 : 0.0;
        }
        const double mean = sum / kDraws, error = std::sqrt((square_sum / kDraws - mean * mean) / kDraws);
        const double share = steps / kDraws, share_error = std::sqrt(share * (1.0 - share) / kDraws);
        const WholeSecondWaits waits = whole_second_waits(c.xmin, c.rate, c.exponent);
        EXPECT_NEAR(waits.mean_step_s, mean, 5 * error + 1e-12) << c.xmin << " " << c.rate << " " << c.exponent;
        EXPECT_NEAR(waits.step_probability, share, 5 * share_error + 1e-12) << c.xmin << " " << c.rate;
        EXPECT_GT(waits.acceptance, 0.0);
        EXPECT_LE(waits.acceptance, 1.0);
    }
}

// Reference values summed second by second (or, for long scales, through
// the confluent hypergeometric function) at 30 digits: laws with
// scales on both sides of 8 s, exponents from 10^-6 to 40, xmin from
// 13 ms to 83 minutes.
TEST(WholeSecondWaits, MeetTheirSeriesToNineDigits) {
    struct Case {
        double first_s, unit_s, exponent, mean_step_s, step_probability, acceptance;
    };
    const Case cases[] = {
        {0.54, 7.5, 1.8, 1.1173463136861308, 0.51401966582980209, 0.070299989768968702},
        {0.36, 7.6, 1.8, 0.75146284617057558, 0.34411816417005352, 0.0489538492813938},
        {0.36, 7.3, 0.5, 4.2951749134147212, 0.79720692465632841, 0.31156854633689014},
        {0.3, 2.0, 0.5, 1.1343405142864437, 0.54344932571228925, 0.46568273624067126},
        {2.7, 5.0, 3.0, 3.4128473917311039, 1, 0.19364431624504986},
        {0.9, 100, 40, 0.016406356635721212, 0.016406356635691674, 0.0002307145881901338},
        {0.1, 0.5, 1.0, 0.043415763183667333, 0.039995492531107257, 0.29866974938644792},
        {3.3, 7.9, 0.2, 9.8358951623557144, 1, 0.82109354421539672},
        {0.36, 61200, 1.8, 12.745936764124844, 0.44146390996873016, 7.3509494509375548e-6},
        {0.0036, 3600, 0.8, 772.67131260962637, 0.84642875070675838, 6.7760038061335404e-5},
        {5000.25, 61200, 1.8, 14980.772901147935, 1, 0.078200664030572838},
        {0.36, 8.0, 1e-06, 7.856095195106045, 0.92311618517276397, 0.99999731341140482},
    };
    for (const Case& c : cases) {
        const WholeSecondWaits waits = whole_second_waits(c.first_s / 3600.0, 3600.0 / c.unit_s, c.exponent);
        EXPECT_NEAR(waits.mean_step_s, c.mean_step_s, 1e-9 * c.mean_step_s) << c.first_s << " " << c.unit_s;
        EXPECT_NEAR(waits.step_probability, c.step_probability, 1e-9 * c.step_probability) << c.first_s;
        EXPECT_NEAR(waits.acceptance, c.acceptance, 1e-9 * c.acceptance) << c.first_s << " " << c.unit_s;
    }
}

// Without a power law the whole seconds of xmin plus an exponential are a
// geometric series; a vanishing exponent approaches it through the mixture.
TEST(WholeSecondWaits, MeetTheClosedFormOfExponentialWaits) {
    for (const double first_s : {0.36, 0.999, 1.0, 3.7, 5000.25}) {
        for (const double unit_s : {0.36, 1.0, 7.9, 8.1, 100.0, 61'200.0}) {
            const double m = std::floor(first_s);
            const double exact = m + std::exp(-(m + 1.0 - first_s) / unit_s) / -std::expm1(-1.0 / unit_s);
            const double step = first_s >= 1.0 ? 1.0 : std::exp(-(1.0 - first_s) / unit_s);
            for (const double exponent : {-3.0, 0.0, 1e-9}) {
                const WholeSecondWaits waits = whole_second_waits(first_s / 3600.0, 3600.0 / unit_s, exponent);
                // An exponent of 10^-9 moves them by about 10^-9 times a log of at most 20.
                const double tolerance = exponent > 0.0 ? 3e-8 : 1e-12;
                EXPECT_NEAR(waits.mean_step_s, exact, tolerance * exact) << first_s << " " << unit_s << " " << exponent;
                EXPECT_NEAR(waits.step_probability, step, tolerance) << first_s << " " << unit_s << " " << exponent;
                EXPECT_NEAR(waits.acceptance, 1.0, tolerance);
            }
        }
    }
}

// Where the law leaves its usual range it has closed forms (every wait is
// xmin; every wait passes any horizon), and elsewhere the estimate stays a
// number: the charge is never skipped.
TEST(WholeSecondWaits, StayNumbersAtTheEdgesOfTheirRange) {
    // tau 5e-324 h: no wait differs from xmin.
    for (const double xmin : {1e-4, 0.5}) {
        const WholeSecondWaits waits = whole_second_waits(xmin, 1.0 / 5e-324, 0.8);
        EXPECT_EQ(waits.mean_step_s, std::floor(3600.0 * xmin));
        EXPECT_EQ(waits.step_probability, xmin >= 1.0 / 3600.0 ? 1.0 : 0.0);
        EXPECT_EQ(waits.acceptance, 1.0);
    }
    // tau 1e305 h: its seconds are past the doubles; so are xmin's of 1e305 h.
    for (const auto& [xmin, tau] : {std::pair{1e-4, 1e305}, std::pair{1e305, 17.0}}) {
        const WholeSecondWaits waits = whole_second_waits(xmin, 1.0 / tau, 0.0);
        EXPECT_EQ(waits.mean_step_s, kInf);
        EXPECT_EQ(waits.step_probability, 1.0);
    }
    const double xmins[] = {5e-324, 1e-306, 1e-10, 1e-4, 0.2, 1.0, 1e10, 1e300};
    const double taus[] = {5e-324, 1e-300, 1e-5, 2e-3, 17.0, 1e8, 1e300, 1.7e308};
    const double exponents[] = {-1e300, 0.0, 1e-300, 1e-15, 0.3, 1.0, 1.8, 40.0, 1e6, 1e300};
    for (const double xmin : xmins) {
        for (const double tau : taus) {
            for (const double exponent : exponents) {
                const WholeSecondWaits waits = whole_second_waits(xmin, 1.0 / tau, exponent);
                EXPECT_GE(waits.mean_step_s, std::floor(3600.0 * xmin)) << xmin << " " << tau << " " << exponent;
                EXPECT_GE(waits.step_probability, 0.0) << xmin << " " << tau << " " << exponent;
                EXPECT_LE(waits.step_probability, 1.0) << xmin << " " << tau << " " << exponent;
                EXPECT_GE(waits.acceptance, 0.0) << xmin << " " << tau << " " << exponent;
                EXPECT_LE(waits.acceptance, 1.0) << xmin << " " << tau << " " << exponent;
                // The clock steps whenever it moves: by at least p seconds on average.
                EXPECT_GE(waits.mean_step_s * (1.0 + 1e-9), waits.step_probability)
                    << xmin << " " << tau << " " << exponent;
            }
        }
    }
}

// A run whose rows fit only because the waits' whole seconds average far more
// than those of xmin: the bound at xmin refuses it, the law lets it through.
TEST(ExpectedRows, TheLawDecidesWhereTheBoundAtXminRefuses) {
    const double xmin = 0.001, tau = 17.0, beta = 0.8;
    const double step_s = whole_second_waits(xmin, 1.0 / tau, 1.0 + beta).mean_step_s;
    ASSERT_GT(step_s, 20 * std::floor(3600.0 * xmin));
    const std::int64_t horizon = 1'000'000'000;
    const std::uint64_t bytes_per_row = 32;
    const double rows = 1.0 + static_cast<double>(horizon) / step_s;
    // Their rows at the law's step fill a tenth of the memory left; at xmin's, over twice all of it.
    const auto n_agents = static_cast<std::uint64_t>(static_cast<double>(available_memory_bytes()) / 10.0 /
                                                     static_cast<double>(bytes_per_row) / rows);
    ASSERT_GT(n_agents, 0u);
    EXPECT_EQ(charge_expected_rows(n_agents, 0, horizon, xmin, tau, beta, bytes_per_row), ClockOutlook::advances);
    EXPECT_THROW((void)charge_expected_rows(20 * n_agents, 0, horizon, xmin, tau, beta, bytes_per_row), SizeOverflow);
    // Nothing to simulate: the start rows alone.
    EXPECT_EQ(charge_expected_rows(n_agents, horizon, 0, xmin, tau, beta, bytes_per_row), ClockOutlook::advances);
}

// Waits of 0.54 s on average step the clock once in about 24 waits: a row
// each, so one agent over 10^9 s asks for about 2.4 * 10^10 rows, which no
// bound at a mean of a second (or at xmin) would have charged.
TEST(ExpectedRows, WaitsUnderASecondChargeTheRowsTheyMake) {
    const WholeSecondWaits waits = whole_second_waits(1e-4, 1e4, 1.8);
    EXPECT_NEAR(waits.mean_step_s, 1e5 / 2'419'406.0, 1e-3);
    EXPECT_THROW((void)charge_expected_rows(1, 0, 1'000'000'000, 1e-4, 1e-4, 0.8, 48), SizeOverflow);
    EXPECT_EQ(charge_expected_rows(1, 0, 100'000, 1e-4, 1e-4, 0.8, 48), ClockOutlook::advances);
}

TEST(ExpectedRows, WaitsThatNeverReachASecondStallTheClock) {
    // 10^-7 hours on both sides: no wait comes near a second.
    for (const std::uint64_t n_agents : {1ULL, 10'000ULL})
        EXPECT_EQ(charge_expected_rows(n_agents, 0, 10, 1e-7, 1e-7, 0.8, 48), ClockOutlook::stalls) << n_agents;
    // Agents whose start rows alone could not be held are refused first.
    EXPECT_THROW((void)charge_expected_rows(1ULL << 62, 0, 10, 1e-7, 1e-7, 0.8, 48), SizeOverflow);
    EXPECT_EQ(charge_expected_rows(1, 10, 10, 1e-7, 1e-7, 0.8, 48), ClockOutlook::advances);
    EXPECT_EQ(charge_expected_rows(0, 0, 10, 1e-7, 1e-7, 0.8, 48), ClockOutlook::advances);
    // A step once in about 1.4 * 10^6 waits: one agent gets through a run of 10^6 waits without one half the
    // time, so it runs (its rows before the stuck clock fit), but among 10^4 agents one is certain to stall.
    const double xmin = 1e-4, tau = 1e-4 / 7.0;
    const double p = whole_second_waits(xmin, 1.0 / tau, 1.8).step_probability;
    ASSERT_GT(p, 3e-7);
    ASSERT_LT(p, 3e-6);
    EXPECT_EQ(charge_expected_rows(1, 0, 1'000'000, xmin, tau, 0.8, 48), ClockOutlook::advances);
    EXPECT_EQ(charge_expected_rows(10'000, 0, 1'000'000'000, xmin, tau, 0.8, 48), ClockOutlook::stalls);
}

TEST(WaitingTime, AgentParametersInTheirOrder) {
    EXPECT_NO_THROW(check_agent_waiting_time_parameters(1.0 / 60.0, 17.0, 0.8));
    EXPECT_NO_THROW(check_agent_waiting_time_parameters(1.0, 1e-310, -1.0));
    const auto message = [](double xmin, double tau, double beta) {
        try {
            check_agent_waiting_time_parameters(xmin, tau, beta);
        } catch (const InvalidInput& e) {
            return std::string(e.what());
        }
        return std::string();
    };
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
    EXPECT_EQ(add_seconds_saturating(bottom, max), top);
    EXPECT_EQ(add_seconds_saturating(-1, max), top);
}

TEST(AssembleTrajectories, AgentsInOrderWithTheirCoordinates) {
    std::vector<AgentStops> agents(3);
    agents[0].append(2, 10);
    agents[0].append(0, 20);
    agents[2].append(1, -5);
    const std::vector<double> lat{1.0, 2.0, 3.0}, lng{-1.0, -2.0, -3.0};
    const SimulatedTrajectories t = assemble_trajectories(agents, lat, lng);
    EXPECT_EQ(t.agent_ids, (std::vector<std::int64_t>{1, 1, 3}));
    EXPECT_EQ(t.latitudes, (std::vector<double>{3.0, 1.0, 2.0}));
    EXPECT_EQ(t.longitudes, (std::vector<double>{-3.0, -1.0, -2.0}));
    EXPECT_EQ(t.arrival_ts, (std::vector<std::int64_t>{10, 20, -5}));
}

TEST(ForEachAgent, EveryAgentOnceWithOneScratchPerTask) {
    std::vector<std::uint64_t> order(1000);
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
    EXPECT_LE(scratches.load(), 8);
    for_each_agent({}, [] { return 0; }, [](int, std::uint64_t) { FAIL(); });
}

TEST(AgentsByStartProximity, NeighboursTogetherNaNLastTiesByIndex) {
    // Four places on a 2 x 2 grid and one without coordinates.
    const std::vector<double> lat{0.0, 0.0, 10.0, 10.0, kNaN}, lng{0.0, 10.0, 0.0, 10.0, 5.0};
    const std::vector<std::uint64_t> starts{3, 4, 0, 2, 0, 1, 3};
    EXPECT_EQ(agents_by_start_proximity(starts, lat, lng), (std::vector<std::uint64_t>{2, 4, 5, 3, 0, 6, 1}));
    const std::vector<std::uint64_t> one_place{0, 0, 0};
    EXPECT_EQ(agents_by_start_proximity(one_place, lat, lng), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(AgentVisitState, RecordsAndClearsVisits) {
    AgentVisitState s = new_agent_visit_state(10, 1234);
    EXPECT_GE(s.visited.capacity(), 200u);
    EXPECT_EQ(s.visit_counts, std::vector<std::uint32_t>(10, 0));
    EXPECT_EQ(s.next_event_ts, 1234);
    for (const std::uint64_t l : {3, 7, 3, 3, 0}) s.record_visit(l);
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
    EXPECT_NEAR(mobility_similarity(a, b), 1.0, 1e-15);
    EXPECT_EQ(mobility_similarity(a, c), 0.0);
    EXPECT_EQ(mobility_similarity(a, new_agent_visit_state(4, 0)), 0.0);
}

}  // namespace
}  // namespace korvane::models
