#include "models/expected_rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "models/shared.hpp"
#include "utils/checked.hpp"
#include "utils/memory_budget.hpp"

namespace korvane::models {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// e^x - 1 - x, by its series near 0, where the direct form cancels: the gamma
// law's weight below multiplies it by the exponent, which may be huge.
double exp_excess(double x) {
    if (!(std::fabs(x) < 0.25)) return std::expm1(x) - x;
    double term = x * x / 2.0, sum = 0.0;
    for (int n = 3; std::fabs(term) > 0x1.0p-60 * std::fabs(sum) + 1e-300; ++n) {
        sum += term;
        term *= x / n;
    }
    return sum;
}

// The whole seconds of a wait of density proportional to x^-a e^(-x/u) on
// x >= c (seconds), a > 0. Writing x^-a = (1/Gamma(a)) integral of
// w^(a-1) e^(-wx) dw makes the wait a mixture of exponentials, whose whole
// seconds sum as geometric series; with Y of the gamma law of shape a,
//   P(X >= k) = (k/c)^-a e^(-(k-c)/u) E[1/(1 + (u/k)Y)] / E[1/(1 + (u/c)Y)],
//   sum over k >= K of P(X >= k) = (K/c)^-a e^(-(K-c)/u) E[phi(Y)] / E[1/(1 + (u/c)Y)],
//   phi(y) = 1/((1 + (u/K)y)(1 - e^-(y/K + 1/u))),
// and E[1/(1 + (u/c)Y)] is the sampler's acceptance. Each mean is a smooth
// integral over the whole line in x = log(Y/a): no sum over seconds, and no
// range that depends on the law.
struct MixedExponentials {
    double a;          // the exponent, > 0
    double log_ratio;  // log(u/c), finite where u/c is not
    double u;          // positive and finite
    double whole_k;      // K >= 1
    double phi_at_zero;  // phi(0) = 1 / (1 - e^(-1/u))
    double phi_scale;    // phi / phi_scale and its sum stay within the doubles
};

// The sums over the trapezoid rule's nodes of the gamma law's weight and of
// the weight times each function.
struct GammaSums {
    double weight;
    double accepted;  // 1 / (1 + (u/c) y)
    double near;      // 1 / (1 + (u/K) y)
    double steps;     // phi(y) / phi_scale
};

// The trapezoid rule in x with step kStep / max(1, sqrt(a)): the integrands
// are analytic in a strip about pi/2 * max(1, sqrt(a)) wide, where the
// gamma law's weight grows no faster than e^(s^2/2), so the rule's error is
// about e^(1.2 - pi^2 / kStep) of the sums, under 10^-12.
constexpr double kStep = 1.0 / 3.0;
// Nodes further out add less than this share of a sum.
constexpr double kNegligible = 0x1.0p-50;
// Where every function is this close to its value at y = 0, and y this small,
// the rest of the left tail is a geometric series.
constexpr double kFlat = 1e-12;

GammaSums gamma_sums(const MixedExponentials& law) {
    const double a = law.a, h = kStep / std::max(1.0, std::sqrt(a)), log_a = std::log(a);
    const double near_ratio = law.u / law.whole_k, inverse_u = 1.0 / law.u;
    const double steps_at_zero = law.phi_at_zero / law.phi_scale;
    GammaSums sums{0.0, 0.0, 0.0, 0.0};
    struct Node {
        double weight, y, accepted, near, steps;
    };
    const auto add_node = [&](double x) {
        Node n;
        // The gamma density in x, e^(a x - y) up to a constant, is largest at x = 0.
        n.weight = std::exp(-a * exp_excess(x));
        n.y = std::exp(log_a + x);
        n.accepted = 1.0 / (1.0 + std::exp(log_a + x + law.log_ratio));
        n.near = 1.0 / (1.0 + near_ratio * n.y);
        n.steps = n.near / -std::expm1(-(n.y / law.whole_k + inverse_u)) / law.phi_scale;
        sums.weight += n.weight;
        sums.accepted += n.weight * n.accepted;
        sums.near += n.weight * n.near;
        sums.steps += n.weight * n.steps;
        return n;
    };
    add_node(0.0);
    // Right of 0 the weight falls double exponentially and every function falls.
    for (int j = 1;; ++j) {
        if (add_node(j * h).weight <= 0x1.0p-60 * sums.weight) break;
    }
    // Left of 0 the functions rise to their values at y = 0 (1, 1 and
    // steps_at_zero), and the log weight, concave, falls by at least
    // a (1 - e^x) per unit of x further on.
    for (int j = -1;; --j) {
        const double x = j * h;
        const Node n = add_node(x);
        const bool flat = n.y < kFlat && n.accepted > 1.0 - kFlat && n.near > 1.0 - kFlat &&
                          n.steps > (1.0 - kFlat) * steps_at_zero;
        const double fall = a * h * (flat ? 1.0 : -std::expm1(x));
        // Bounds the weights of the nodes further left; their exact sum where everything is flat.
        const double rest = n.weight * std::exp(-fall) / -std::expm1(-fall);
        if (flat) {
            sums.weight += rest;
            sums.accepted += rest * n.accepted;
            sums.near += rest * n.near;
            sums.steps += rest * n.steps;
            break;
        }
        if (rest <= kNegligible * std::min({sums.weight, sums.accepted, sums.near}) &&
            rest * steps_at_zero <= kNegligible * sums.steps) {
            break;
        }
    }
    return sums;
}

// Exponents below this leave the law exponential to the last bit: they move
// a log of at most about 1500 by under 10^-17.
constexpr double kNegligibleExponent = 1e-20;
// The sampler accepts a proposal of exactly xmin (u1 = 0, once in 2^52
// attempts of uniform_unit_f64) whatever the law: where the law accepts little
// more than that, the waits it gives are mostly xmin's.
constexpr double kXminDrawShare = 0x1.0p-52;

}  // namespace

