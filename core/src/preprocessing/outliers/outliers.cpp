/*
 * Maps method names to OutlierMethod, provides the step-speed check that greedy, smart_greedy and
 * zheng use, and sends one trajectory to the chosen method. The method clears the flags of the
 * points it drops.
 */
#include "preprocessing/outliers/outliers.hpp"

#include "utils/haversine.hpp"

namespace korvane::preprocessing {

std::optional<OutlierMethod> outlier_method_from_name(std::string_view name) {
    if (name == "hampel") return OutlierMethod::hampel;
    if (name == "greedy") return OutlierMethod::greedy;
    if (name == "smart_greedy") return OutlierMethod::smart_greedy;
    if (name == "zheng") return OutlierMethod::zheng;
    return std::nullopt;
}

std::pair<bool, double> speed_within_limit_kmh(const Trajectory& tr, double limit_kmh, std::size_t a, std::size_t b) {
    const double dt = tr.t[b] - tr.t[a];
    // Written as a negated comparison, so a zero, negative or NaN time step fails and reports a
    // speed of 0.
    if (!(dt > 0.0)) return {false, 0.0};
    const double v = haversine_km(tr.lat[a], tr.lng[a], tr.lat[b], tr.lng[b]) / dt * 3600.0;
    // The test is limit >= v, so a speed equal to the limit passes and a NaN speed fails. For
    // example, 10 km in 360 s is 100 km/h, which is within a 100 km/h limit.
    return {limit_kmh >= v, v};
}

void outlier_keep_mask(const Trajectory& trajectory, const OutlierSettings& settings, std::span<std::uint8_t> keep,
                       OutlierScratch& scratch) {
    // An empty trajectory returns before any method runs and leaves keep unchanged.
    if (trajectory.size() == 0) return;
    switch (settings.method) {
        case OutlierMethod::hampel:
            hampel_keep_mask(trajectory, settings.window_size, settings.n_sigma, keep, scratch);
            break;
        case OutlierMethod::greedy:
            greedy_keep_mask(trajectory, settings.max_speed_kmh, keep);
            break;
        case OutlierMethod::smart_greedy:
            smart_greedy_keep_mask(trajectory, settings.max_speed_kmh, keep, scratch);
            break;
        case OutlierMethod::zheng:
            zheng_keep_mask(trajectory, settings.max_speed_kmh, settings.min_seg_size, keep);
            break;
    }
}

}  // namespace korvane::preprocessing
