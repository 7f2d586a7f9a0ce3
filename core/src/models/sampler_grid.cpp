#include "models/sampler_grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "models/shared.hpp"

namespace korvane::models {

namespace {

using Count = unsigned __int128;

// Points a share may evaluate: enough to bound a drop from every draw accepted
// to none over a few hundred grid points to within a few per cent.
constexpr int kMaxEvaluations = 256;

// Below this exponent two neighbouring waits may have powers within the last
// bit of each other, which pow may round either way: a count may then stray
// from its neighbours' by one.
constexpr double kMonotonePowers = 0x1.0p20;

// A count of grid pairs as a share of all 2^104, rounded up or down.
double share_of(Count count, bool up) {
    double value = static_cast<double>(count);
    const auto back = static_cast<Count>(value);
    if (up && back < count) value = std::nextafter(value, std::numeric_limits<double>::infinity());
    if (!up && back > count) value = std::nextafter(value, 0.0);
    return std::ldexp(value, -104);
}

// Grid points a and b (a < b) with their counts: those between lie within them.
struct Stretch {
    std::uint64_t a, b, count_a, count_b;

    Count inside() const { return b - a - 1; }
    std::uint64_t low() const { return std::min(count_a, count_b); }
    std::uint64_t high() const { return std::max(count_a, count_b); }
    Count gap() const { return inside() * (high() - low()); }
};

}  // namespace

double SamplerGrid::wait_h(std::uint64_t k) const {
    return proposed_waiting_time_hours(xmin, scale, static_cast<double>(k) * 0x1.0p-52);
}

std::uint64_t SamplerGrid::accepting_draws(std::uint64_t k) const {
    const double power = waiting_time_acceptance(wait_h(k), xmin, exponent);
    if (!(power > 0.0)) return 0;
    if (power >= 1.0) return kDrawGridPoints;
    // u2 = j 2^-52 accepts while j < power 2^52 (exact: a power of two apart).
    return static_cast<std::uint64_t>(std::ceil(power * 0x1.0p52));
}

std::uint64_t first_reaching(const SamplerGrid& grid, double seconds, std::uint64_t begin, std::uint64_t end) {
    std::uint64_t low = begin, high = end;  // the answer lies in [low, high]
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (grid.wait_s(mid) >= seconds) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return low;
}

std::uint64_t last_accepted(const SamplerGrid& grid) {
    std::uint64_t accepted = 0, rejected = kDrawGridPoints - 1;
    if (grid.accepting_draws(rejected) > 0) return rejected;
    if (grid.accepting_draws(1) == 0) return 0;
    while (rejected - accepted > 1) {
        const std::uint64_t mid = accepted + (rejected - accepted) / 2;
        (grid.accepting_draws(mid) > 0 ? accepted : rejected) = mid;
    }
    return accepted;
}

ShareBounds accepted_share(const SamplerGrid& grid, std::uint64_t begin, std::uint64_t end) {
    if (begin >= end) return {0.0, 0.0};
    if (!(grid.exponent > 0.0)) {
        const double share = static_cast<double>(end - begin) * 0x1.0p-52;
        return {share, share};
    }
    // The points evaluated are summed exactly; each stretch between two of
    // them adds its inside points at its lower count at least and its higher
    // at most. The stretch whose bounds lie furthest apart is halved next.
    std::array<Stretch, kMaxEvaluations> stretches;
    std::size_t n = 0;
    const auto wider = [](const Stretch& x, const Stretch& y) { return x.gap() < y.gap(); };
    const std::uint64_t first = grid.accepting_draws(begin);
    Count evaluated = first, least_inside = 0, most_inside = 0, spread = 0;
    if (end - begin > 1) {
        // The second point first: where only the first proposals are
        // accepted, the rest is settled at once.
        const std::uint64_t last_count = grid.accepting_draws(end - 1);
        evaluated += last_count;
        std::uint64_t a = begin, count_a = first;
        if (end - begin > 2) {
            a = begin + 1, count_a = grid.accepting_draws(a);
            evaluated += count_a;
        }
        const Stretch rest{a, end - 1, count_a, last_count};
        stretches[n++] = rest;
        least_inside = rest.inside() * rest.low();
        most_inside = rest.inside() * rest.high();
        spread = rest.gap();
    }
    for (int evaluations = 2; evaluations < kMaxEvaluations && spread > 0 &&
                              spread > ((evaluated + least_inside) >> 8);
         ++evaluations) {
        std::pop_heap(stretches.begin(), stretches.begin() + static_cast<std::ptrdiff_t>(n), wider);
        const Stretch s = stretches[n - 1];
        const std::uint64_t mid = s.a + (s.b - s.a) / 2;
        const Stretch left{s.a, mid, s.count_a, grid.accepting_draws(mid)};
        const Stretch right{mid, s.b, left.count_b, s.count_b};
        evaluated += left.count_b;
        least_inside = least_inside - s.inside() * s.low() + left.inside() * left.low() + right.inside() * right.low();
        most_inside = most_inside - s.inside() * s.high() + left.inside() * left.high() + right.inside() * right.high();
        spread = spread - s.gap() + left.gap() + right.gap();
        stretches[n - 1] = left;
        std::push_heap(stretches.begin(), stretches.begin() + static_cast<std::ptrdiff_t>(n), wider);
        stretches[n++] = right;
        std::push_heap(stretches.begin(), stretches.begin() + static_cast<std::ptrdiff_t>(n), wider);
    }
    Count least = evaluated + least_inside, most = evaluated + most_inside;
    if (grid.exponent < kMonotonePowers) {
        Count inside = 0;
        for (std::size_t i = 0; i < n; ++i) inside += stretches[i].inside();
        least -= std::min(least - evaluated, inside);
        most += inside;
    }
    return {share_of(least, false), std::min(1.0, share_of(most, true))};
}

}  // namespace korvane::models
