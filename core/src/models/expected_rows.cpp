#include "models/expected_rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "models/sampler_grid.hpp"
#include "models/shared.hpp"
#include "utils/checked.hpp"
#include "utils/errors.hpp"
#include "utils/memory_budget.hpp"

namespace korvane::models {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kLargest = std::numeric_limits<double>::max();

// The sampler draws u1 and u2 as multiples of 2^-52 in [0, 1).
constexpr double kDrawStep = 0x1.0p-52;
// A mass by which the sampler's attempts may differ from the law in exact
// arithmetic besides the relative error of its roundings: its acceptance is a
// Riemann sum of a monotone function of u1 in steps of 2^-52, u2 = 0 accepts
// any positive power, and xmin's neighbourhood ends within a draw.
constexpr double kDrawSlack = 0x1.0p-50;
// The relative rounding of a wait's t, t / xmin and 3600 t.
constexpr double kRounding = 0x1.0p-50;
// The relative error of the sums below: the bounds make room for it.
constexpr double kMargin = 0x1.0p-36;
// Exponents below this leave the sampler's powers at exactly 1 (they move a
// log of at most 710 by under 10^-17): its waits are exponential, unless
// t / xmin overflows.
constexpr double kNegligibleExponent = 1e-20;

// The longest wait the sampler proposes, in hours, as it computes it:
// -log(1 - u1) at u1 = 1 - 2^-52 scales past xmin.
double longest_proposal_h(double xmin, double scale) {
    return proposed_waiting_time_hours(xmin, scale, 1.0 - 0x1.0p-52);
}

// Past this t / xmin overflows (or t itself, for xmin from 1 on), so a power
// rejects the attempt.
double overflowing_h(double xmin) { return kLargest * std::min(xmin, 1.0); }

// The horizon from start_ts to end_ts in seconds, as unsigned: it fits there
// even when it exceeds int64.
double horizon_seconds(std::int64_t start_ts, std::int64_t end_ts) {
    return static_cast<double>(static_cast<std::uint64_t>(end_ts) - static_cast<std::uint64_t>(start_ts));
}

// Every wait is at least xmin, so the clock steps by at least the whole
// seconds of xmin; where those are one or more, an agent's rows after its
// start row are at most the horizon over them (infinite where they are none).
double rows_of_least_steps(double horizon_s, double xmin) {
    const double least_step_s = std::floor(3600.0 * xmin);
    return least_step_s >= 1.0 ? 1.0 + std::floor(horizon_s / least_step_s) : kInfinity;
}

// (e^z - 1 - z) / z^2, from expm1_z = e^z - 1, by its series where that
// difference cancels.
double excess_ratio(double z, double expm1_z) {
    if (std::fabs(z) < 0.25) {
        // 1 / (k + 2)!: the twelfth term is under 10^-18 of the first.
        constexpr double kTerms[] = {1.0 / 2,      1.0 / 6,       1.0 / 24,       1.0 / 120,
                                     1.0 / 720,    1.0 / 5040,    1.0 / 40320,    1.0 / 362880,
                                     1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600, 1.0 / 6227020800};
        double sum = kTerms[11];
        for (int k = 10; k >= 0; --k) sum = sum * z + kTerms[k];
        return sum;
    }
    return (expm1_z - z) / (z * z);
}

// x times a factor that may be 0 where x is infinite, or infinite where x is 0:
// the product is 0 where x is.
double times(double factor, double x) { return x == 0.0 ? 0.0 : factor * x; }

// x over a divisor that may be 0 where x is: 0 where x is.
double divided(double x, double divisor) { return x == 0.0 ? 0.0 : x / divisor; }

// e^(log_c + x) for a constant given by its log: a product of normal numbers
// where both factors are, its exponential elsewhere, and 0 below e^-690 (which
// moves none of the functions it enters by more than that).
struct ExpScaled {
    double log_c, c;
    explicit ExpScaled(double log_value) : log_c(log_value), c(std::exp(log_value)) {}
    double at(double x, double ex) const {
        const double log_product = log_c + x;
        if (log_product < -690.0) return 0.0;
        if (x > -690.0 && std::fabs(log_c) < 690.0) return c * ex;
        return std::exp(log_product);
    }
};

// Over m = 0 .. count - 1 (count >= 1 whole), the terms e^(-s m), s >= 0: their
// sum, the mean of m weighted by them, and the last one.
struct Geometric {
    double sum, mean, last;
};

Geometric truncated_geometric(double s, double count) {
    if (count == 1.0) return {1.0, 0.0, 1.0};
    if (!(s < kInfinity)) return {1.0, 0.0, 0.0};
    const double s_all = s * count;
    // Every term is 1 to the last bit.
    if (s_all < 0x1.0p-900) return {count, (count - 1.0) / 2.0, 1.0};
    // e^-z and 1 - e^-z for z = s and z = s count, neither cancelling.
    const auto decayed = [](double z, double& kept, double& lost) {
        if (z > 745.5) {
            kept = 0.0, lost = 1.0;
        } else if (z > 0.5) {
            kept = std::exp(-z), lost = 1.0 - kept;
        } else {
            const double e = std::expm1(-z);
            kept = 1.0 + e, lost = -e;
        }
    };
    double q, gap, q_all, gap_all;
    decayed(s, q, gap);
    decayed(s_all, q_all, gap_all);
    double mean;
    if (s_all < 1.0) {
        // The mean is 1/(e^s - 1) - M/(e^(sM) - 1); with g(z) = (e^z - 1)/z and
        // p(z) = (e^z - 1 - z)/z^2 that is (M p(sM) - p(s)) / (g(s) g(sM)),
        // which does not cancel where s is small.
        const double expm1_s = gap / q, expm1_all = gap_all / q_all;
        mean = (count * excess_ratio(s_all, expm1_all) - excess_ratio(s, expm1_s)) /
               ((expm1_s / s) * (expm1_all / s_all));
    } else {
        mean = q / gap - count * q_all / gap_all;
    }
    // Where e^-s underflows, so does the last term of more than one.
    return {gap_all / gap, std::max(0.0, mean), q > 0x1.0p-900 ? q_all / q : 0.0};
}

// The law of waits in seconds of density proportional to x^-a e^(-x/u) on
// x >= c (a >= 0; a = 0 exponential) in exact arithmetic, as masses per
// proposal of the accepted ones (the proposal is c plus an exponential of
// scale u), each a bound in the direction that makes a charge larger: the
// acceptance, and for whole seconds k from K = floor(c) + 1 to H (or the
// longest wait) the accepted mass with X >= k summed, that summed with weights
// 2k - 1, the mass with X >= 1 and the mass with X >= H. Thresholds move by
// the sampler's rounding of each wait.
struct LawMasses {
    double least_acceptance, most_acceptance;
    double most_stepping;       // X >= 1 (where c < 1)
    double least_excess;        // sum over k of X >= k
    double most_square_excess;  // sum over k of (2k - 1) [X >= k]
    double least_beyond;        // X >= H
    // What the u1 grid may take from the sampler's least_excess and
    // least_beyond: at each threshold, the share between the law's threshold
    // and the first grid point past it, one point's acceptance at most.
    double excess_grid_loss, beyond_grid_loss;
};

// Where the seconds of a law stand against the clock's.
struct Seconds {
    double first;      // c
    double unit;       // u
    double horizon;    // H: steps longer are cut to it
    double whole_k;    // K = floor(c) + 1
    double longest;    // no wait is longer (seconds, in exact arithmetic)

