/*
 * Dispatches one trajectory to the segmentation method its settings name, writing into ids that
 * the caller pre-set to 0. observation_gap and value_change are built here on count_changes, a
 * running count that adds one wherever a point differs from its predecessor. step_speed_kmh gives
 * segment_speed its per-step speed.
 */
#include "preprocessing/segment/segment.hpp"

#include "utils/haversine.hpp"

namespace korvane::preprocessing {

namespace {

// A new segment wherever `differs(i)` holds between point i - 1 and point i.
template <class Differs>
void count_changes(std::span<std::uint32_t> ids, Differs&& differs) {
    // Point 0 keeps its pre-set 0, so changes at points 2 and 4 of six points give 0,0,1,1,2,2.
    for (std::size_t i = 1; i < ids.size(); ++i) ids[i] = ids[i - 1] + (differs(i) ? 1u : 0u);
}

}  // namespace

std::optional<SegmentMethod> segment_method_from_name(std::string_view name) {
    if (name == "angle_change") return SegmentMethod::angle_change;
    if (name == "observation_gap") return SegmentMethod::observation_gap;
    if (name == "speed") return SegmentMethod::speed;
    if (name == "stop") return SegmentMethod::stop;
    if (name == "value_change") return SegmentMethod::value_change;
    return std::nullopt;
}

double step_speed_kmh(const Trajectory& tr, std::size_t a, std::size_t b) {
    const double dt = tr.t[b] - tr.t[a];
    // A zero, negative or NaN time step reports 0 instead of being divided by.
    if (!(dt > 0.0)) return 0.0;
    // Kilometres per second times 3600: 1 km in 60 s gives 60 km/h.
    return haversine_km(tr.lat[a], tr.lng[a], tr.lat[b], tr.lng[b]) / dt * 3600.0;
}

void segment_track(const Trajectory& tr, const SegmentSettings& settings, std::span<std::uint32_t> ids,
                   SegmentScratch& scratch) {
    if (tr.size() == 0) return;
    switch (settings.method) {
        case SegmentMethod::angle_change:
            segment_angle_change(tr, settings.min_angle_deg, settings.angle_min_speed_kmh, ids);
            break;
        case SegmentMethod::observation_gap:
            // Only a step strictly longer than gap_s starts a segment, and a NaN step never does.
            count_changes(ids, [&](std::size_t i) { return tr.t[i] - tr.t[i - 1] > settings.gap_s; });
            break;
        case SegmentMethod::speed:
            segment_speed(tr, settings.speed_min_kmh, settings.speed_max_kmh, settings.duration_s, ids);
            break;
        case SegmentMethod::stop:
            segment_stop(tr, settings, ids, scratch);
            break;
        case SegmentMethod::value_change:
            // Buckets of any other length leave every id at its pre-set 0.
            if (tr.buckets.size() == tr.size())
                count_changes(ids, [&](std::size_t i) { return tr.buckets[i] != tr.buckets[i - 1]; });
            break;
    }
}

}  // namespace korvane::preprocessing
