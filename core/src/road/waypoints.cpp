/*
 * Appends either every point or k evenly spaced ones to the output, keeping the three columns
 * aligned.
 */
#include "road/waypoints.hpp"

#include <algorithm>
#include <cmath>

#include "utils/errors.hpp"

namespace korvane::road {

void subsample_waypoints_evenly(std::span<const double> lats, std::span<const double> lngs,
                                std::span<const std::int64_t> values, std::uint64_t k, Waypoints& out) {
    const std::size_t n = lats.size();
    check_invariant(lngs.size() == n && values.size() == n, "waypoint columns of unequal length");
    // A k of 0 or 1 also copies everything, because k - 1 would wrap or divide by zero.
    if (k >= n || k <= 1) {
        out.lats.insert(out.lats.end(), lats.begin(), lats.end());
        out.lngs.insert(out.lngs.end(), lngs.begin(), lngs.end());
        out.values.insert(out.values.end(), values.begin(), values.end());
        return;
    }
    // For n = 10 and k = 4 the step is 3, giving positions 0, 3, 6 and 9.
    const double step = static_cast<double>(n - 1) / static_cast<double>(k - 1);
    for (std::uint64_t i = 0; i < k; ++i) {
        const double x = std::round(static_cast<double>(i) * step);
        const auto at = std::min(static_cast<std::size_t>(x), n - 1);
        out.lats.push_back(lats[at]);
        out.lngs.push_back(lngs[at]);
        out.values.push_back(values[at]);
    }
}

}  // namespace korvane::road
