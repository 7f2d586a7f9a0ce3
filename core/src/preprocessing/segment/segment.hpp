// Segmentation of one time-ordered trajectory: every point gets the number of
// its segment, 0 for the segment of the first point, never decreasing. Five
// methods decide where a segment begins: a change of heading, a gap in the
// observations, a long excursion outside a speed band, entering or leaving a
// stay, a change of a caller-supplied bucket value.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "preprocessing/stay_locations.hpp"
#include "preprocessing/trajectory_frame.hpp"

namespace korvane::preprocessing {

enum class SegmentMethod : std::uint8_t { angle_change = 0, observation_gap = 1, speed = 2, stop = 3, value_change = 4 };

std::optional<SegmentMethod> segment_method_from_name(std::string_view name);

struct SegmentSettings {
    double min_angle_deg = 45.0;
    double angle_min_speed_kmh = 0.0;
    double gap_s = 3600.0;
    double speed_min_kmh = 0.0;
    double speed_max_kmh = std::numeric_limits<double>::infinity();
    double duration_s = 300.0;
    double stop_radius_km = 0.2;
    double stop_minutes_for_a_stop = 20.0;
    double stop_no_data_for_minutes = 1e12;
    double stop_min_speed_kmh = std::numeric_limits<double>::infinity();
    SegmentMethod method = SegmentMethod::value_change;
};

// Work space of one worker, reused from trajectory to trajectory.
struct SegmentScratch {
    StayScratch stay;
    std::vector<StayLocation> stays;
};

// Writes one id per point into `ids` (pre-set to 0). The trajectory's buckets
// are read by value_change when they hold one value per point.
void segment_track(const Trajectory& trajectory, const SegmentSettings& settings, std::span<std::uint32_t> ids,
                   SegmentScratch& scratch);

// The methods.
void segment_angle_change(const Trajectory& trajectory, double min_angle_deg, double min_speed_kmh,
                          std::span<std::uint32_t> ids);
void segment_speed(const Trajectory& trajectory, double speed_min_kmh, double speed_max_kmh, double duration_s,
                   std::span<std::uint32_t> ids);
void segment_stop(const Trajectory& trajectory, const SegmentSettings& settings, std::span<std::uint32_t> ids,
                  SegmentScratch& scratch);

// Speed of the step a -> b in km/h: distance over a positive time step, else 0.
double step_speed_kmh(const Trajectory& trajectory, std::size_t a, std::size_t b);

}  // namespace korvane::preprocessing
