#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "models/epr.hpp"
#include "models/expected_rows.hpp"
#include "models/sampler_grid.hpp"
#include "models/shared.hpp"
#include "utils/checked.hpp"
#include "utils/memory_budget.hpp"

namespace korvane::models {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// EPR draws its waits one after another; GeoSim its first one again.
constexpr WaitDraws kEprDraws = WaitDraws::sequential, kGeoSimDraws = WaitDraws::first_rewalked;
constexpr double kLongHorizon = 0x1.0p62;  // past every tail below: E[min(W, H)] is E[W]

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
        const WholeSecondWaits waits = whole_second_waits(c.xmin, c.rate, c.exponent, kLongHorizon);
        EXPECT_NEAR(waits.mean_step_s, mean, 5 * error + 1e-12) << c.xmin << " " << c.rate << " " << c.exponent;
        EXPECT_NEAR(waits.step_probability, share, 5 * share_error + 1e-12) << c.xmin << " " << c.rate;
        EXPECT_GT(waits.least_acceptance, 0.0);
        EXPECT_LE(waits.most_acceptance, 1.0);
    }
}

// Each figure is a bound in its own direction, within 10^-9 of the law's value.
void expect_bound(double bound, double exact, int direction, const char* what) {
    EXPECT_NEAR(bound, exact, 1e-9 * exact) << what;
    if (direction < 0) {
        EXPECT_LE(bound, exact * (1.0 + 1e-15)) << what;
    } else {
        EXPECT_GE(bound, exact * (1.0 - 1e-15)) << what;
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
        SCOPED_TRACE(testing::Message() << c.first_s << " " << c.unit_s << " " << c.exponent);
        const WholeSecondWaits waits =
            whole_second_waits(c.first_s / 3600.0, 3600.0 / c.unit_s, c.exponent, kLongHorizon);
        expect_bound(waits.mean_step_s, c.mean_step_s, -1, "mean step");
        expect_bound(waits.step_probability, c.step_probability, 1, "step probability");
        expect_bound(waits.least_acceptance, c.acceptance, -1, "least acceptance");
        expect_bound(waits.most_acceptance, c.acceptance, 1, "most acceptance");
    }
}

// Steps cut to horizons short against the law's scale: E[V], E[V^2] and
// P(W >= H), V = min(W, H), summed second by second at 30 digits.
TEST(WholeSecondWaits, MeetTheirSeriesOverShortHorizons) {
    struct Case {
        double first_s, unit_s, exponent, horizon_s, mean_step_s, mean_square_step_s2, horizon_probability;
    };
    const Case cases[] = {
        {1.0, 360000, 1.5, 1000, 59.079869904662924, 39365.479669234888, 0.028841607834301198},
        {3.6, 3600000.0, 1.5, 3600, 217.67519347958216, 524613.4974909686, 0.029934968673509512},
        {3.6, 61200, 1.5, 600, 82.14431686590482, 32903.806598401847, 0.06551043847441435},
        {60, 3600000.0, 1.2, 86400, 16222.860407916114, 1127114325.649384, 0.12165592923436242},
        {36, 360000, 0.5, 3600, 3367.5408508857026, 11927319.014443255, 0.89766582046429646},
        {3.6, 61200, 1.8, 3600, 52.82282649192377, 72505.22246221075, 0.0030235994937024141},
        {3.6, 61200, 1.8, 86400, 77.216079334428452, 945185.88251863425, 2.1975770168793824e-5},
        {1200, 61200, 1.8, 86400, 5462.4801631947053, 110684651.35294512, 0.0025984067009750892},
        {0.36, 7.6, 1.8, 3, 0.57070017008574244, 1.185759013583854, 0.080947415833366841},
        {0.36, 0.36, 1.8, 10, 0.041287368288576673, 0.043126966812823584, 1.2855020497208064e-14},
        {0.54, 7.5, 1.8, 2, 0.73093200230733211, 1.1647566752623921, 0.21691233647752999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first_s << " " << c.unit_s << " " << c.exponent << " " << c.horizon_s);
        const WholeSecondWaits waits =
            whole_second_waits(c.first_s / 3600.0, 3600.0 / c.unit_s, c.exponent, c.horizon_s);
        expect_bound(waits.mean_step_s, c.mean_step_s, -1, "mean step");
        // u2 = 0 accepts any positive power, and a count of u2 rounds up: 2^-52 of the attempts, once for each
        // grid and cut to H, beyond the law's.
        const double square_slack = 0x1.0p-50 * c.horizon_s * c.horizon_s / waits.least_acceptance;
        EXPECT_GE(waits.mean_square_step_s2, c.mean_square_step_s2) << "mean square step";
        EXPECT_LE(waits.mean_square_step_s2, c.mean_square_step_s2 * (1.0 + 1e-9) + square_slack)
            << "mean square step";
        // The sampler's u1 grid may hold one point fewer past H than the law's threshold: 2^-52 of the power
        // there, which is 10^-4 of the share past 10 s of the 0.54 s law (about 10^4 points reach it).
        const double grid_point =
            0x1.0p-52 * std::pow(c.horizon_s / c.first_s, -c.exponent) * 1.01 / waits.least_acceptance;
        EXPECT_LE(waits.horizon_probability, c.horizon_probability) << "horizon probability";
        EXPECT_GE(waits.horizon_probability, c.horizon_probability * (1.0 - 1e-9) - grid_point)
            << "horizon probability";
    }
}

