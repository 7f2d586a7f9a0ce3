// Outlier removal on one time-ordered trajectory, by one of four methods:
// hampel (each step speed against the median of the surrounding step speeds),
// greedy (each step within a speed limit), smart_greedy (the longest chain of
// points that can follow each other within the limit) and zheng (pieces cut
// at implausible steps, short pieces dropped).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "preprocessing/trajectory_frame.hpp"

namespace korvane::preprocessing {

enum class OutlierMethod : std::uint8_t { hampel = 0, greedy = 1, smart_greedy = 2, zheng = 3 };

// The method of an exact, case-sensitive name; none for any other string.
std::optional<OutlierMethod> outlier_method_from_name(std::string_view name);

struct OutlierSettings {
    std::uint64_t window_size = 5;   // hampel: the window holds window_size | 1 step speeds
    double n_sigma = 3.0;            // hampel: threshold in scaled median absolute deviations
    double max_speed_kmh = 100.0;    // greedy, smart_greedy, zheng
    std::uint64_t min_seg_size = 1;  // zheng: a piece stays only with more points than this
    OutlierMethod method = OutlierMethod::hampel;
};

// Work space of one worker, reused from trajectory to trajectory.
struct OutlierScratch {
    std::vector<double> speeds, window;
    std::vector<std::pair<std::size_t, std::size_t>> chains;  // (last point, length)
    std::vector<std::size_t> predecessor;
};

// Whether the step a -> b is within limit_kmh: a positive time step and a
// speed not above the limit (a NaN speed or time step is not). Also the speed.
std::pair<bool, double> speed_within_limit_kmh(const Trajectory& trajectory, double limit_kmh, std::size_t a,
                                               std::size_t b);

// Writes one flag per point (true = keep); `keep` holds one entry per point.
void outlier_keep_mask(const Trajectory& trajectory, const OutlierSettings& settings, std::span<std::uint8_t> keep,
                       OutlierScratch& scratch);

// The methods, each over a flag span pre-set to true.
void hampel_keep_mask(const Trajectory& trajectory, std::uint64_t window_size, double n_sigma,
                      std::span<std::uint8_t> keep, OutlierScratch& scratch);
void greedy_keep_mask(const Trajectory& trajectory, double max_speed_kmh, std::span<std::uint8_t> keep);
void smart_greedy_keep_mask(const Trajectory& trajectory, double max_speed_kmh, std::span<std::uint8_t> keep,
                            OutlierScratch& scratch);
void zheng_keep_mask(const Trajectory& trajectory, double max_speed_kmh, std::uint64_t min_seg_size,
                     std::span<std::uint8_t> keep);

}  // namespace korvane::preprocessing