WholeSecondWaits whole_second_waits(double xmin, double rate, double exponent) {
    const double scale = 1.0 / rate;       // hours; 0 where the rate is infinite
    const double first_s = 3600.0 * xmin;  // c: the shortest wait, in seconds
    const double unit_s = 3600.0 * scale;  // u: the exponential's scale, in seconds
    const double whole_first = std::floor(first_s);
    const double at_least_one = first_s >= 1.0 ? 1.0 : 0.0;
    const double a = exponent < kNegligibleExponent ? 0.0 : exponent;
    // Every wait is xmin (and every draw accepted).
    if (!(unit_s > 0.0)) return {whole_first, at_least_one, 1.0};
    // xmin's seconds are beyond the doubles: every wait passes any horizon.
    if (!(first_s < kInfinity)) return {kInfinity, 1.0, 1.0};
    // The proposal's seconds are: so is every wait but xmin itself, which is
    // then all a power law accepts.
    if (!(unit_s < kInfinity)) {
        return a == 0.0 ? WholeSecondWaits{kInfinity, 1.0, 1.0}
                        : WholeSecondWaits{whole_first, at_least_one, kXminDrawShare};
    }

    const double whole_k = whole_first + 1.0;  // K: the first second a wait may fall short of
    // log of (K/c)^-a e^(-(K-c)/u), the share of the proposal's waits reaching K
    const double log_reach = (a == 0.0 ? 0.0 : -a * std::log(whole_k / first_s)) - (whole_k - first_s) / unit_s;
    const double phi_at_zero = 1.0 / -std::expm1(-1.0 / unit_s);  // the geometric series of e^(-k/u), k >= 0
    if (a == 0.0) {
        const double reach = std::exp(log_reach);
        return {whole_first + reach * phi_at_zero, first_s >= 1.0 ? 1.0 : reach, 1.0};
    }
    // phi(0) is about u: the sum of phi over the nodes stays finite, and no
    // term underflows where the sums matter (phi >= 1 / (1 + (u/K) y)).
    const double phi_scale = std::max(1.0, phi_at_zero * 0x1.0p-200);
    const GammaSums sums = gamma_sums({a, std::log(scale) - std::log(xmin), unit_s, whole_k, phi_at_zero, phi_scale});
    // Shares of the proposals: accepted; accepted and at least K seconds
    // (times E[W - floor(c)] given that), taken in logs, which stay finite
    // where the shares underflow.
    const double law_acceptance = std::min(1.0, sums.accepted / sums.weight);
    const double acceptance = kXminDrawShare + (1.0 - kXminDrawShare) * law_acceptance;
    const double log_weight = std::log(sums.weight), log_law_share = std::log1p(-kXminDrawShare) - std::log(acceptance);
    const double step_probability =
        first_s >= 1.0 ? 1.0
                       : std::min(1.0, std::exp(log_reach + std::log(sums.near) - log_weight + log_law_share));
    const double tail =
        std::exp(log_reach + std::log(phi_scale) + std::log(sums.steps) - log_weight + log_law_share);
    // E[W] >= P(W >= 1), which the sums' rounding may break only where both
    // are far below any use.
    return {whole_first + std::max(tail, first_s >= 1.0 ? 0.0 : step_probability), step_probability, acceptance};
}