// Without a power law the whole seconds of xmin plus an exponential are a
// geometric series; a vanishing exponent approaches it through the mixture.
TEST(WholeSecondWaits, MeetTheClosedFormOfExponentialWaits) {
    for (const double first_s : {0.36, 0.999, 1.0, 3.7, 5000.25}) {
        for (const double unit_s : {0.36, 1.0, 7.9, 8.1, 100.0, 61'200.0}) {
            for (const double horizon_s : {1.0, 7.0, kLongHorizon}) {
                const double m = std::floor(first_s), q = std::exp(-1.0 / unit_s);
                // Sum over k from m + 1 to H of e^(-(k - c)/u).
                const double terms = std::max(0.0, horizon_s - m);
                const double exact = std::min(m, horizon_s) + std::exp(-(m + 1.0 - first_s) / unit_s) *
                                                                  -std::expm1(terms * std::log(q)) / (1.0 - q);
                const double step = first_s >= 1.0 ? 1.0 : std::exp(-(1.0 - first_s) / unit_s);
                for (const double exponent : {-3.0, 0.0, 1e-9}) {
                    SCOPED_TRACE(testing::Message() << first_s << " " << unit_s << " " << horizon_s << " " << exponent);
                    const WholeSecondWaits waits =
                        whole_second_waits(first_s / 3600.0, 3600.0 / unit_s, exponent, horizon_s);
                    // An exponent of 10^-9 moves them by about 10^-9 times a log of at most 20.
                    const double tolerance = exponent > 0.0 ? 3e-8 : 1e-9;
                    EXPECT_NEAR(waits.mean_step_s, exact, tolerance * exact);
                    EXPECT_NEAR(waits.step_probability, step, tolerance);
                    EXPECT_NEAR(waits.least_acceptance, 1.0, tolerance);
                    EXPECT_LE(waits.most_acceptance, 1.0);
                }
            }
        }
    }
}

// The sampler's own figures for a law, from its arithmetic: every u1 = k 2^-52
// is weighted by the chance that u2 accepts its wait, k = 0 alone and the rest
// in strata of k and of 2^52 - k by powers of two, each enumerated or sampled.
struct SamplerFigures {
    double acceptance, mean_step_s, step_probability, horizon_probability, longest_step_s;
};

SamplerFigures sampler_figures(double xmin, double rate, double exponent, double horizon_s) {
    Xoshiro256pp g(17);
    double mass = 0.0, steps = 0.0, stepping = 0.0, beyond = 0.0, longest = 0.0;
    const auto add = [&](double k, double weight) {
        const double u1 = k * 0x1.0p-52;
        const double t = xmin - std::log(1.0 - u1) * (1.0 / rate);
        const double power = std::pow(t / xmin, -exponent);
        const double accepts = power > 0.0 ? std::min(1.0, std::ceil(power * 0x1.0p52) * 0x1.0p-52) : 0.0;
        if (!(accepts > 0.0)) return;
        const auto w = static_cast<double>(seconds_from_hours(t));
        mass += weight * accepts;
        steps += weight * accepts * std::min(w, horizon_s);
        stepping += weight * accepts * (w >= 1.0 ? 1.0 : 0.0);
        beyond += weight * accepts * (w >= horizon_s ? 1.0 : 0.0);
        longest = std::max(longest, w);
    };
    constexpr int kPerStratum = 256;
    const auto stratum = [&](double low, double size, bool mirrored) {
        if (size <= kPerStratum) {
            for (double k = low; k < low + size; ++k) add(mirrored ? 0x1.0p52 - k : k, 1.0);
            return;
        }
        for (int i = 0; i < kPerStratum; ++i) {
            const double k = low + std::floor(uniform_unit_f64(g) * size);
            add(mirrored ? 0x1.0p52 - k : k, size / kPerStratum);
        }
    };
    add(0.0, 1.0);
    add(0x1.0p51, 1.0);
    for (int j = 0; j <= 50; ++j) {
        stratum(std::ldexp(1.0, j), std::ldexp(1.0, j), false);
        stratum(std::ldexp(1.0, j), std::ldexp(1.0, j), true);
    }
    return {mass * 0x1.0p-52, steps / mass, stepping / mass, beyond / mass, longest};
}

// Where the sampler's doubles part from the law: draws that round to xmin (all
// accepted), t / xmin overflowing (rejected), -log(1 - u1) at most 52 log 2,
// and powers that underflow for every t but xmin.
TEST(WholeSecondWaits, FollowTheSamplersArithmetic) {
    struct Case {
        double xmin, tau, beta, horizon_s;
    };
    const Case cases[] = {
        {1.0, 1e-20, 1e30, 1e12},         // every draw rounds to xmin
        {1.0, 1e-14, 1e20, 1e5},          // one in a hundred does, and no other is accepted
        {1.0, 1e-9, 1e7, 1e5},            // the law near xmin, and the draws rounding to it
        {5e-324, 1e-5, -0.999, 1e6},      // t / xmin overflows past 9e-11 scales
        {1.5e-312, 1.0, -1.0 + 0x1.0p-53, 1e6},  // and past 2.7e-4, under a second
        {1e-9, 1e-6, -0.5, 1e6},          // and past 1.8e290 scales: not at all
        {1e-7, 1e3, 1e-300, 1e5},         // a law accepting 2e-9 of its draws
        {1e-4, 1e-4, 0.8, 1e5},           // the 0.54 s law
        {1e-4, 1e300, 1e306, 1e5},        // only xmin is ever accepted
        {1e-4, 4.99359204128421e+304, 0.8, 10.0},   // 3600 tau is the largest double
        {1e-4, 4.99359204128421e+304, -0.5, 10.0},
        {0.5, 1e300, -1.5, 1e5},          // exponential, proposals past the doubles
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xmin << " " << c.tau << " " << c.beta << " " << c.horizon_s);
        const SamplerFigures s = sampler_figures(c.xmin, 1.0 / c.tau, 1.0 + c.beta, c.horizon_s);
        const WholeSecondWaits w = whole_second_waits(c.xmin, 1.0 / c.tau, 1.0 + c.beta, c.horizon_s);
        // The strata are sampled: a few per cent.
        constexpr double kSampling = 0.05;
        EXPECT_GE(s.acceptance, w.least_acceptance * (1.0 - kSampling));
        EXPECT_LE(s.acceptance, w.most_acceptance * (1.0 + kSampling));
        EXPECT_GE(s.mean_step_s, w.mean_step_s * (1.0 - kSampling));
        EXPECT_LE(s.step_probability, w.step_probability * (1.0 + kSampling) + 1e-300);
        EXPECT_GE(s.horizon_probability, w.horizon_probability * (1.0 - kSampling));
        EXPECT_LE(s.longest_step_s, w.longest_step_s);
    }
    // Every draw of the first rounds to xmin: the law would accept one in 10^10.
    const WholeSecondWaits all_xmin = whole_second_waits(1.0, 1e20, 1e30, 1e12);
    EXPECT_EQ(all_xmin.least_acceptance, 1.0);
    EXPECT_EQ(all_xmin.mean_step_s, 3600.0);
}

