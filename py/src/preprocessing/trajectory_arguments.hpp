// The argument steps shared by the configured trajectory families.
//
// Presorted form (latitudes, longitudes, timestamps_s, ranges, config, ...):
//   import_presorted (the three Arrow imports, then `ranges`), the family takes
//   its config (and extras), then presorted_trajectories (the three non-null
//   float64 downcasts, then the bounds and overlap checks of the ranges).
// Indexed form (latitudes, longitudes, timestamps_ms, sorted_indices, ends, config, ...):
//   import_indexed (the five Arrow imports), the family takes its config, then
//   indexed_trajectories (downcasts, lengths, index arrays, grouping, disjoint
//   groups, the usable-row mask and the seconds).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "arrow/arrow.hpp"
#include "frame/arguments.hpp"
#include "grouping/row_filter.hpp"
#include "preprocessing/trajectory_frame.hpp"

namespace korvane::py {

struct PresortedImport {
    std::array<arrow::ImportedArray, 3> arrays;
    std::vector<RowRange> ranges;
};
PresortedImport import_presorted(const Arguments& args);

struct PresortedTrajectories {
    arrow::Float64Array lat, lng, t;
    std::vector<RowRange> ranges;
    std::uint64_t rows() const { return lat.size(); }
    preprocessing::TrajectoryColumns columns() const { return {lat.values, lng.values, t.values, {}, false}; }
};
PresortedTrajectories presorted_trajectories(PresortedImport&& in);

std::array<arrow::ImportedArray, 5> import_indexed(const Arguments& args);

struct IndexedTrajectories {
    arrow::Float64Array lat, lng;
    std::vector<std::uint64_t> sorted_indices, ends;
    arrow::RowValidityMask mask;
    std::vector<double> seconds;
    std::uint64_t rows() const { return lat.size(); }
    IndexedGrouping grouping() const { return {sorted_indices, ends}; }
    RowFilter filter() const;
    preprocessing::TrajectoryColumns columns() const { return {lat.values, lng.values, seconds, {}, false}; }
};
IndexedTrajectories indexed_trajectories(std::array<arrow::ImportedArray, 5>&& arrays);

}  // namespace korvane::py
