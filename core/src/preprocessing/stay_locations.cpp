/*
 * Finds stays, which are runs where a track lingers within stop_radius_km of an anchor point for
 * at least minutes_for_a_stop. detect_stay_locations drops exact repeats of the previous point and
 * passes the rest to detect_stays_in_track. That function grows a run from anchor a, restarts it
 * at long gaps and early exits, and calls close_run to trim the tail and append the stay at its
 * median position. Both batch entry points run this per group in parallel, and
 * flatten_stay_locations turns the per-group lists into columns tagged with the group index.
 */
#include "preprocessing/stay_locations.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/errors.hpp"
#include "utils/flatten.hpp"
#include "utils/haversine.hpp"
#include "utils/median.hpp"

namespace korvane::preprocessing {

namespace {

// Where the trim rule cuts a run closed at point j: scanning the speeds back
// from the closing point, l points pass over until one is slower than the
// limit; the cut is then at j - l and the stay keeps the points before the
// last slow one. Returns l, or 0 when nothing is cut.
std::size_t trimmed_tail(std::span<const double> speeds, double min_speed_kmh) {
    std::size_t passed = 0;
    // k counts down over the speeds. With limit 3, speeds 5, 1, 9, 9 return 2, the two fast speeds
    // after the slow one, while a last speed already below the limit returns 0.
    for (std::size_t k = speeds.size(); k-- > 0; ++passed) {
        if (min_speed_kmh > speeds[k]) return passed;  // NaN speeds never match
    }
    return 0;  // no slow point: nothing is cut
}

// Closes the run of anchor a at point j and appends its stay when it lasts
// long enough and keeps at least one point.
void close_run(std::span<const double> lat, std::span<const double> lng, std::span<const double> t,
               std::size_t a, std::size_t j, const StayParameters& params, double min_duration_s,
               StayScratch& scratch, std::vector<StayLocation>& out) {
    // speeds holds one entry per point a+1..j, so a cut is at most j - a - 1 and kept never drops
    // below 0. Without a cut, the stay runs from t[a] to t[j] and its median uses points a..j-1,
    // never the closing point.
    std::size_t kept = j - a;
    double end = t[j];
    if (std::isfinite(params.min_speed_kmh)) {
        const std::size_t cut = trimmed_tail(scratch.speeds, params.min_speed_kmh);
        if (cut >= 1) {
            end = t[j - cut];
            // After a cut, the stay ends at t[j - cut] and its median takes the first j - a - cut
            // - 1 points from a.
            kept -= cut + 1;
        }
    }
    const double duration = end - t[a];
    // A run emptied by the cut, or one with a NaN duration, is dropped.
    if (kept == 0 || !(duration >= min_duration_s)) return;
    scratch.median_lat.assign(lat.begin() + a, lat.begin() + a + kept);
    scratch.median_lng.assign(lng.begin() + a, lng.begin() + a + kept);
    out.push_back({median_f64(scratch.median_lat), median_f64(scratch.median_lng), t[a], end});
}

}  // namespace

void dedup_consecutive_points(std::span<const double> lat, std::span<const double> lng, std::span<const double> t,
                              std::vector<double>& out_lat, std::vector<double>& out_lng, std::vector<double>& out_t) {
    const std::size_t n = t.size();
    out_lat.clear();
    out_lng.clear();
    out_t.clear();
    out_lat.reserve(n);
    out_lng.reserve(n);
    out_t.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Only an exact repeat of all three values of the preceding input point is dropped. A NaN
        // never equals itself, so points holding one are kept.
        if (i > 0 && lat[i] == lat[i - 1] && lng[i] == lng[i - 1] && t[i] == t[i - 1]) continue;
        out_lat.push_back(lat[i]);
        out_lng.push_back(lng[i]);
        out_t.push_back(t[i]);
    }
}

