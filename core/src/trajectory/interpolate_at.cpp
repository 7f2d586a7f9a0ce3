#include "trajectory/interpolate_at.hpp"

#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/checked.hpp"

namespace korvane::trajectory {

std::optional<InterpolateAtMethod> interpolate_at_method_from_name(std::string_view name) {
    if (name == "nearest") return InterpolateAtMethod::nearest;
    if (name == "linear") return InterpolateAtMethod::linear;
    return std::nullopt;
}

std::size_t times_up_to(std::span<const double> times, double q) {
    // Invariant: lo <= hi <= n, each step halves [lo, hi); a comparison with a
    // NaN is false and moves hi down, so the loop ends whatever the times hold.
    std::size_t lo = 0, hi = times.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (times[mid] <= q) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

void interpolate_at_points(UserTrack track, std::span<const double> queries, InterpolateAtMethod method,
                           std::span<double> lat, std::span<double> lng, std::span<std::uint8_t> valid) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = track.size();
    const auto t = track.seconds;
    for (std::size_t k = 0; k < queries.size(); ++k) {
        const double q = queries[k];
        if (n == 0 || q < t[0] || q > t[n - 1]) {
            lat[k] = kNaN;
            lng[k] = kNaN;
            valid[k] = 0;
            continue;
        }
        const std::size_t d = times_up_to(t, q);
        std::size_t point = d == 0 ? 0 : n - 1;
        if (d > 0 && d < n) {
            point = d - 1;
            if (method == InterpolateAtMethod::nearest) {
                if (!(std::abs(t[d] - q) >= std::abs(t[d - 1] - q))) point = d;
            } else if (t[d] > t[d - 1]) {
                const double f = (q - t[d - 1]) / (t[d] - t[d - 1]);
                lat[k] = track.lat[d - 1] + f * (track.lat[d] - track.lat[d - 1]);
                lng[k] = track.lng[d - 1] + f * (track.lng[d] - track.lng[d - 1]);
                valid[k] = 1;
                continue;
            }
        }
        lat[k] = track.lat[point];
        lng[k] = track.lng[point];
        valid[k] = 1;
    }
}

PositionsAt interpolate_at_users(const GroupedColumns& columns, std::span<const double> queries, MemoryBudget& budget,
                                 InterpolateAtMethod method) {
    const std::size_t q = queries.size();
    const std::size_t rows = checked_mul(columns.groups(), q);
    // Shared query times multiply the rows: a count the machine cannot hold is
    // refused before the columns are allocated and filled.
    budget.charge(rows, 2 * sizeof(double) + sizeof(std::uint8_t), "rows");
    PositionsAt out;
    out.lat.resize(rows);
    out.lng.resize(rows);
    out.valid.resize(rows);
    // Each user writes its own Q rows in place: the concatenation in group order.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, columns.groups()), [&](const auto& r) {
        TrackGatherer gatherer(columns);
        for (std::size_t g = r.begin(); g != r.end(); ++g) {
            interpolate_at_points(gatherer.track(g), queries, method, std::span(out.lat).subspan(g * q, q),
                                  std::span(out.lng).subspan(g * q, q), std::span(out.valid).subspan(g * q, q));
        }
    });
    return out;
}

}  // namespace korvane::trajectory