// The sampler's figures summed over its grid exactly: the u1 grid in runs of
// equal proposals (found by galloping, the proposals growing with u1), each
// weighted by the u2 that accept it, up to the last proposal accepted. For
// laws whose waits take a few thousand values at most, or whose accepted
// waits lie within a few hundred thousand grid points of xmin.
struct ExactGridFigures {
    double acceptance, mean_step_s, mean_square_step_s2, step_probability, horizon_probability, longest_step_s;
};

ExactGridFigures exact_grid_figures(double xmin, double tau, double beta, double horizon_s) {
    using Count = unsigned __int128;
    const SamplerGrid grid{xmin, 1.0 / (1.0 / tau), 1.0 + beta};
    Count mass = 0, stepping = 0, beyond = 0;
    long double steps = 0.0L, squares = 0.0L, longest = 0.0L;
    std::uint64_t k = 0;
    for (int runs = 0; k < kDrawGridPoints; ++runs) {
        EXPECT_LT(runs, 3'000'000) << "a law too wide to sum";
        if (runs == 3'000'000) break;
        const double t = grid.wait_h(k);
        const std::uint64_t count = grid.accepting_draws(k);
        if (count == 0 && grid.exponent > 0.0) break;  // the powers only fall further
        std::uint64_t last = k, step = 1;
        while (last + step < kDrawGridPoints && grid.wait_h(last + step) == t) last += step, step *= 2;
        for (; step > 0; step /= 2)
            if (last + step < kDrawGridPoints && grid.wait_h(last + step) == t) last += step;
        const Count weight = Count{count} * (last - k + 1);
        const double w = std::floor(t * 3600.0), v = std::min(w, horizon_s);
        mass += weight;
        stepping += w >= 1.0 ? weight : 0;
        beyond += w >= horizon_s ? weight : 0;
        steps += static_cast<long double>(weight) * v;
        squares += static_cast<long double>(weight) * v * v;
        if (count > 0) longest = std::max<long double>(longest, w);
        k = last + 1;
    }
    const auto total = static_cast<long double>(mass);
    return {static_cast<double>(total * 0x1.0p-104L), static_cast<double>(steps / total),
            static_cast<double>(squares / total),   static_cast<double>(static_cast<long double>(stepping) / total),
            static_cast<double>(static_cast<long double>(beyond) / total), static_cast<double>(longest)};
}

