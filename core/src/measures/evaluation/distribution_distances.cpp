#include "measures/evaluation/distribution_distances.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "utils/errors.hpp"
#include "utils/overflow_scale.hpp"
#include "utils/total_order.hpp"

namespace korvane {

namespace {

double sum_from_negative_zero(std::span<const double> values) {
    double s = -0.0;
    for (const double v : values) s += v;
    return s;
}

// The sum that turns a distribution's entries into shares, entry * scale / sum.
// When the plain sum overflows although every entry is finite, the entries are
// summed again scaled by a power of two (exact), so the shares are those of the
// unbounded sum rather than zeros; otherwise scale is 1 and the bits are those
// of the plain sum.
struct ShareSum {
    double scale = 1.0;
    double sum = -0.0;
};

ShareSum share_sum(std::span<const double> values) {
    ShareSum out{1.0, sum_from_negative_zero(values)};
    if (!std::isinf(out.sum) || !std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
        return out;
    out.scale = overflow_free_scale(values.size());
    out.sum = -0.0;
    for (const double v : values) out.sum += v * out.scale;
    return out;
}

// The area between the distribution functions of two sorted samples without
// NaN, walked over their merged values. The fractions grow by repeated
// addition of 1/n, and a value present in both samples advances both.
double wasserstein_walk(std::span<const double> a, std::span<const double> b) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::size_t na = a.size(), nb = b.size();
    const double step_a = 1.0 / static_cast<double>(na), step_b = 1.0 / static_cast<double>(nb);
    std::size_t i = 0, j = 0;
    double fa = 0.0, fb = 0.0, total = 0.0, prev = std::min(a[0], b[0]);
    for (;;) {
        double x = kInf;
        if (i < na) {
            x = a[i];
        } else if (j >= nb) {
            break;
        }
        const double y = j < nb ? b[j] : kInf;
        const double cur = std::min(x, y);
        total += std::fabs(fa - fb) * (cur - prev);
        for (; i < na && a[i] == cur; ++i) fa = step_a + fa;
        for (; j < nb && b[j] == cur; ++j) fb = step_b + fb;
        prev = cur;
    }
    return total;
}

// A copy with every non-finite entry 0.0, scaled to sum 1 when its sum is positive.
std::vector<double> cleaned_distribution(std::span<const double> values) {
    std::vector<double> p(values.begin(), values.end());
    for (double& v : p) {
        if (!std::isfinite(v)) v = 0.0;
    }
    const ShareSum s = share_sum(p);
    if (s.sum > 0.0) {
        for (double& v : p) v = v * s.scale / s.sum;
    }
    return p;
}

// The bin of a finite value >= 0: floor(x / 2), the last bin also taking the
// values up to the largest one. Indices stay doubles, so that any value range
// has a bin.
double bin_of(double x, double last_bin) { return std::min(std::floor(x * 0.5), last_bin); }

bool binned(double x) { return std::isfinite(x) && x >= 0.0; }

// Sum over bins, in bin order, of the smaller of the two counts: a histogram
// when the bins are few, otherwise the occupied bins of each sample, sorted
// and merged. Both give the same sum.
double overlap_of_bins(std::span<const double> a, std::span<const double> b, double bins) {
    const double last_bin = bins - 1.0;
    if (bins <= static_cast<double>(a.size() + b.size()) + 65536.0) {
        const auto count = static_cast<std::size_t>(bins);
        std::vector<std::uint64_t> ha(count, 0), hb(count, 0);
        for (const double x : a) {
            if (binned(x)) ++ha[static_cast<std::size_t>(bin_of(x, last_bin))];
        }
        for (const double x : b) {
            if (binned(x)) ++hb[static_cast<std::size_t>(bin_of(x, last_bin))];
        }
        double o = -0.0;
        for (std::size_t k = 0; k < count; ++k) o += static_cast<double>(std::min(ha[k], hb[k]));
        return o;
    }
    const auto occupied = [&](std::span<const double> values) {
        std::vector<double> out;
        out.reserve(values.size());
        for (const double x : values) {
            if (binned(x)) out.push_back(bin_of(x, last_bin));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<double> ia = occupied(a), ib = occupied(b);
    // The histogram's sum starts with bin 0, which always exists: -0.0 + count
    // is +0.0 or more, so this sum starts from +0.0 to give the same bits.
    double o = 0.0;
    std::size_t i = 0, j = 0;
    while (i < ia.size() && j < ib.size()) {
        if (ia[i] < ib[j]) {
            ++i;
        } else if (ib[j] < ia[i]) {
            ++j;
        } else {
            const double bin = ia[i];
            std::uint64_t ca = 0, cb = 0;
            for (; i < ia.size() && ia[i] == bin; ++i) ++ca;
            for (; j < ib.size() && ib[j] == bin; ++j) ++cb;
            o += static_cast<double>(std::min(ca, cb));
        }
    }
    return o;
}

}  // namespace

namespace {

double wasserstein_sorted(std::span<const double> sa, std::span<const double> sb) {
    if (sa.size() == sb.size()) {
        double total = 0.0;
        for (std::size_t i = 0; i < sa.size(); ++i) total += std::fabs(sa[i] - sb[i]);
        return total / static_cast<double>(sa.size());
    }
    // The walk cannot pass a NaN (it never equals the current value); in the
    // total order any NaN sorts to one end of its sample.
    if (std::isnan(sa.front()) || std::isnan(sa.back()) || std::isnan(sb.front()) || std::isnan(sb.back()))
        return std::numeric_limits<double>::quiet_NaN();
    return wasserstein_walk(sa, sb);
}

}  // namespace

double wasserstein(std::span<const double> a, std::span<const double> b) {
    if (a.empty() || b.empty()) throw InvalidInput("samples must be non-empty");
    std::vector<double> sa = sorted_in_total_order(a), sb = sorted_in_total_order(b);
    const double distance = wasserstein_sorted(sa, sb);
    // Sorted, so the ends tell whether every value is finite.
    const auto finite = [](const std::vector<double>& v) { return std::isfinite(v.front()) && std::isfinite(v.back()); };
    if (!std::isinf(distance) || !finite(sa) || !finite(sb)) return distance;
    // Finite samples whose differences or their sum overflowed: the same walk over
    // the samples scaled by a power of two (exact) that keeps every difference and
    // sum finite, scaled back at the end (+inf only if the distance itself is).
    // Twice the longer length: a difference of two values can be twice the largest.
    const double scale = overflow_free_scale(2 * std::max(sa.size(), sb.size()));
    for (auto* sample : {&sa, &sb})
        for (double& v : *sample) v *= scale;
    return wasserstein_sorted(sa, sb) / scale;
}

double kullback_leibler_divergence(std::span<const double> a, std::span<const double> b) {
    if (a.size() != b.size())
        throw InvalidInput(fmt::format("true and pred must have the same length, got {} and {}", a.size(), b.size()));
    if (a.empty()) return 0.0;
    const ShareSum sum_p = share_sum(a), sum_q = share_sum(b);
    double total = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double p = a[i] * sum_p.scale / sum_p.sum;
        if (p != 0.0) {
            const double q = b[i] * sum_q.scale / sum_q.sum;
            total += std::log(p / q) * p;
        }
    }
    return total;
}

double jensen_shannon(std::span<const double> a, std::span<const double> b) {
    if (a.size() != b.size())
        throw InvalidInput(fmt::format("distribution shapes must match, got {} and {}", a.size(), b.size()));
    if (a.empty()) return 0.0;
    const std::vector<double> p = cleaned_distribution(a), q = cleaned_distribution(b);
    if (sum_from_negative_zero(p) == 0.0 && sum_from_negative_zero(q) == 0.0) return 0.0;
    double kp = 0.0, kq = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double m = (p[i] + q[i]) * 0.5;
        if (p[i] > 0.0) kp += std::log(p[i] / m) * p[i];
        if (q[i] > 0.0) kq += std::log(q[i] / m) * q[i];
    }
    return (kq + kp) * 0.5;
}

double common_part_of_commuters_distance(std::span<const double> a, std::span<const double> b) {
    if (a.empty()) return 0.0;
    const double t = sum_from_negative_zero(a);
    if (b.empty() || t == 0.0) return 0.0;
    double mx = -std::numeric_limits<double>::infinity();
    for (const auto values : {a, b}) {
        for (const double x : values) {
            if (x > mx) mx = x;
        }
    }
    if (!std::isfinite(mx) || !(mx > 0.0)) return 0.0;
    // A subnormal largest value halves to zero: it still has its one bin.
    const double bins = std::max(std::ceil(mx * 0.5), 1.0);
    return overlap_of_bins(a, b, bins) / t;
}

}  // namespace korvane