    // The seconds from K on that a wait may reach before H: the sampler lumps
    // the law's tail past its longest proposal onto that one, so up to there
    // the law's masses beyond each second are at most the sampler's.
    double counted() const { return std::min(horizon, std::floor(longest)) - whole_k + 1.0; }
};

// The share by which the sampler's rounding of each threshold k (relative
// kRounding) may move the mass beyond it, for laws whose hazard rate is at
// most a/x + 1/u: beyond k (1 + e) there is at least this share of the mass
// beyond k, for the k within 64 scales of K, past which the masses vanish.
double rounding_share(double a, const Seconds& w) {
    return std::exp(-2.0 * kRounding * (a + w.whole_k / w.unit + 64.0)) * (1.0 - kMargin);
}

// The most the sampler accepts of a wait of s seconds or more: its power
// (s/c)^-a with the roundings of t / xmin, and the u2 grid's 2^-52 more.
double most_power_from(double a, double s, const Seconds& w) {
    if (!(a > 0.0)) return 1.0;
    return std::min(1.0, std::exp(-a * std::log(s / w.first)) * std::exp(a * kRounding) * (1.0 + kMargin) + kDrawStep);
}

// The grid's losses of the seconds counted from K and of H, once their masses
// are known: a grid point's share, 2^-52, of the acceptance at each
// threshold, which falls as k^-a from K (summed as its integral from K where
// a > 1). Where a whole point per threshold is already below 2^-40 of the
// masses, that is the loss, and the powers are left out.
void set_grid_losses(LawMasses& law, double a, const Seconds& w) {
    constexpr double kNegligibleLoss = 0x1.0p-40;
    const double count = w.counted();
    if (count >= 1.0) {
        const double points = kDrawStep * count;
        const double powers = a > 1.0 ? std::min(count, 1.0 + w.whole_k / (a - 1.0)) : count;
        law.excess_grid_loss = points <= kNegligibleLoss * law.least_excess
                                   ? points
                                   : kDrawStep * most_power_from(a, w.whole_k, w) * powers * (1.0 + kMargin);
    }
    law.beyond_grid_loss =
        kDrawStep <= kNegligibleLoss * law.least_beyond ? kDrawStep : kDrawStep * most_power_from(a, w.horizon, w);
}

// Exponential waits: closed forms, every proposal accepted.
LawMasses exponential_masses(const Seconds& w) {
    const double c = w.first, u = w.unit, K = w.whole_k, H = w.horizon;
    LawMasses law{1.0, 1.0, 0.0, 0.0, 0.0, 0.0};
    if (c < 1.0 && w.longest >= 1.0 - kRounding)
        law.most_stepping = std::min(1.0, std::exp(-(1.0 - kRounding - c) / u) * (1.0 + kMargin));
    if (w.counted() >= 1.0) {
        const Geometric g = truncated_geometric(1.0 / u, w.counted());
        const double reach = std::exp(-(K - c) / u);  // P(X >= K)
        const double share = rounding_share(0.0, w);
        law.least_excess = reach * g.sum * share;
        law.most_square_excess = divided(reach * g.sum * (2.0 * K - 1.0 + 2.0 * g.mean), share);
        if (H * (1.0 + kRounding) <= w.longest)
            law.least_beyond = std::exp(-(H * (1.0 + kRounding) - c) / u) * (1.0 - kMargin);
        set_grid_losses(law, 0.0, w);
    }
    return law;
}

// The power law as a mixture of exponentials: writing x^-a as
// (1/Gamma(a)) integral of w^(a-1) e^(-wx) dw with w = y/K makes the proposal's
// accepted mass beyond a real k >= K
//   R E[n(Y) e^(-s(Y)(k - K))],  R = (K/c)^-a e^(-(K-c)/u),
//   n(y) = 1/(1 + (u/K) y),  s(y) = y/K + 1/u,
// Y of the gamma law of shape a, and the acceptance E[1/(1 + (u/c) Y)]. So the
// whole seconds from K to H sum as geometric series in each exponential, and
// every figure is a mean over Y: a smooth integral over the whole line in
// x = log(Y/a), summed by the trapezoid rule with no sum over seconds and no
// range that depends on the law.
struct Mixture {
    double a, sqrt_a;
    double step;            // of the trapezoid rule in x
    ExpScaled accepting;    // (u/c) a: the acceptance is 1/(1 + (u/c) a e^x)
    bool seconds;           // whether the whole seconds from K on are summed
    ExpScaled nearing;      // (u/K) a
    ExpScaled decaying;     // a / K
    double inverse_u;
    double count;           // M: the seconds counted from K on
    double square_weight;   // 2K - 1
    double horizon_shift;   // the rounding of H
    double flat_x;          // left of it y = a e^x is below kFlat
};

// The functions summed, at one node.
struct Terms {
    double weight, accepted, near, steps, square_steps, beyond;
};

Terms terms_at(const Mixture& m, double x) {
    const double ex = std::exp(x);
    const double z = m.sqrt_a * x;
    Terms t{};
    // The gamma density in x, e^(a x - y) up to a constant, largest at x = 0.
    t.weight = std::exp(-(z * z) * excess_ratio(x, ex - 1.0));
    t.accepted = 1.0 / (1.0 + m.accepting.at(x, ex));
    if (!m.seconds) return t;
    t.near = 1.0 / (1.0 + m.nearing.at(x, ex));
    const double s = m.decaying.at(x, ex) + m.inverse_u;
    const Geometric g = truncated_geometric(s, m.count);
    t.steps = t.near * g.sum;
    t.square_steps = t.steps * (m.square_weight + 2.0 * g.mean);
    // e^(-s(H - K)) e^(-s H e) >= that times 1 - s H e.
    t.beyond = t.near * g.last * std::max(0.0, 1.0 - times(s, m.horizon_shift));
    return t;
}

struct MixtureSums {
    Terms sums;
    // A bound on the weight of the nodes left out (further than kMaxNodes,
    // and the right tail): each of their functions lies between 0 and its
    // value at y = 0.
    double unsummed;
};

// The trapezoid rule in x with step kStep / max(1, sqrt(a)): the integrands
// are analytic in a strip about pi/2 * max(1, sqrt(a)) wide, where the
// gamma law's weight grows no faster than e^(s^2/2), so the rule's error is
// about e^(1.2 - pi^2 / kStep) of the sums, under 10^-12.
constexpr double kStep = 1.0 / 3.0;
// Nodes further left add less than this share of a sum, or less than
// kNegligibleMass of a proposal's mass.
constexpr double kNegligible = 0x1.0p-40;
constexpr double kNegligibleMass = 0x1.0p-110;
// Where every function is this close to its value at y = 0, and y this small,
// the rest of the left tail is a geometric series.
constexpr double kFlat = 1e-12;
// No law needs as many nodes on a side: its leftmost features lie within
// log(1.8e308 / 1e-20) of 0, about 2,300 nodes of a third.
constexpr int kMaxNodes = 4096;

MixtureSums mixture_sums(const Mixture& m, const Terms& at_zero, double mass_factor) {
    MixtureSums out{{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 0.0};
    Terms& s = out.sums;
    const auto add = [&s](const Terms& t, double count) {
        s.weight += count * t.weight;
        s.accepted += count * t.weight * t.accepted;
        s.near += count * t.weight * t.near;
        s.steps += count * t.weight * t.steps;
        s.square_steps += count * t.weight * t.square_steps;
        s.beyond += count * t.weight * t.beyond;
    };
    add(terms_at(m, 0.0), 1.0);
    // Right of 0 the weight falls double exponentially, and every function falls.
    for (int j = 1;; ++j) {
        const double x = j * m.step;
        const Terms t = terms_at(m, x);
        add(t, 1.0);
        if (t.weight <= 0x1.0p-60 * s.weight || j == kMaxNodes) {
            // Further right the log weight, concave, falls by at least
            // a h (e^x - 1) from one node to the next.
            const double fall = m.a * m.step * std::expm1(x);
            out.unsummed += t.weight * std::exp(-fall) / -std::expm1(-fall);
            break;
        }
    }
    // Whether nodes of weight at most rest, where a function is at most its
    // value at y = 0, add a negligible share to its sum, or a negligible mass
    // per proposal (per_weight turns a sum over the weight into a mass).
    const auto negligible = [&](double rest, double sum, double at_y_zero, double per_weight) {
        const double extra = rest * at_y_zero;
        return extra <= kNegligible * sum || extra * per_weight <= kNegligibleMass * s.weight;
    };
    // Left of 0 the functions rise to their values at y = 0, and the log
    // weight, concave, falls by at least a h (1 - e^x) from one node to the
    // next further left.
    for (int j = -1;; --j) {
        const double x = j * m.step;
        const Terms t = terms_at(m, x);
        add(t, 1.0);
        const bool flat = x < m.flat_x && t.accepted > 1.0 - kFlat &&
                          (!m.seconds || (t.near > 1.0 - kFlat && t.steps >= (1.0 - kFlat) * at_zero.steps &&
                                          t.square_steps >= (1.0 - kFlat) * at_zero.square_steps &&
                                          t.beyond >= (1.0 - kFlat) * at_zero.beyond));
        const double fall = m.a * m.step * (flat ? 1.0 : -std::expm1(x));
        // Bounds the weights of the nodes further left; their exact sum where everything is flat.
        const double rest = t.weight * std::exp(-fall) / -std::expm1(-fall);
        if (flat) {
            if (t.weight > 0.0) add(t, rest / t.weight);
            break;
        }
        if ((negligible(rest, s.weight, 1.0, 1.0) && negligible(rest, s.accepted, 1.0, 1.0) &&
             (!m.seconds ||
              (negligible(rest, s.near, 1.0, mass_factor) &&
               negligible(rest, s.steps, at_zero.steps, mass_factor) &&
               negligible(rest, s.square_steps, at_zero.square_steps, mass_factor) &&
               negligible(rest, s.beyond, at_zero.beyond, mass_factor)))) ||
            j == -kMaxNodes) {
            out.unsummed += rest;
            break;
        }
    }
    return out;
}

// The power law's masses through the mixture (a >= kNegligibleExponent, and
// no overflow of t / xmin before the longest proposal).
LawMasses mixture_masses(double a, double log_ratio, const Seconds& w, bool with_seconds) {
    const double c = w.first, u = w.unit, K = w.whole_k, H = w.horizon;
    const bool seconds = with_seconds && w.counted() >= 1.0;
    const double log_a = std::log(a);
    const Mixture m{a,
                    std::sqrt(a),
                    kStep / std::max(1.0, std::sqrt(a)),
                    ExpScaled(log_ratio + log_a),
                    seconds,
                    ExpScaled(std::log(u) - std::log(K) + log_a),
                    ExpScaled(log_a - std::log(K)),
                    1.0 / u,
                    seconds ? w.counted() : 1.0,
                    2.0 * K - 1.0,
                    H * kRounding,
                    std::log(kFlat) - log_a};
    // The functions as y goes to 0.
    Terms at_zero{1.0, 1.0, 1.0, 0.0, 0.0, 0.0};
    // log R, the share of the proposal's mass beyond K.
    const double log_reach = seconds ? -a * std::log(K / c) - (K - c) / u : 0.0;
    if (seconds) {
        const Geometric g = truncated_geometric(m.inverse_u, m.count);
        at_zero.steps = g.sum;
        at_zero.square_steps = g.sum * (m.square_weight + 2.0 * g.mean);
        at_zero.beyond = g.last * std::max(0.0, 1.0 - times(m.inverse_u, m.horizon_shift));
    }
    const MixtureSums r = mixture_sums(m, at_zero, std::exp(log_reach));
    const Terms& s = r.sums;
    // The whole weight lies between the sum and the sum with the nodes left out.
    const double least = s.weight + r.unsummed, most = s.weight;
    LawMasses law{s.accepted / least, std::min(1.0, (s.accepted + r.unsummed) / most), 0.0, 0.0, 0.0, 0.0};
    if (!seconds) return law;
    const double reach = std::exp(log_reach);
    const double share = rounding_share(a, w);
    // c < 1, so K = 1 and n is the near function of 1 second, moved by its
    // rounding (the hazard rate at 1 is at most a + 1/u).
    if (c < 1.0 && w.longest >= 1.0 - kRounding)
        law.most_stepping = std::min(1.0, reach * (s.near + r.unsummed) / most *
                                              std::exp(2.0 * kRounding * (a + 1.0 / u)) * (1.0 + kMargin));
    law.least_excess = reach * s.steps / least * share;
    law.most_square_excess = divided(reach * (s.square_steps + r.unsummed * at_zero.square_steps) / most, share);
    if (H * (1.0 + kRounding) <= w.longest) law.least_beyond = reach * s.beyond / least * (1.0 - kMargin);
    set_grid_losses(law, a, w);
    return law;
}

// The lower incomplete gamma function, errors reported as values rather than
// thrown (none arise for the shapes of (0, 3] and arguments of [0, 37] here).
using GammaPolicy = boost::math::policies::policy<boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                                                  boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
                                                  boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;
double lower_gamma(double shape, double x) {
    return x <= 0.0 ? 0.0 : boost::math::tgamma_lower(shape, x, GammaPolicy());
}

// The power law where t / xmin overflows at e_hi scales, before the longest
// proposal: u/c is past DBL_MAX / 37, where the acceptance
// (1 + (u/c) E)^-a of a proposal c + E u is ((u/c) E)^-a but for a mass of at
// most 1/((1 - a) u/c) (a < 1): the accepted proposals are E of the gamma law
// of shape 1 - a cut at e_hi. For a >= 1 the acceptance is under log(1 + 36
// u/c) / (u/c), past any use.
LawMasses overflowing_masses(double a, double log_ratio, double e_hi, const Seconds& w) {
    const double c = w.first, u = w.unit, K = w.whole_k, H = w.horizon;
    LawMasses law{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const double inverse_ratio = std::exp(-log_ratio);
    if (a >= 1.0) {
        const double log_product = std::log(e_hi) + log_ratio;
        law.most_acceptance = (log_product > 40.0 ? log_product : std::log1p(std::exp(log_product))) * inverse_ratio;
        law.most_stepping = law.most_acceptance;
        law.most_square_excess = law.most_acceptance * H * H;
        return law;
    }
    const double shape = 1.0 - a, scale = std::exp(-a * log_ratio), error = inverse_ratio / shape;
    // The mass of proposals below e of the approximation, which bounds the law's from above.
    const auto below = [&](double e, double extra) {
        return scale * lower_gamma(shape + extra, std::clamp(e, 0.0, e_hi));
    };
    const double all = below(e_hi, 0.0);
    law.most_acceptance = std::min(1.0, all);
    law.least_acceptance = std::max(0.0, all - error);
    const auto proposal = [&](double seconds) { return (seconds - c) / u; };  // E of a wait
    if (c < 1.0) law.most_stepping = std::max(0.0, all - below(proposal(1.0 - kRounding), 0.0));
    if (K <= H) {
        // Sum over k from K to H of [X (1 - e) >= k] >= the integral of it from K to H + 1.
        const double low = std::clamp(proposal(K / (1.0 - kRounding)), 0.0, e_hi);
        const double high = std::clamp(proposal((H + 1.0) / (1.0 - kRounding)), 0.0, e_hi);
        if (low < high) {
            const double inside = std::max(0.0, (below(high, 1.0) - below(low, 1.0)) -
                                                    low * (below(high, 0.0) - below(low, 0.0)));
            const double outside = (high - low) * std::max(0.0, all - below(high, 0.0));
            law.least_excess =
                std::max(0.0, (1.0 - kRounding) * u * ((inside + outside) * (1.0 - kMargin) - error * (high - low)));
        }
        // (2k - 1) [X >= k] summed is at most min(X (1 + e), H)^2.
        const double cut = proposal(H / (1.0 + kRounding));
        const double grow = (1.0 + kRounding) * (1.0 + kRounding);
        law.most_square_excess = (grow * (times(c * c, below(cut, 0.0)) + times(2.0 * c * u, below(cut, 1.0)) +
                                          times(u * u, below(cut, 2.0))) +
                                  H * H * std::max(0.0, all - below(cut, 0.0))) *
                                 (1.0 + kMargin);
        const double beyond = proposal(H * (1.0 + kRounding));
        if (beyond < e_hi) law.least_beyond = std::max(0.0, (all - below(beyond, 0.0)) * (1.0 - kMargin) - error);
        set_grid_losses(law, a, w);
    }
    return law;
}

// The gap from xmin to the next double up; at the largest double, the gap
// below it (past half of which t rounds to infinity).
double last_bit(double xmin) {
    return xmin < kLargest ? std::nextafter(xmin, kInfinity) - xmin : xmin - std::nextafter(xmin, 0.0);
}

// The attempts whose t = xmin + E scale rounds to xmin: E scale at most half
// of xmin's last bit, that is u1 = k 2^-52 at most 1 - e^-E.
double xmin_rounding_share(double xmin, double scale) {
    const double half_bit = 0.5 * (last_bit(xmin) / scale);
    return std::min(1.0, (std::floor(-std::expm1(-half_bit) / kDrawStep) + 1.0) * kDrawStep);
}

// What the sampler itself does near xmin.
struct SamplerFacts {
    bool accepts_all;   // every attempt (no power, or one of exactly 1)
    double xmin_share;  // m0: the attempts whose t rounds to xmin, all accepted
    double most_other;  // the most the other attempts accept
    double spread;      // Phi: the most the roundings multiply any acceptance by
    double xmin_end_s;  // the longest wait, in exact arithmetic, that rounds to xmin
    // Whether the powers of waits of a second or more are 0 (no u2 accepts them).
    bool rejects_a_second;
};

// For a power law of exponent a (beyond kNegligibleExponent, or any positive
// one where t / xmin overflows).
SamplerFacts powered_sampler(double xmin, double scale, double a) {
    const double xmin_share = xmin_rounding_share(xmin, scale);
    // The others have t at least xmin's neighbour, and accept with u2 below
    // its power or at 0.
    const double nearest = std::pow(std::nextafter(xmin, kInfinity) / xmin, -a);
    const double most_other = nearest > 0.0 ? (1.0 - xmin_share) * std::min(1.0, nearest + kDrawStep) : 0.0;
    // A wait of a second is at least this long, and its power at most this one's.
    const double second_h = (1.0 / 3600.0) * (1.0 - kRounding);
    return {false,
            xmin_share,
            most_other,
            std::exp(a * kRounding) * (1.0 + kMargin),
            3600.0 * (xmin + 0.5 * last_bit(xmin)),
            xmin < second_h && waiting_time_acceptance(second_h, xmin, a) == 0.0};
}

constexpr SamplerFacts kAcceptingSampler{true, 0.0, 1.0, 1.0, 0.0, false};

// The bounds the sampler's waits keep, from the law's masses and what the
// sampler does near xmin.
WholeSecondWaits sampled_waits(const LawMasses& law, const SamplerFacts& f, const Seconds& w, double longest_s) {
    const double H = w.horizon, whole_first = w.whole_k - 1.0, v_c = std::min(whole_first, H);
    const double m0 = f.xmin_share, spread = f.spread;
    // The mass of the other attempts: the law's beyond xmin's neighbourhood.
    // A sampler that accepts every attempt has no slack: the u1 grid never
    // puts more mass than the law's beyond any wait.
    const double slack = f.accepts_all ? 0.0 : kDrawSlack;
    const double other_least =
        f.accepts_all ? 1.0 - m0 : std::max(0.0, (law.least_acceptance - m0) / spread - kDrawSlack);
    const double other_most =
        f.accepts_all ? 1.0 - m0
                      : std::min({times(spread, law.most_acceptance) + kDrawSlack, f.most_other, 1.0 - m0});
    const double least = m0 + other_least, most = m0 + other_most;
    // The law's waits in xmin's neighbourhood are xmin's in the sampler.
    const double xmin_end = f.xmin_end_s * (1.0 + kRounding);
    const double overlap = m0 * std::max(0.0, std::min(H, std::floor(xmin_end)) - v_c);
    WholeSecondWaits waits;
    waits.mean_step_s =
        v_c + std::max(0.0, law.least_excess / spread - law.excess_grid_loss - overlap) / most;
    // u2 = 0 accepts any positive power (and any count of u2 rounds up), so
    // the slack may hold waits as long as the longest proposal.
    const double longest_step = std::min(H, longest_s);
    waits.mean_square_step_s2 =
        v_c * v_c + (times(spread, law.most_square_excess) + slack * longest_step * longest_step) / least;
    // So do waits of a second where the law's mass beyond it underflows,
    // unless their powers are 0.
    const bool may_step = law.most_stepping > 0.0 || (w.longest >= 1.0 - kRounding && !f.rejects_a_second);
    waits.step_probability =
        w.first >= 1.0
            ? 1.0
            : (may_step ? std::min(1.0, std::min(times(spread, law.most_stepping) + slack, other_most) / least) : 0.0);
    // Between the law's threshold of H and the first grid point past it lies a
    // point's share at most.
    waits.horizon_probability =
        whole_first >= H
            ? 1.0
            : std::max(0.0, law.least_beyond / spread - law.beyond_grid_loss - (xmin_end >= H ? m0 : 0.0)) / most;
    waits.least_acceptance = least;
    waits.most_acceptance = most;
    // Where no other attempt is accepted, every wait is xmin.
    waits.longest_step_s = other_most > 0.0 ? longest_s : whole_first;
    return waits;
}

// Where a scale within reach of the first whole second past xmin lies within
// 2^-44 of it, or the exponent past 2^44, the roundings of a wait move the
// law's masses beyond that second, or its powers, by more than 3 per cent
// (rounding_share, the spread), up to all of them: the whole seconds of the
// accepted waits lie within a few thousand ulps of xmin or of the second, and
// the grid itself counts them.
constexpr double kRoundedAway = 0x1.0p44;

double rounded_down(double x) { return x > 0.0 ? std::nextafter(x, 0.0) : x; }
double rounded_up(double x) { return x > 0.0 ? std::nextafter(x, kInfinity) : x; }

// The figures counted on the grid: thresholds at the first whole second past
// xmin's (K), the next one and H. A wait of K seconds or more steps the clock
// by K at least, and by the longest accepted wait at most (cut to H) from
// K + 1 on: exact where no wait makes more than K seconds, as where the law
// lies within a few ulps of xmin.
WholeSecondWaits grid_waits(const SamplerGrid& grid, double H) {
    const ShareBounds all = accepted_share(grid, 0, kDrawGridPoints);
    const std::uint64_t end = last_accepted(grid) + 1;
    const double whole_first = std::floor(grid.wait_s(0));
    const double longest = std::floor(grid.wait_s(end - 1));
    if (whole_first >= H) return {H, H * H, 1.0, 1.0, all.least, all.most, longest};
    const double K = whole_first + 1.0;
    // Past 2^53 seconds K is xmin's own (no step beyond them counts).
    if (!(K > whole_first)) return {whole_first, whole_first * whole_first, 1.0, 0.0, all.least, all.most, longest};
    const std::uint64_t k_reach = first_reaching(grid, K, 0, end);
    const ShareBounds reach = accepted_share(grid, k_reach, end);
    const ShareBounds next = K + 1.0 <= H && longest >= K + 1.0
                                 ? accepted_share(grid, first_reaching(grid, K + 1.0, k_reach, end), end)
                                 : ShareBounds{0.0, 0.0};
    const ShareBounds beyond = H == K ? reach : accepted_share(grid, first_reaching(grid, H, k_reach, end), end);
    const double cut = std::min(longest, H);
    WholeSecondWaits waits;
    const double stepping = rounded_down(reach.least / all.most);
    waits.mean_step_s = stepping > 0.0 ? rounded_down(whole_first + stepping) : whole_first;
    const double squares = (reach.most * (2.0 * whole_first + 1.0) + next.most * std::max(0.0, cut * cut - K * K)) /
                           all.least * (1.0 + kMargin);
    waits.mean_square_step_s2 =
        squares > 0.0 ? (whole_first * whole_first + squares) * (1.0 + kMargin) : whole_first * whole_first;
    waits.step_probability = whole_first >= 1.0 ? 1.0 : std::min(1.0, rounded_up(reach.most / all.least));
    waits.horizon_probability = rounded_down(beyond.least / all.most);
    waits.least_acceptance = all.least;
    waits.most_acceptance = all.most;
    waits.longest_step_s = longest;
    return waits;
}

}  // namespace

WholeSecondWaits whole_second_waits(double xmin, double rate, double exponent, double horizon_s) {
    const double scale = 1.0 / rate;       // hours; 0 where the rate is infinite
    const double first_s = 3600.0 * xmin;  // c: the shortest wait, in seconds
    const double unit_s = 3600.0 * scale;  // u: the exponential's scale, in seconds
    const double H = horizon_s;
    const double whole_first = std::floor(first_s);
    const double v_c = std::min(whole_first, H);
    // Every wait is xmin (and every draw accepted).
    if (!(unit_s > 0.0))
        return {v_c, v_c * v_c, first_s >= 1.0 ? 1.0 : 0.0, whole_first >= H ? 1.0 : 0.0, 1.0, 1.0, whole_first};

    // The powers may reject attempts; the others accept every one.
    const bool powered = exponent > 0.0;
    // A rate whose reciprocal overflows: t is infinite, or NaN where u1 = 0.
    // A power rejects both; otherwise every wait but that one passes any horizon.
    if (!(scale < kInfinity)) {
        if (powered) return {v_c, v_c * v_c, first_s >= 1.0 ? 1.0 : 0.0, 0.0, 0.0, 0.0, whole_first};
        return {H * (1.0 - kDrawStep), H * H, 1.0, 1.0 - kDrawStep, 1.0 - kDrawStep, 1.0, kInfinity};
    }
    // The longest wait proposed, as the sampler computes it, and where t / xmin
    // (or t) overflows before it, which rejects those attempts.
    const double longest_t = longest_proposal_h(xmin, scale);
    const double overflow_t = overflowing_h(xmin);
    const bool overflowing = powered && !(longest_t <= overflow_t);
    double longest_s = std::floor(3600.0 * (overflowing ? overflow_t * (1.0 + kRounding) : longest_t));
    // Nor does any u2 accept a wait whose power rounds to 0: t / xmin past
    // 2^(1076 / a), where it is under a quarter of the least double.
    if (powered) longest_s = std::min(longest_s, std::floor(3600.0 * xmin * std::exp2(1076.0 / exponent) * (1.0 + kRounding)));
    // log(u/c) (finite where u/c is not).
    const double log_ratio = std::log(scale) - std::log(xmin);

    const bool accepts_all = !powered || (exponent < kNegligibleExponent && !overflowing);
    // xmin's seconds are beyond the doubles: every wait passes any horizon,
    // but a power may reject most of them (t overflows).
    if (!(first_s < kInfinity)) {
        if (accepts_all) return {H, H * H, 1.0, 1.0, 1.0, 1.0, kInfinity};
        const Seconds w{first_s, unit_s, H, kInfinity, kInfinity};
        const LawMasses law = overflowing ? overflowing_masses(exponent, log_ratio, (overflow_t - xmin) / scale, w)
                                          : mixture_masses(exponent, log_ratio, w, false);
        return sampled_waits(law, powered_sampler(xmin, scale, exponent), w, kInfinity);
    }
    // The proposal's seconds are beyond the doubles: every wait but those that
    // round to xmin passes any horizon.
    if (!(unit_s < kInfinity)) {
        const Seconds w{first_s, unit_s, H, whole_first + 1.0, kInfinity};
        LawMasses law = accepts_all  ? LawMasses{1.0, 1.0, 0.0, 0.0, 0.0, 0.0}
                        : overflowing ? overflowing_masses(exponent, log_ratio, overflow_t / scale, w)
                                      : mixture_masses(exponent, log_ratio, w, false);
        SamplerFacts f = accepts_all ? kAcceptingSampler : powered_sampler(xmin, scale, exponent);
        if (accepts_all) f.xmin_share = xmin_rounding_share(xmin, scale);
        // In exact arithmetic even those would pass it.
        const double passing = std::max(0.0, law.least_acceptance - f.xmin_share);
        law.most_stepping = first_s < 1.0 ? law.most_acceptance : 0.0;
        law.least_excess = passing * std::max(0.0, H - v_c);
        law.most_square_excess = law.most_acceptance * H * H;
        law.least_beyond = passing;
        law.excess_grid_loss = law.beyond_grid_loss = 0.0;
        return sampled_waits(law, f, w, longest_s);
    }

    const Seconds w{first_s, unit_s, H, whole_first + 1.0, overflowing ? 3600.0 * overflow_t : 3600.0 * longest_t};
    // The scale matters only where proposals reach the first whole second.
    const bool reaches_whole_k = w.longest >= w.whole_k * (1.0 - kRounding);
    if (exponent > kRoundedAway || (reaches_whole_k && w.whole_k / unit_s > kRoundedAway))
        return grid_waits(SamplerGrid{xmin, scale, exponent}, H);
    if (accepts_all) return sampled_waits(exponential_masses(w), kAcceptingSampler, w, longest_s);
    const LawMasses law = overflowing ? overflowing_masses(exponent, log_ratio, (overflow_t - xmin) / scale, w)
                                      : mixture_masses(exponent, log_ratio, w, true);
    return sampled_waits(law, powered_sampler(xmin, scale, exponent), w, longest_s);
}

namespace {

// Whether no run can end in the sampler's error, decided without the law:
// every attempt is accepted, or the sampler accepts at least 10^-6 of them,
// so that a wait fails with a probability under e^-99. For any k > 0 the
// law accepts at least (1 + u/c)^-a (its power is convex in the proposal,
// whose mean is c + u) and at least P(E u <= k c) (1 + k)^-a, taken at
// k = 1/a: proposals within c/a of xmin keep e^-1 of their power or more.
// Exponents of at most 2^20 keep the sampler's roundings of t / xmin (2^-50
// each) within a factor of 1 - 2^-29, and its u1 grid takes at most one
// point of 2^52 from the proposals.
bool sampler_never_gives_up(double xmin, double tau, double beta) {
    const double exponent = 1.0 + beta;
    if (!(exponent > 0.0)) return true;
    const double scale = sampler_scale_hours(tau);
    if (!(longest_proposal_h(xmin, scale) <= overflowing_h(xmin)) || !(exponent <= 0x1.0p20)) return false;
    constexpr double kLeast = -13.8;
    const double ratio = scale / xmin;  // u/c
    if (-exponent * std::log1p(ratio) >= kLeast) return true;
    const double near = -std::expm1(-1.0 / (exponent * ratio)) - kDrawStep;
    return near > 0.0 && std::log(near) - exponent * std::log1p(1.0 / exponent) - 0x1.0p-20 >= kLeast;
}

// Attempts of the sampler that take about a second, with the moves between
// them.
constexpr double kCostlyAttempts = 1e7;

// The per-wait failure of the sampler, with a probability of at least
// e^log_least: all of its attempts rejected.
double log_failure(double acceptance) {
    return static_cast<double>(kMaxWaitingTimeAttempts) * std::log1p(-acceptance);
}

// The most the sampler accepts of a wait of a second or more: that of the
// first grid point that proposes one (the powers fall as the proposals grow,
// but for a draw of u2 where their last bit may stray).
double most_acceptance_past_a_second(double xmin, double tau, double beta) {
    const SamplerGrid grid{xmin, sampler_scale_hours(tau), 1.0 + beta};
    if (!(grid.scale < kInfinity)) return 1.0;
    const std::uint64_t first = first_reaching(grid, 1.0, 0, kDrawGridPoints);
    if (first == kDrawGridPoints) return 0.0;
    return std::min(1.0, (static_cast<double>(grid.accepting_draws(first)) + 1.0) * kDrawStep);
}

// The rows of GeoSim's waits beyond those of a sequence of independent ones.
// Its first wait is drawn from a copy of the agent's stream, which the agent
// then reads again from the start: its decisions (two draws at least each)
// and its later waits. Those later waits whose first draw falls within the
// first wait's, A attempts, are the rewalked ones; the others are
// independent of everything before them, and with the first wait form an
// independent sequence. An agent's rows are at most those of that sequence
// and one per rewalked wait that starts before the horizon (its start in
// the first wait's draws before H). With A >= 2 (1 - q at most), a rewalked
// wait either ends at an accepted pair (u2 of one attempt, u1 of the next)
// inside the first wait's draws, or is the last one. Per such pair, with the
// first wait under H: the pairs wholly before the accepted attempt are
// independent of the first wait, and those whose wait is under H are
// (1 - q) P(W < H) of them at most, by Chebyshev's sum inequality (a rejected
// attempt's u2 is no smaller for it); the last pair's u2 comes from a
// rejected attempt and proposes under H with (1 - q) u_H at most, u_H the
// share of proposals under H. In all,
// (1 - q) P(W < H) (1 + P(W < H) + u_H) rows.
double rewalked_rows(const WholeSecondWaits& waits, double below_horizon, double xmin, double tau,
                     double horizon_s) {
    const double unit_s = 3600.0 * sampler_scale_hours(tau);
    const double first_s = 3600.0 * xmin;
    const double proposals_below =
        horizon_s <= first_s
            ? 0.0
            : std::min(1.0, -std::expm1(-(horizon_s * (1.0 + kRounding) - first_s) / unit_s) * (1.0 + kMargin) +
                                kDrawStep);
    return (1.0 - waits.least_acceptance) * below_horizon * (1.0 + below_horizon + proposals_below) *
           (1.0 + kMargin);
}

}  // namespace

ExpectedRows expected_rows(std::uint64_t n_agents, std::int64_t start_ts, std::int64_t end_ts, double xmin,
                           double tau, double beta, WaitDraws draws) {
    if (n_agents == 0 || !(start_ts < end_ts)) return {1.0, ClockOutlook::advances};
    const double horizon_s = horizon_seconds(start_ts, end_ts);
    // A step of GeoSim's clock is at most the largest int64 (EPR's passes any
    // horizon): steps are cut to the largest double below it.
    const double step_cap = std::min(horizon_s, 0x1.fffffffffffffp62);
    const WholeSecondWaits waits = whole_second_waits(xmin, 1.0 / tau, 1.0 + beta, step_cap);
    const double agents = static_cast<double>(n_agents);
    const double most_moves = static_cast<double>(kMaxMovesWithoutAdvance);

    // Each wait fails, its attempts all rejected, with a probability of at least this.
    const double log_least_failure = log_failure(waits.most_acceptance);
    const double log2_most_success = std::log2(-std::expm1(log_least_failure));
    // An agent needs at least this many waits to get to its horizon.
    const double needed = waits.longest_step_s >= horizon_s ? 1.0
                          : waits.longest_step_s >= 1.0  ? std::ceil(horizon_s / waits.longest_step_s)
                                                         : kInfinity;
    const double p = waits.step_probability;
    // A run of kMaxMovesWithoutAdvance waits without a step stops an agent
    // with the stuck-clock error: each run of waits does so with probability
    // stall, and ends in a step with probability 1 - stall.
    const double log_stall = most_moves * std::log1p(-p);
    const double stall = std::exp(log_stall), steps = -std::expm1(log_stall);
    // An agent gets to its horizon only if its first wait reaches it at once
    // (at most p, the horizon being a second or more) or its first run of
    // waits ends in a step, and if its sampler gets through the waits it needs.
    double finishes = std::min(1.0, p + steps);
    double needed_fresh = needed;
    if (draws == WaitDraws::first_rewalked) {
        // Or if a rewalked wait steps (rewalked_rows): the one repeating the
        // first wait as that one does, those accepted at a pair inside its
        // draws p at most in all, and the last one as a fresh wait does or at
        // the pair of the first wait's u2 and the draw after it, accepted as a
        // wait of a second is at most. That matters only where a stall would
        // be nearly certain otherwise. The first wait's draws hold the
        // repeated wait for free; any other rewalked wait is accepted at a pair
        // among at most kMaxWaitingTimeAttempts (the first wait's), as unlikely
        // as a fresh wait's success: one fresh wait fewer is needed.
        const double power_past_a_second =
            p > 0.0 && agents * std::log2(finishes) < -20.0 ? most_acceptance_past_a_second(xmin, tau, beta) : 0.0;
        finishes = std::min(1.0, finishes + (1.0 - waits.least_acceptance) * (2.0 * p + power_past_a_second));
        needed_fresh = std::max(1.0, needed - 1.0);
    }
    // A stall nearly certain (but for 2^-20) is taken as certain where
    // reaching it would take a second or more: kMaxMovesWithoutAdvance waits
    // of 1 / acceptance attempts each.
    const double log2_finishes = agents * std::log2(finishes);
    const bool costly_stall = most_moves / waits.least_acceptance > kCostlyAttempts;
    const bool stalls = log2_finishes < -64.0 || (costly_stall && log2_finishes < -20.0);
    const bool gives_up = agents * times(needed_fresh, log2_most_success) < -64.0;
    if (stalls || gives_up) {
        // Every run ends in an error, the one an agent is likelier to meet
        // first: the stuck clock's where it likely gets through the
        // kMaxMovesWithoutAdvance waits a stall takes, the sampler failing on
        // none of them. That is a likelihood, not a bound: the failure is
        // taken at the geometric mean of the bounds of the acceptance, which
        // lie close where both errors may come first. The agents' start rows
        // come first, as in a run that would not end so.
        const double log_failure_mid = log_failure(std::sqrt(waits.least_acceptance * waits.most_acceptance));
        const bool stalls_first = stalls && most_moves * std::log2(-std::expm1(log_failure_mid)) > -1.0;
        return {1.0, stalls_first ? ClockOutlook::stalls : ClockOutlook::sampler_gives_up};
    }

    // The rows to the horizon, the start row included: T waits until their
    // steps V (cut to the horizon H) reach it. By Wald's identity and the
    // bound of the overshoot over H - 1 by E[V^2] / E[V],
    // H / E[V] <= E[T] <= (H - 1 + E[V^2] / E[V]) / E[V] < 2 H / E[V];
    // and T is at most the first wait that passes H at once.
    const double ev = waits.mean_step_s;
    double to_horizon =
        ev > 0.0 ? (horizon_s - 1.0 + std::min(step_cap, waits.mean_square_step_s2 / ev)) / ev : kInfinity;
    const bool horizon_cut = step_cap == horizon_s;
    if (waits.horizon_probability > 0.0 && horizon_cut)
        to_horizon = std::min(to_horizon, 1.0 / waits.horizon_probability);
    // The rows before the stuck-clock error: the run of waits that ends in it,
    // after steps / stall runs that end in a step, of at most 1 / p rows on average.
    double to_stall = 1.0 + most_moves + (p == 0.0 ? 0.0 : stall == 0.0 ? kInfinity : steps / (stall * p));
    // The rows before the sampler gives up: each wait fails with at least this probability.
    const double least_failure = std::exp(log_least_failure);
    const double to_failure = least_failure == 0.0 ? kInfinity : 1.0 + 1.0 / least_failure;
    double rewalked = 0.0;
    if (draws == WaitDraws::first_rewalked) {
        // The independent sequence stalls in its waits after the first, which
        // makes its row where it is under H.
        const double below_horizon = horizon_cut ? 1.0 - waits.horizon_probability : 1.0;
        to_stall += below_horizon;
        rewalked = rewalked_rows(waits, below_horizon, xmin, tau, horizon_s);
    }
    // Every wait makes xmin's whole seconds at least, rewalked or not.
    const double rows = std::min(std::min({to_horizon, to_stall, to_failure}) + rewalked,
                                 rows_of_least_steps(horizon_s, xmin));
    return {std::max(1.0, rows), ClockOutlook::advances};
}

void raise_clock_outlook(ClockOutlook outlook) {
    if (outlook == ClockOutlook::stalls) throw InvalidInput(kClockStuckMessage);
    if (outlook == ClockOutlook::sampler_gives_up) throw InvalidInput(rejected_draws_message(kMaxWaitingTimeAttempts));
}

ClockOutlook charge_expected_rows(std::uint64_t n_agents, std::int64_t start_ts, std::int64_t end_ts, double xmin,
                                  double tau, double beta, WaitDraws draws, std::uint64_t bytes_per_row) {
    if (n_agents == 0) return ClockOutlook::advances;
    MemoryBudget budget;
    // Where the rows of xmin's whole seconds fit, and the sampler cannot give
    // up, the law, which costs more than a small call's whole work, is left out.
    const double bounded_rows = start_ts < end_ts ? rows_of_least_steps(horizon_seconds(start_ts, end_ts), xmin)
                                                  : kInfinity;
    if (bounded_rows < kInfinity && sampler_never_gives_up(xmin, tau, beta) &&
        budget.try_charge_estimate(std::ceil(bounded_rows * static_cast<double>(n_agents)), bytes_per_row))
        return ClockOutlook::advances;
    const ExpectedRows rows = expected_rows(n_agents, start_ts, end_ts, xmin, tau, beta, draws);
    budget.charge_estimate(std::ceil(rows.rows_per_agent * static_cast<double>(n_agents)), bytes_per_row, "rows");
    return rows.outlook;
}

}  // namespace korvane::models
