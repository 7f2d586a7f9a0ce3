#include "preprocessing/filter_traj.hpp"

#include <algorithm>

#include "utils/haversine.hpp"
#include "utils/total_order.hpp"

namespace korvane::preprocessing {

namespace {

// Speed rule: each point is measured from the last kept one; a point at the
// same instant, or reached faster than the limit, goes. A negative or NaN speed
// keeps the point.
void apply_speed_rule(const Trajectory& tr, double max_speed_kmh, std::span<std::uint8_t> keep) {
    std::size_t a = 0;
    for (std::size_t j = 1; j < tr.size(); ++j) {
        const double dt = tr.t[j] - tr.t[a];
        if (dt == 0.0) {
            keep[j] = 0;
            continue;
        }
        const double v = haversine_km(tr.lat[a], tr.lng[a], tr.lat[j], tr.lng[j]) / dt * 3600.0;
        if (v > max_speed_kmh) {
            keep[j] = 0;
            continue;
        }
        a = j;
    }
}

// Loop rule over the kept points: from each anchor, the window of the next
// kept points; when the trace comes back near the anchor after its farthest
// point and the way out and back was fast, the farthest point goes. Flags are
// applied at the end, so a flagged point still serves later anchors.
void apply_loop_rule(const Trajectory& tr, const FilterSettings& settings, std::span<std::uint8_t> keep,
                     FilterScratch& s) {
    s.kept.clear();
    for (std::size_t k = 0; k < keep.size(); ++k)
        if (keep[k]) s.kept.push_back(k);
    const std::size_t kept_count = s.kept.size();
    if (kept_count < 2) return;
    s.removed.assign(keep.size(), 0);
    std::size_t i = 0;
    while (i + 1 < kept_count) {
        // The window is bounded by the trajectory, whatever max_loop says.
        const std::size_t w = static_cast<std::size_t>(
            std::min<std::uint64_t>(kept_count - 1 - i, settings.max_loop));
        if (w == 0) {
            ++i;
            continue;
        }
        const std::size_t anchor = s.kept[i];
        s.distances.resize(w);
        s.offsets.resize(w);
        std::size_t m = 0;
        for (std::size_t q = 0; q < w; ++q) {
            const std::size_t p = s.kept[i + 1 + q];
            s.distances[q] = haversine_km(tr.lat[anchor], tr.lng[anchor], tr.lat[p], tr.lng[p]);
            s.offsets[q] = tr.t[p] - tr.t[anchor];
            if (q > 0 && !total_order_less(s.distances[q], s.distances[m])) m = q;  // the last greatest wins
        }
        const double near = settings.ratio_max * s.distances[m];
        std::size_t back = w;
        for (std::size_t q = m; q < w; ++q) {
            if (near > s.distances[q]) {
                back = q;
                break;
            }
        }
        if (back == w) {
            ++i;
            continue;
        }
        if (back == 0) {
            i += 2;
            continue;
        }
        double distance = 0.0, seconds = 0.0;
        for (std::size_t q = 0; q < back; ++q) {
            distance += s.distances[q];
            seconds += s.offsets[q];
        }
        if (seconds > 0.0 && distance / seconds * 3600.0 > settings.speed_kmh) {
            s.removed[s.kept[i + 1 + m]] = 1;
            ++i;
        } else {
            i += 2;  // the next kept point does not serve as an anchor
        }
    }
    for (std::size_t k = 0; k < keep.size(); ++k)
        if (s.removed[k]) keep[k] = 0;
}

}  // namespace

void filter_keep_mask(const Trajectory& trajectory, const FilterSettings& settings, std::span<std::uint8_t> keep,
                      FilterScratch& scratch) {
    if (trajectory.size() < 2) return;
    apply_speed_rule(trajectory, settings.max_speed_kmh, keep);
    if (settings.include_loops) apply_loop_rule(trajectory, settings, keep, scratch);
}

}  // namespace korvane::preprocessing
