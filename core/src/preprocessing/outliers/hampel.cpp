// Hampel test of step speeds: a point goes when its incoming step speed is
// farther from the median of the surrounding window than n_sigma scaled
// median absolute deviations.
#include <algorithm>
#include <cmath>

#include "preprocessing/outliers/outliers.hpp"
#include "utils/haversine.hpp"
#include "utils/small_sort.hpp"
#include "utils/total_order.hpp"

namespace korvane::preprocessing {

void hampel_keep_mask(const Trajectory& tr, std::uint64_t window_size, double n_sigma, std::span<std::uint8_t> keep,
                      OutlierScratch& s) {
    const std::size_t n = tr.size();
    const std::uint64_t h = window_size / 2;
    // Only positions h .. n-1-h are tested: none unless 2h + 1 <= n (written
    // without forming 2h + 1 or n - 1 - h, which could wrap for huge windows).
    if (n == 0 || h > (n - 1) / 2) return;
    const std::size_t half = static_cast<std::size_t>(h), length = 2 * half + 1;
    s.speeds.assign(n, 0.0);
    for (std::size_t i = 1; i < n; ++i) {
        const double dt = tr.t[i] - tr.t[i - 1];
        if (dt > 0.0) s.speeds[i] = haversine_km(tr.lat[i - 1], tr.lng[i - 1], tr.lat[i], tr.lng[i]) / dt * 3600.0;
    }
    const double c = n_sigma * 1.4826;
    s.window.resize(length);
    for (std::size_t j = half; j + half < n; ++j) {
        std::copy_n(s.speeds.begin() + static_cast<std::ptrdiff_t>(j - half), length, s.window.begin());
        sort_short_lists(std::span<double>(s.window), total_order_less);
        const double median = s.window[half];
        for (double& x : s.window) x = std::fabs(x - median);
        sort_short_lists(std::span<double>(s.window), total_order_less);
        const double mad = s.window[half];
        if (std::fabs(s.speeds[j] - median) > c * mad) keep[j] = 0;
    }
}

}  // namespace korvane::preprocessing