ClockOutlook charge_expected_rows(std::uint64_t n_agents, std::int64_t start_ts, std::int64_t end_ts, double xmin,
                                  double tau, double beta, std::uint64_t bytes_per_row) {
    if (n_agents == 0) return ClockOutlook::advances;
    const auto charge = [&](double rows_per_agent) {
        MemoryBudget().charge_estimate(std::ceil(rows_per_agent * static_cast<double>(n_agents)), bytes_per_row,
                                       "rows");
    };
    if (!(start_ts < end_ts)) {
        charge(1.0);
        return ClockOutlook::advances;
    }
    // The difference as unsigned: it fits there even when it exceeds int64.
    const double horizon_s =
        static_cast<double>(static_cast<std::uint64_t>(end_ts) - static_cast<std::uint64_t>(start_ts));
    // Every wait is at least xmin, so the clock steps by at least the whole
    // seconds of xmin; where those are one or more, an agent's rows after its
    // start row are at most the horizon over them. When those fit, the law,
    // which costs more than a small call's whole work, is left out.
    const double least_step_s = std::floor(3600.0 * xmin);
    if (least_step_s >= 1.0) {
        try {
            charge(1.0 + std::floor(horizon_s / least_step_s));
            return ClockOutlook::advances;
        } catch (const SizeOverflow&) {
        }
    }

    const WholeSecondWaits waits = whole_second_waits(xmin, 1.0 / tau, 1.0 + beta);
    const double p = waits.step_probability;
    // A run of kMaxMovesWithoutAdvance waits without a step stops an agent
    // with the stuck-clock error: each run of waits does so with probability
    // stall, and ends in a step with probability 1 - stall.
    const double log_stall = static_cast<double>(kMaxMovesWithoutAdvance) * std::log1p(-p);
    const double stall = std::exp(log_stall), steps = -std::expm1(log_stall);
    // An agent gets to its horizon only if its first wait reaches it at once
    // (at most p, the horizon being a second or more) or its first run of
    // waits ends in a step. Where the sampler gives up in fewer attempts than
    // a hundred mean ones, its own error may come first instead.
    const double finishes = std::min(1.0, p + steps);
    if (waits.acceptance * static_cast<double>(kMaxWaitingTimeAttempts) >= 100.0 &&
        static_cast<double>(n_agents) * std::log2(finishes) < -64.0) {
        // The agents' start rows come first, as in a run that would not stall.
        charge(1.0);
        return ClockOutlook::stalls;
    }

    // The rows to the horizon: the start row and one per step of the clock.
    const double to_horizon = 1.0 + horizon_s / waits.mean_step_s;
    // The rows before the stuck-clock error: the run of waits that ends in it,
    // after steps / stall runs that end in a step, of at most 1 / p rows on average.
    const double to_stall = 1.0 + static_cast<double>(kMaxMovesWithoutAdvance) +
                            (p == 0.0 ? 0.0 : stall == 0.0 ? kInfinity : steps / (stall * p));
    // The rows before the sampler gives up: each wait fails with this probability.
    const double failure =
        std::exp(static_cast<double>(kMaxWaitingTimeAttempts) * std::log1p(-std::min(waits.acceptance, 1.0)));
    const double to_failure = failure == 0.0 ? kInfinity : 1.0 + 1.0 / failure;
    charge(std::min({to_horizon, to_stall, to_failure}));
    return ClockOutlook::advances;
}

}  // namespace korvane::models