// Where the roundings of a wait decide its whole seconds, the figures are
// counted on the grid, each on its own side of the sampler's and within a few
// per cent of it: xmin a few ulps below a second (or an hour) under scales of
// a few ulps, and exponents so steep that only waits a few ulps or grid
// points above xmin are accepted.
TEST(WholeSecondWaits, CountTheSamplersGridWhereItsRoundingsDecide) {
    const double below_a_second = 0.0002777777777777777;  // 0.99999999999999978 s
    const double below_an_hour = std::nextafter(std::nextafter(1.0, 0.0), 0.0);
    struct Case {
        double xmin, tau, beta, horizon_s;
    };
    const Case cases[] = {
        {below_a_second, 1e-20, -1.0, 10.0},       // 131 rows over 10 s, refused for 2.4e25 before
        {below_a_second, 1e-19, -1.0, 3'600.0},
        {below_a_second, 1e-19, 0.8, 10.0},
        {below_a_second, 1e-17, -0.5, 2.0},
        {below_a_second, 1e-30, -1.0, 10.0},       // every wait is xmin: 0 s
        {below_a_second, 1e-19, 0x1.0p52, 10.0},   // powers falling by e^-1 a bit of t / xmin
        {below_a_second, 1.0, 0x1.0p52 - 1.0, 10.0},
        {below_a_second, 1e-15, 0x1.0p60, 1.0},    // two ulps above xmin, accepted by u2 = 0 alone
        {below_an_hour, 1e-18, 1e300, 3'600.0},
        {below_an_hour, 1e-22, 0.8, 3'600.0},
        {1e-4, 1e-3, 0x1.0p40 - 1.0, 10.0},        // 2e3 grid points accepted in 10^13
        {1e-4, 1e-3, 0x1.0p45, 10.0},
        {1.0, 1.0, 0x1.0p50, 7'200.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xmin << " " << c.tau << " " << c.beta << " " << c.horizon_s);
        const ExactGridFigures exact = exact_grid_figures(c.xmin, c.tau, c.beta, c.horizon_s);
        const WholeSecondWaits w = whole_second_waits(c.xmin, 1.0 / c.tau, 1.0 + c.beta, c.horizon_s);
        EXPECT_LE(w.least_acceptance, exact.acceptance);
        EXPECT_GE(w.most_acceptance, exact.acceptance);
        EXPECT_GE(w.least_acceptance, 0.97 * exact.acceptance);
        EXPECT_LE(w.mean_step_s, exact.mean_step_s);
        EXPECT_GE(w.mean_step_s, 0.95 * exact.mean_step_s);
        EXPECT_GE(w.mean_square_step_s2, exact.mean_square_step_s2);
        EXPECT_LE(w.mean_square_step_s2, 1.05 * exact.mean_square_step_s2 + 1e-300);
        EXPECT_GE(w.step_probability, exact.step_probability);
        EXPECT_LE(w.step_probability, 1.05 * exact.step_probability + 1e-300);
        EXPECT_LE(w.horizon_probability, exact.horizon_probability);
        EXPECT_GE(w.longest_step_s, exact.longest_step_s);
    }
}

// u2 = 0 accepts any positive power, so waits of a second keep a share where
// the law's mass beyond it underflows: xmin 1e-291 h under a scale of 3.6e11 h,
// whose powers are subnormal from a second to 8e5 hours and 0 beyond.
TEST(WholeSecondWaits, KeepTheWaitsThatOnlyTheLeastDrawAccepts) {
    const SamplerGrid grid{1e-291, 3.6e11, 1.09};
    const std::uint64_t first_second = first_reaching(grid, 1.0, 0, kDrawGridPoints);
    const std::uint64_t end = last_accepted(grid) + 1;
    ASSERT_EQ(grid.accepting_draws(first_second), 1u);
    ASSERT_EQ(grid.accepting_draws(end - 1), 1u);
    // u1 = 0 proposes xmin, which every u2 accepts; every other point, one u2.
    const double stepping = static_cast<double>(end - first_second) /
                            (static_cast<double>(kDrawGridPoints) + static_cast<double>(end - 1));
    ASSERT_GT(stepping, 1e-7);
    EXPECT_GE(whole_second_waits(1e-291, 1.0 / 3.6e11, 1.09, 10.0).step_probability, stepping);
    // The same draw makes E[V^2] at least the share of proposals past H whose power is positive, times H^2, where
    // the law's own mass past H is far smaller.
    struct Case {
        double xmin, tau, exponent, horizon_s;
    };
    const Case cases[] = {{1e-4, 1000.0, 3.0, 1e6}, {1e-291, 3.6e11, 1.09, 3'600.0}, {1e-6, 1e-3, 10.0, 100.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xmin << " " << c.tau << " " << c.exponent << " " << c.horizon_s);
        const SamplerGrid law{c.xmin, c.tau, c.exponent};
        const std::uint64_t past = first_reaching(law, c.horizon_s, 0, kDrawGridPoints);
        const std::uint64_t accepted_end = last_accepted(law) + 1;
        ASSERT_LT(past, accepted_end);
        const WholeSecondWaits w = whole_second_waits(c.xmin, 1.0 / c.tau, c.exponent, c.horizon_s);
        EXPECT_GE(w.mean_square_step_s2, std::ldexp(static_cast<double>(accepted_end - past), -104) * c.horizon_s *
                                             c.horizon_s / w.most_acceptance);
    }
}

// The share of waits that pass H lies below the sampler's where only about
// 10^4 grid points propose them: the 0.54 s law over 10 s.
TEST(WholeSecondWaits, LeaveTheGridsLastPointsPastTheHorizon) {
    const SamplerGrid grid{1e-4, 1e-4, 1.8};
    const std::uint64_t past = first_reaching(grid, 10.0, 0, kDrawGridPoints);
    ASSERT_LT(kDrawGridPoints - past, 20'000u);
    unsigned __int128 beyond = 0;
    for (std::uint64_t k = past; k < kDrawGridPoints; ++k) beyond += grid.accepting_draws(k);
    const WholeSecondWaits w = whole_second_waits(1e-4, 1e4, 1.8, 10.0);
    EXPECT_LE(w.horizon_probability, std::ldexp(static_cast<double>(beyond), -104) / w.most_acceptance);
}

// Where the law leaves its usual range it has closed forms, and elsewhere the
// figures stay numbers within their ranges: the charge is never skipped.
TEST(WholeSecondWaits, StayNumbersAtTheEdgesOfTheirRange) {
    // tau 5e-324 h: no wait differs from xmin.
    for (const double xmin : {1e-4, 0.5}) {
        const WholeSecondWaits waits = whole_second_waits(xmin, 1.0 / 5e-324, 0.8, 1e6);
        EXPECT_EQ(waits.mean_step_s, std::floor(3600.0 * xmin));
        EXPECT_EQ(waits.step_probability, xmin >= 1.0 / 3600.0 ? 1.0 : 0.0);
        EXPECT_EQ(waits.least_acceptance, 1.0);
    }
    // tau 1e305 h: its seconds are past the doubles, but for u1 = 0, which proposes xmin (0.36 s); xmin's
    // of 1e305 h are past them too.
    for (const auto& [xmin, tau] : {std::pair{1e-4, 1e305}, std::pair{1e305, 17.0}}) {
        const WholeSecondWaits waits = whole_second_waits(xmin, 1.0 / tau, 0.0, 1e6);
        EXPECT_GE(waits.mean_step_s, 1e6 * (1.0 - 0x1.0p-51));
        EXPECT_GE(waits.step_probability, 1.0 - 0x1.0p-52);
    }
    // tau the largest double: 1 / tau is subnormal and its reciprocal infinite.
    EXPECT_EQ(whole_second_waits(1.0, 1.0 / DBL_MAX, 0.8, 1e6).most_acceptance, 0.0);
    const double big = DBL_MAX / 3600.0;
    const double values[] = {5e-324, 1e-320, 1e-310, std::nextafter(1.0 / DBL_MAX, 0.0), 1.0 / DBL_MAX, 1e-300,
                             1e-20, 1e-4, 0.2, 1.0, 1e10, 1e300, std::nextafter(big, 0.0), big,
                             std::nextafter(big, DBL_MAX), DBL_MAX};
    const double betas[] = {-DBL_MAX, -1.0, -1.0 + 0x1.0p-53, -0.999, 0.0, 1e-300, 1e-20, 0.8, 1e10, 1e306, DBL_MAX};
    for (const double xmin : values) {
        for (const double tau : values) {
            for (const double beta : betas) {
                for (const double horizon_s : {1.0, 1e5, 0x1.fffffffffffffp62}) {
                    SCOPED_TRACE(testing::Message() << xmin << " " << tau << " " << beta << " " << horizon_s);
                    const WholeSecondWaits w = whole_second_waits(xmin, 1.0 / tau, 1.0 + beta, horizon_s);
                    EXPECT_GE(w.mean_step_s, 0.0);
                    EXPECT_LE(w.mean_step_s, horizon_s);
                    EXPECT_GE(w.mean_square_step_s2, 0.0);
                    EXPECT_FALSE(std::isnan(w.longest_step_s));
                    for (const double share : {w.step_probability, w.horizon_probability, w.least_acceptance,
                                               w.most_acceptance}) {
                        EXPECT_GE(share, 0.0);
                        EXPECT_LE(share, 1.0);
                    }
                    EXPECT_LE(w.least_acceptance, w.most_acceptance);
                    const ExpectedRows rows =
                        expected_rows(10'000, std::numeric_limits<std::int64_t>::min(), 0, xmin, tau, beta, kEprDraws);
                    EXPECT_GE(rows.rows_per_agent, 1.0);
                }
            }
        }
    }
}

// Rows an EPR run makes per agent, with the standard error of their mean.
std::pair<double, double> rows_made(double xmin, double tau, double beta, std::int64_t end_ts,
                                    std::uint64_t n_agents) {
    const std::vector<double> lat{45.0, 45.1, 45.2}, lng{7.0, 7.1, 7.2}, rel{1.0, 1.0, 1.0};
    const EprParameters p{0.6, 0.21, beta, tau, xmin, 0, end_ts, "power_law", -2.0, 1.0, 1.0};
    const SimulatedTrajectories out = simulate_epr_agents(lat, lng, rel, p, n_agents, 1, std::nullopt);
    std::vector<double> rows(n_agents, 0.0);
    for (const std::int64_t id : out.agent_ids) rows[static_cast<std::size_t>(id - 1)] += 1.0;
    double sum = 0.0, square_sum = 0.0;
    for (const double r : rows) sum += r, square_sum += r * r;
    const double n = static_cast<double>(n_agents), mean = sum / n;
    return {mean, std::sqrt(std::max(0.0, square_sum / n - mean * mean) / n)};
}

// The rows charged per agent are at least those a run makes on average and at
// most about twice as many, over horizons short and long against the waits.
TEST(ExpectedRows, BoundTheRowsARunMakes) {
    struct Case {
        double xmin, tau, beta;
        std::int64_t end_ts;
        std::uint64_t n_agents;
    };
    const Case cases[] = {
        {1.0 / 3600, 100.0, 0.5, 1'000, 40},  // waits of a second, under a power law cut at 100 h, over 1000 s
        {1e-3, 17.0, 0.5, 600, 400},
        {1.0 / 60, 1000.0, 0.2, 86'400, 300},
        {1e-2, 100.0, -0.5, 3'600, 2'000},
        {1.0 / 3, 17.0, 0.8, 86'400, 1'000},
        {1e-4, 1e-4, 0.8, 1'000, 100},        // the 0.54 s law
        {1e-4, 1e-3, 0.8, 5, 2'000},
        {1.0, 1000.0, -0.5, 10, 100},         // every first wait passes the horizon
        {1e-3, 17.0, 0.8, 600, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xmin << " " << c.tau << " " << c.beta << " " << c.end_ts);
        const ExpectedRows charged = expected_rows(c.n_agents, 0, c.end_ts, c.xmin, c.tau, c.beta, kEprDraws);
        ASSERT_EQ(charged.outlook, ClockOutlook::advances);
        const auto [made, error] = rows_made(c.xmin, c.tau, c.beta, c.end_ts, c.n_agents);
        EXPECT_LE(made, charged.rows_per_agent + 3.0 * error);
        EXPECT_GE(made, charged.rows_per_agent / 2.0 - 3.0 * error);
    }
}

// A run whose rows fit only because the waits' whole seconds average far more
// than those of xmin: the bound at xmin refuses it, the law lets it through.
TEST(ExpectedRows, TheLawDecidesWhereTheBoundAtXminRefuses) {
    const double xmin = 0.001, tau = 17.0, beta = 0.8;
    const std::int64_t horizon = 1'000'000'000;
    const double rows = expected_rows(1, 0, horizon, xmin, tau, beta, kEprDraws).rows_per_agent;
    ASSERT_LT(rows * 20.0, 1.0 + static_cast<double>(horizon) / std::floor(3600.0 * xmin));
    const std::uint64_t bytes_per_row = 32;
    // Their rows at the law's step fill a tenth of the memory left; at xmin's, over twice all of it.
    const auto n_agents = static_cast<std::uint64_t>(static_cast<double>(available_memory_bytes()) / 10.0 /
                                                     static_cast<double>(bytes_per_row) / rows);
    ASSERT_GT(n_agents, 0u);
    EXPECT_EQ(charge_expected_rows(n_agents, 0, horizon, xmin, tau, beta, kEprDraws, bytes_per_row),
              ClockOutlook::advances);
    EXPECT_THROW((void)charge_expected_rows(20 * n_agents, 0, horizon, xmin, tau, beta, kEprDraws, bytes_per_row),
                 SizeOverflow);
    // Nothing to simulate: the start rows alone.
    EXPECT_EQ(charge_expected_rows(n_agents, horizon, 0, xmin, tau, beta, kEprDraws, bytes_per_row),
              ClockOutlook::advances);
}

// Waits of 0.54 s on average step the clock once in about 24 waits: a row
// each, so one agent over 10^9 s asks for about 2.4 * 10^10 rows, which no
// bound at a mean of a second (or at xmin) would have charged.
TEST(ExpectedRows, WaitsUnderASecondChargeTheRowsTheyMake) {
    const WholeSecondWaits waits = whole_second_waits(1e-4, 1e4, 1.8, kLongHorizon);
    EXPECT_NEAR(waits.mean_step_s, 1e5 / 2'419'406.0, 1e-3);
    EXPECT_NEAR(expected_rows(1, 0, 1'000'000'000, 1e-4, 1e-4, 0.8, kEprDraws).rows_per_agent, 2.42e10, 0.01e10);
    EXPECT_THROW((void)charge_expected_rows(1, 0, 1'000'000'000, 1e-4, 1e-4, 0.8, kEprDraws, 48), SizeOverflow);
    EXPECT_EQ(charge_expected_rows(1, 0, 100'000, 1e-4, 1e-4, 0.8, kEprDraws, 48), ClockOutlook::advances);
}

TEST(ExpectedRows, WaitsThatNeverReachASecondStallTheClock) {
    // 10^-7 hours on both sides: no wait comes near a second.
    for (const std::uint64_t n_agents : {1ULL, 10'000ULL})
        EXPECT_EQ(charge_expected_rows(n_agents, 0, 10, 1e-7, 1e-7, 0.8, kEprDraws, 48), ClockOutlook::stalls)
            << n_agents;
    // Agents whose start rows alone could not be held are refused first.
    EXPECT_THROW((void)charge_expected_rows(1ULL << 62, 0, 10, 1e-7, 1e-7, 0.8, kEprDraws, 48), SizeOverflow);
    EXPECT_EQ(charge_expected_rows(1, 10, 10, 1e-7, 1e-7, 0.8, kEprDraws, 48), ClockOutlook::advances);
    EXPECT_EQ(charge_expected_rows(0, 0, 10, 1e-7, 1e-7, 0.8, kEprDraws, 48), ClockOutlook::advances);
    // A step once in about 1.4 * 10^6 waits: one agent gets through a run of 10^6 waits without one half the
    // time, so it runs (its rows before the stuck clock fit), but among 10^4 agents one is certain to stall.
    const double xmin = 1e-4, tau = 1e-4 / 7.0;
    const double p = whole_second_waits(xmin, 1.0 / tau, 1.8, 1e6).step_probability;
    ASSERT_GT(p, 3e-7);
    ASSERT_LT(p, 3e-6);
    EXPECT_EQ(charge_expected_rows(1, 0, 1'000'000, xmin, tau, 0.8, kEprDraws, 48), ClockOutlook::advances);
    EXPECT_EQ(charge_expected_rows(10'000, 0, 1'000'000'000, xmin, tau, 0.8, kEprDraws, 48), ClockOutlook::stalls);
}

// Where every agent's sampler gives up before any gets to its horizon or
// stalls, the run ends in its error before it starts; where some agent may
// get through, it runs, and the rows it may make before the error are charged.
TEST(ExpectedRows, CertainFailuresOfTheSamplerEndTheRunFirst) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::uint64_t n_agents;
        std::int64_t start_ts, end_ts;
        double xmin, tau, beta;
        ClockOutlook outlook;
    };
    const Case cases[] = {
        // A law accepting 2.2e-9 of its draws: a wait fails four times in five.
        {1, kMin, kMax, 1e-7, 1e3, 1e-300, ClockOutlook::sampler_gives_up},
        {10'000, 0, 10'000'000'000'000, 1e-7, 1e3, 1e-300, ClockOutlook::sampler_gives_up},
        {1, 0, 10, 1e-7, 1e3, 1e-300, ClockOutlook::advances},
        // t / xmin overflows past 9e-11 scales: 4.4e-11 of the draws are accepted, all under a second.
        {1, 0, 1'000'000, 5e-324, 1e-5, -0.999, ClockOutlook::sampler_gives_up},
        // Past 2.7e-4 scales: every accepted wait is under a second, and the sampler never gives up.
        {1, kMin, kMax, 1.5e-312, 1.0, -1.0 + 0x1.0p-53, ClockOutlook::stalls},
        {1, kMin, kMax, 1e-320, 1e-3, -0.5, ClockOutlook::sampler_gives_up},
        // Only xmin is ever accepted, once in 2^52 draws.
        {1, 0, 10'000'000'000'000, 1e-4, 1e300, 1e306, ClockOutlook::sampler_gives_up},
        // 3600 tau the largest double: only the rare draws of exactly xmin are accepted.
        {3, 0, 10, 1e-4, 4.99359204128421e+304, -0.5, ClockOutlook::sampler_gives_up},
        {1, 0, 10, 1e-4, 4.99359204128421e+304, -0.5, ClockOutlook::advances},
        // Every draw rounds to xmin: all are accepted.
        {100, 0, 1'000'000'000'000, 1.0, 1e-20, 1e30, ClockOutlook::advances},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n_agents << " [" << c.start_ts << ", " << c.end_ts << "] " << c.xmin
                                        << " " << c.tau << " " << c.beta);
        const ExpectedRows rows = expected_rows(c.n_agents, c.start_ts, c.end_ts, c.xmin, c.tau, c.beta, kEprDraws);
        EXPECT_EQ(rows.outlook, c.outlook);
        if (c.outlook != ClockOutlook::advances) {
            EXPECT_EQ(rows.rows_per_agent, 1.0);
        }
    }
    // The run that may get through makes at most a row or two before the sampler gives up.
    EXPECT_LT(expected_rows(1, 0, 10, 1e-7, 1e3, 1e-300, kEprDraws).rows_per_agent, 3.0);
    // Every draw rounding to xmin, a row per hour: 2.8e10 rows of 100 agents, refused.
    EXPECT_NEAR(expected_rows(100, 0, 1'000'000'000'000, 1.0, 1e-20, 1e30, kEprDraws).rows_per_agent, 1e12 / 3600.0,
                1.0);
    EXPECT_THROW((void)charge_expected_rows(100, 0, 1'000'000'000'000, 1.0, 1e-20, 1e30, kEprDraws, 48), SizeOverflow);
    try {
        raise_clock_outlook(ClockOutlook::sampler_gives_up);
        FAIL() << "no error";
    } catch (const InvalidInput& e) {
        EXPECT_STREQ(e.what(), rejected_draws_message(kMaxWaitingTimeAttempts).c_str());
    }
}

// Where every run ends in an error, the one an agent meets first is raised:
// the stall takes 10^6 accepted waits without a step, the sampler gives up on
// any wait. A stall nearly certain (but for 2^-20) that would take seconds to
// reach is raised at once too.
TEST(ExpectedRows, RaiseTheErrorAnAgentMeetsFirst) {
    const double below_a_second = 0.0002777777777777777;
    struct Case {
        std::uint64_t n_agents;
        double xmin, tau, beta;
        ClockOutlook outlook;
    };
    const Case cases[] = {
        // A wait is accepted once in 10^13 attempts, and every accepted one is under a second: a wait fails 10^5
        // times for once it gets through, long before 10^6 of them stall the clock.
        {1, 1e-4, 1e-3, 0x1.0p40 - 1.0, ClockOutlook::sampler_gives_up},
        {3, 1e-4, 1e-3, 0x1.0p45, ClockOutlook::sampler_gives_up},
        // Once in 3e6 attempts, 10^8 of which fail a wait once in e^33: the stall comes first.
        {1, 1e-12, 6e-6, 0.5, ClockOutlook::stalls},
        // No wait reaches a second and the sampler never gives up.
        {1, 1e-7, 1e-7, 0.8, ClockOutlook::stalls},
        {1, below_a_second, 1e-30, -1.0, ClockOutlook::stalls},
        // A wait steps once in 10^15, after 3.7e4 attempts: 3.7e10 attempts to reach the stall.
        {1, below_a_second, 1e-15, 0x1.0p60, ClockOutlook::stalls},
        // A wait steps 6.7 times in 100: the clock advances.
        {1, below_a_second, 1e-20, -1.0, ClockOutlook::advances},
    };
    for (const WaitDraws draws : {kEprDraws, kGeoSimDraws}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.n_agents << " " << c.xmin << " " << c.tau << " " << c.beta << " "
                                            << static_cast<int>(draws));
            EXPECT_EQ(expected_rows(c.n_agents, 0, 10, c.xmin, c.tau, c.beta, draws).outlook, c.outlook);
        }
    }
    // The clock of the last advances by a second once in 1 / 0.0665 waits: 10 s take 150 of them.
    EXPECT_NEAR(expected_rows(1, 0, 10, below_a_second, 1e-20, -1.0, kEprDraws).rows_per_agent, 150.4,
                0.1);
}

// GeoSim's first wait is drawn from a copy of the stream its agent then reads
// again: its later waits may repeat it, and are charged for on their own,
// (1 - q) P(W < H) (1 + P(W < H) + u_H) rows at most, q the acceptance and u_H
// the share of proposals under H.
TEST(ExpectedRows, ChargeGeoSimsRewalkedWaitsOnTheirOwn) {
    struct Case {
        double xmin, tau, beta;
        std::int64_t end_ts;
    };
    const Case cases[] = {{1.0 / 3600, 100.0, 0.0, 10}, {1.0 / 3600, 100.0, 0.0, 100}, {1e-3, 17.0, 0.5, 600},
                          {1e-4, 1e-4, 0.8, 100'000},   {2.0, 17.0, 0.8, 3'600},        {1e-2, 100.0, -1.0, 3'600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xmin << " " << c.tau << " " << c.beta << " " << c.end_ts);
        const double sequential = expected_rows(1, 0, c.end_ts, c.xmin, c.tau, c.beta, kEprDraws).rows_per_agent;
        const double rewalked = expected_rows(1, 0, c.end_ts, c.xmin, c.tau, c.beta, kGeoSimDraws).rows_per_agent;
        const WholeSecondWaits w = whole_second_waits(c.xmin, 1.0 / c.tau, 1.0 + c.beta, static_cast<double>(c.end_ts));
        const double below = 1.0 - w.horizon_probability;
        EXPECT_GE(rewalked, sequential);
        EXPECT_LE(rewalked, sequential + 3.0 * (1.0 - w.least_acceptance) * below * 1.001);
    }
    // Exponential waits accept every attempt: no wait is rewalked. Waits past the horizon make no rows.
    EXPECT_EQ(expected_rows(1, 0, 3'600, 1e-2, 100.0, -1.0, kGeoSimDraws).rows_per_agent,
              expected_rows(1, 0, 3'600, 1e-2, 100.0, -1.0, kEprDraws).rows_per_agent);
    EXPECT_EQ(expected_rows(1, 0, 3'600, 2.0, 17.0, 0.8, kGeoSimDraws).rows_per_agent, 1.0);
}

}  // namespace
}  // namespace korvane::models
