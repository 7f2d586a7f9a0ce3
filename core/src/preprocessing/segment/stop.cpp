// Stays and the movement between them alternate as segments: the stay detector
// runs on the trajectory (the run still open at its end closed there), and a
// new segment begins wherever a point enters or leaves a stay.
#include "preprocessing/segment/segment.hpp"

namespace korvane::preprocessing {

void segment_stop(const Trajectory& tr, const SegmentSettings& settings, std::span<std::uint32_t> ids,
                  SegmentScratch& scratch) {
    const StayParameters params{settings.stop_radius_km, settings.stop_minutes_for_a_stop,
                                settings.stop_no_data_for_minutes, settings.stop_min_speed_kmh, true};
    auto& stays = scratch.stays;
    stays.clear();
    detect_stay_locations(tr.lat, tr.lng, tr.t, params, scratch.stay, stays);
    if (stays.empty()) return;
    std::size_t j = 0;
    bool previous = false;
    for (std::size_t i = 0; i < tr.size(); ++i) {
        const double t = tr.t[i];
        while (j < stays.size() && t > stays[j].end) ++j;
        const bool inside = j < stays.size() && stays[j].start <= t && t <= stays[j].end;
        if (i > 0) ids[i] = ids[i - 1] + (inside != previous ? 1u : 0u);
        previous = inside;
    }
}

}  // namespace korvane::preprocessing
