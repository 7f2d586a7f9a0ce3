// A run of points reached at speeds outside the band that lasts at least
// duration_s becomes a segment of its own, and the points after it another.
#include "preprocessing/segment/segment.hpp"

namespace korvane::preprocessing {

void segment_speed(const Trajectory& tr, double speed_min_kmh, double speed_max_kmh, double duration_s,
                   std::span<std::uint32_t> ids) {
    const std::size_t n = tr.size();
    const auto in_band = [&](std::size_t k) {
        const double v = step_speed_kmh(tr, k - 1, k);
        return speed_min_kmh <= v && v <= speed_max_kmh;
    };
    std::uint32_t c = 0;
    std::size_t k = 1;
    while (k < n) {
        if (in_band(k)) {
            ids[k++] = c;
            continue;
        }
        const std::size_t first = k;
        while (k < n && !in_band(k)) ++k;
        const std::size_t last = k - 1;
        const bool own_segment = tr.t[last] - tr.t[first] >= duration_s;
        for (std::size_t i = first; i <= last; ++i) ids[i] = own_segment ? c + 1 : c;
        if (own_segment) c += 2;
    }
}

}  // namespace korvane::preprocessing
