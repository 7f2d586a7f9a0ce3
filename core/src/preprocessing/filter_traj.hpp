// The speed and loop filter of one time-ordered trajectory: drops points that
// could only be reached from the last kept point too fast (or at the same
// instant), then optionally the tip of each short, fast excursion that leaves a
// point and comes back near it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "preprocessing/trajectory_frame.hpp"

namespace korvane::preprocessing {

struct FilterSettings {
    double max_speed_kmh = 500.0;  // speed rule: fastest allowed speed from the last kept point
    double speed_kmh = 5.0;        // loop rule: an excursion goes only when faster than this
    std::uint64_t max_loop = 6;    // loop rule: following kept points looked at from each anchor
    double ratio_max = 0.25;       // loop rule: "back near the anchor" below this share of the farthest distance
    bool include_loops = false;
};

// Work space of one worker, reused from trajectory to trajectory.
struct FilterScratch {
    std::vector<std::size_t> kept;
    std::vector<double> distances, offsets;
    std::vector<std::uint8_t> removed;
};

// Clears the flags (all set on entry) of the points the filter drops.
void filter_keep_mask(const Trajectory& trajectory, const FilterSettings& settings, std::span<std::uint8_t> keep,
                      FilterScratch& scratch);

}  // namespace korvane::preprocessing