void detect_stays_in_track(std::span<const double> lat, std::span<const double> lng, std::span<const double> t,
                           const StayParameters& params, StayScratch& scratch, std::vector<StayLocation>& out) {
    const std::size_t n = t.size();
    check_invariant(lat.size() == n && lng.size() == n, "stay detection needs columns of equal length");
    // Fewer than two points form no run.
    if (n < 2) return;
    // Minutes become seconds; for example, 20 minutes gives 1200 s.
    const double min_duration_s = params.minutes_for_a_stop * 60.0;
    const double max_gap_s = params.no_data_for_minutes * 60.0;
    // Shared with close_run: speeds[k] is the average speed from the anchor to point a + 1 + k,
    // and the vector is cleared whenever the anchor moves.
    auto& speeds = scratch.speeds;
    speeds.clear();
    std::size_t a = 0;
    for (std::size_t j = 1; j < n; ++j) {
        // The open run is abandoned without being emitted, and point j becomes the new anchor.
        if (t[j] - t[j - 1] > max_gap_s) {  // a NaN difference is no gap
            a = j;
            speeds.clear();
            continue;
        }
        // Time and distance are measured from the anchor, not from the previous point.
        const double dt = t[j] - t[a];
        const double d = haversine_km(lat[a], lng[a], lat[j], lng[j]);
        speeds.push_back(dt > 0.0 ? d / dt * 3600.0 : 0.0);
        const bool outside = d >= params.stop_radius_km;  // a NaN distance keeps the run open
        // With 1200 s, leaving the radius 1300 s after the anchor closes the run, while leaving at
        // 900 s only restarts it at j. Without include_last, a run still inside the radius at the
        // end is never emitted.
        if ((params.include_last && j == n - 1) || (outside && dt >= min_duration_s)) {
            close_run(lat, lng, t, a, j, params, min_duration_s, scratch, out);
        } else if (!outside) {
            continue;
        }
        a = j;  // closed, or left the radius too early: the run restarts here
        speeds.clear();
    }
}

void detect_stay_locations(std::span<const double> lat, std::span<const double> lng, std::span<const double> t,
                           const StayParameters& params, StayScratch& scratch, std::vector<StayLocation>& out) {
    check_invariant(lat.size() == t.size() && lng.size() == t.size(), "stay detection needs columns of equal length");
    dedup_consecutive_points(lat, lng, t, scratch.lat, scratch.lng, scratch.t);
    // Stays are appended to out, which is not cleared here, and the deduplicated columns stay in
    // scratch while detection reads them.
    detect_stays_in_track(scratch.lat, scratch.lng, scratch.t, params, scratch, out);
}

StayLocationBatch flatten_stay_locations(std::span<const std::vector<StayLocation>> per_group) {
    StayLocationBatch batch;
    reserve_all(total_size(per_group), batch.latitudes, batch.longitudes, batch.starts, batch.ends, batch.group_index);
    for (std::size_t g = 0; g < per_group.size(); ++g) {
        for (const StayLocation& s : per_group[g]) {
            batch.latitudes.push_back(s.latitude);
            batch.longitudes.push_back(s.longitude);
            batch.starts.push_back(s.start);
            batch.ends.push_back(s.end);
            // Rows come in group order, then in detection order, and a group without stays adds no
            // rows.
            batch.group_index.push_back(g);
        }
    }
    return batch;
}

StayLocationBatch detect_stay_locations_indexed(std::span<const double> lat, std::span<const double> lng,
                                                std::span<const double> seconds, const IndexedGrouping& grouping,
                                                RowMask mask, const StayParameters& params) {
    const RowFilter filter(mask, {lat, lng, seconds});
    // Each group's list is written only by the task whose range holds that group, so tasks never
    // share an output.
    std::vector<std::vector<StayLocation>> per_group(grouping.ends.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, per_group.size()), [&](const auto& r) {
        StayScratch scratch;
        std::vector<double> used_lat, used_lng, used_t;
        for (std::size_t g = r.begin(); g != r.end(); ++g) {
            const auto positions = group_positions(grouping.sorted_indices, grouping.ends, g);
            used_lat.clear();
            used_lng.clear();
            used_t.clear();
            used_lat.reserve(positions.size());
            used_lng.reserve(positions.size());
            used_t.reserve(positions.size());
            for (const std::uint64_t row : positions) {
                // Rows the filter rejects never reach detection, and the rows that pass keep the
                // grouping's order.
                if (!filter.usable(row)) continue;
                used_lat.push_back(lat[row]);
                used_lng.push_back(lng[row]);
                used_t.push_back(seconds[row]);
            }
            detect_stay_locations(used_lat, used_lng, used_t, params, scratch, per_group[g]);
        }
    });
    return flatten_stay_locations(per_group);
}

StayLocationBatch detect_stay_locations_presorted(std::span<const double> lat, std::span<const double> lng,
                                                  std::span<const double> seconds, std::span<const RowRange> ranges,
                                                  const StayParameters& params) {
    // The ranges are validated against the shortest column before any task slices by them.
    validate_row_ranges(std::min({lat.size(), lng.size(), seconds.size()}), ranges);
    std::vector<std::vector<StayLocation>> per_group(ranges.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ranges.size()), [&](const auto& r) {
        StayScratch scratch;
        for (std::size_t g = r.begin(); g != r.end(); ++g) {
            const std::size_t start = ranges[g].start, count = ranges[g].end - ranges[g].start;
            // subspan gives views, so each group reads its rows in place without copying them.
            detect_stay_locations(lat.subspan(start, count), lng.subspan(start, count), seconds.subspan(start, count),
                                  params, scratch, per_group[g]);
        }
    });
    return flatten_stay_locations(per_group);
}

}  // namespace korvane::preprocessing
