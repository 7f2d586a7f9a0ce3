#include "models/expected_rows.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include <boost/math/quadrature/exp_sinh.hpp>

#include "models/shared.hpp"
#include "utils/checked.hpp"
#include "utils/memory_budget.hpp"

namespace korvane::models {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The sampler's accepted draws in the units of its exponential proposal:
// t = xmin + scale * s, s >= 0 of density proportional to
// exp(-s) * (1 + ratio * s)^-exponent. Where the exponent is not positive,
// every attempt is accepted and the density is exp(-s).
struct AcceptedDraws {
    double ratio;
    double exponent;

    double density(double s) const { return std::exp(-s - exponent * std::log1p(ratio * s)); }
    // The first and second derivatives of log(density) at s > 0.
    double log_slope(double s) const { return -1.0 - exponent * ratio / (1.0 + ratio * s); }
    double log_curvature(double s) const {
        const double q = ratio / (1.0 + ratio * s);
        return exponent * q * q;
    }
};

// Integrals of the density from s to infinity, of its mass there and of its
// moment about s; NaN where the quadrature fails.
class TailIntegrals {
public:
    explicit TailIntegrals(AcceptedDraws draws) : draws_(draws) {}

    double mass(double s) {
        if (draws_.exponent == 0.0) return std::exp(-s);
        return integrate([&](double u) { return draws_.density(s + u); });
    }
    double moment(double s) {
        if (draws_.exponent == 0.0) return std::exp(-s);
        return integrate([&](double u) { return u * draws_.density(s + u); });
    }

private:
    template <class F>
    double integrate(F&& f) {
        try {
            return integrator_.integrate(f, std::sqrt(std::numeric_limits<double>::epsilon()));
        } catch (const std::exception&) {
            return std::numeric_limits<double>::quiet_NaN();
        }
    }

    AcceptedDraws draws_;
    boost::math::quadrature::exp_sinh<double> integrator_;
};

// Terms of E[W] taken one second at a time at most: beyond a few hundred the
// survival function is smooth or negligible for every law, so this bound only
// ends sums gone wrong (short, so the charge errs toward more rows).
constexpr int kMostSecondTerms = 1 << 16;

}  // namespace

WholeSecondWaits whole_second_waits(double xmin, double rate, double exponent) {
    const double scale = 1.0 / rate;
    const AcceptedDraws draws{scale / xmin, std::max(exponent, 0.0)};
    TailIntegrals tails(draws);
    // The proposal's density exp(-s) has mass 1, so the accepted mass is the
    // share of attempts accepted.
    const double mass = tails.mass(0.0);
    if (!(mass > 0.0 && std::isfinite(mass))) return {0.0, 0.0, 0.0};

    const double first_s = 3600.0 * xmin;  // the shortest wait, in seconds
    const double unit_s = 3600.0 * scale;  // the seconds of one unit of s
    const auto at = [&](double w) { return (w - first_s) / unit_s; };
    const auto survival = [&](double w) { return tails.mass(at(w)) / mass; };  // P(3600 t >= w), w > first_s

    WholeSecondWaits out{std::floor(first_s), first_s >= 1.0 ? 1.0 : survival(1.0), mass};
    // The density of 3600 t changes by a factor e within at most
    // 1 / (1 / unit_s + exponent / w) seconds: from where that is 4 seconds or
    // more, the Euler-Maclaurin terms up to the third derivative of the
    // survival function leave an error far below a part in 10^6 of the tail.
    // Beyond 2^52 seconds a second is below the resolution of the sum.
    double k = out.mean_step_s + 1.0;  // the first second a wait may fall short of
    const double smooth_from =
        unit_s >= 8.0 || first_s >= 0x1.0p52 ? std::max(k, std::ceil(8.0 * draws.exponent)) : kInfinity;
    // The laws' hazard never falls below 1 / unit_s per second (a log-convex
    // density), so the terms after P(W >= k) add at most P(W >= k) times
    // this ratio.
    const double later_terms_ratio = 1.0 / std::expm1(1.0 / unit_s);
    for (int term = 0; term < kMostSecondTerms; ++term, k += 1.0) {
        const double p = survival(k);  // P(W >= k)
        if (!(p >= 0.0)) break;
        if (k >= smooth_from) {
            // sum_{j >= k} S(j) = integral of S from k + S(k) / 2 - S'(k) / 12 + S'''(k) / 720 - ...,
            // with S' = -f, f the density of 3600 t in seconds.
            const double s = at(k);
            const double f = draws.density(s) / (unit_s * mass);
            const double slope = draws.log_slope(s);
            const double f_second = f * (slope * slope + draws.log_curvature(s)) / (unit_s * unit_s);
            const double integral = unit_s * tails.moment(s) / mass;
            if (std::isfinite(integral)) out.mean_step_s += integral + p / 2.0 + f / 12.0 - f_second / 720.0;
            break;
        }
        out.mean_step_s += p;
        if (p * later_terms_ratio <= 0x1.0p-60 * out.mean_step_s) break;
    }
    return out;
}

ClockOutlook charge_expected_rows(std::uint64_t n_agents, std::int64_t start_ts, std::int64_t end_ts, double xmin,
                                  double tau, double beta, std::uint64_t bytes_per_row) {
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
    // start row are at most the horizon over them. When those fit, the
    // quadrature, which costs more than a small call's whole work, is left out.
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
