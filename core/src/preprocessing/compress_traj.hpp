// Trajectory compression: runs of consecutive points within a radius of the
// run's first point (the anchor) collapse into one group, so that a dense
// trajectory becomes one entry per place visited in turn.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "grouping/grouping.hpp"
#include "grouping/row_filter.hpp"

namespace korvane::preprocessing {

// Appends the compression groups of one trajectory (two equally long slices)
// to `out`, shifted by `offset`: a point farther than the radius from the
// anchor (strictly; a NaN distance is not farther) starts a new group and
// becomes its anchor. n >= 1 points give 1..n groups covering them in order.
void compress_range_groups(std::span<const double> lat, std::span<const double> lng, std::uint64_t offset,
                           double spatial_radius_km, std::vector<RowRange>& out);

// The groups of every range, ranges in the order given. Throws InvalidInput
// unless every range lies within both columns.
std::vector<RowRange> compress_trajectory_batch(std::span<const double> lat, std::span<const double> lng,
                                                std::span<const RowRange> ranges, double spatial_radius_km);

// Representatives as three columns: each group's first row and the medians of
// its latitudes and of its longitudes, taken independently.
struct CompressRepresentatives {
    std::vector<std::uint64_t> rows;
    std::vector<double> latitudes, longitudes;
};

// One entry per group of every range, ranges in the order given, on the worker
// pool. No row is skipped. Throws InvalidInput unless every range lies within
// both columns.
CompressRepresentatives compress_trajectory_representatives_presorted(std::span<const double> lat,
                                                                      std::span<const double> lng,
                                                                      std::span<const RowRange> ranges,
                                                                      double spatial_radius_km);

// The same per group of a validated indexed grouping, over the rows that the
// mask allows and whose coordinates are finite; `rows` holds values of
// sorted_indices. lng must cover every row of sorted_indices.
CompressRepresentatives compress_trajectory_representatives_indexed(std::span<const double> lat,
                                                                    std::span<const double> lng,
                                                                    const IndexedGrouping& grouping, RowMask mask,
                                                                    double spatial_radius_km);

}  // namespace korvane::preprocessing
