// Shape signatures of whole trajectories and their density clustering.
//
// A signature of depth d resamples a trajectory at equal fractions of its
// travelled length, level by level (k = 1 .. d, k + 1 points each), and keeps
// the great-circle distances between consecutive resampled points divided by
// the travelled length: d(d+1)/2 values whatever the number of fixes, so that
// trajectories of any length can be compared and clustered.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "trajectory/points.hpp"
#include "utils/memory_budget.hpp"
#include "utils/uninitialized.hpp"

namespace korvane::trajectory {

// d(d+1)/2, the number of values of a signature of depth d; SizeOverflow
// (MemoryError) when it cannot be represented.
std::uint64_t shape_signature_length(std::uint64_t depth);

// The signatures of the trajectories, back to back in list order (n x
// d(d+1)/2 values, each signature written in place by one pool task).
// The trajectories are checked in list order before anything is computed, so
// the reported failure is the lowest failing index whatever the thread count:
// InvalidInput "lats and lngs must have the same length", "a trajectory needs
// at least 2 points to compute a shape signature", then "depth must be >= 1".
// An empty list gives no values at any depth. A trajectory whose travelled
// length is not positive (coincident points, a non-finite coordinate) gets
// zeros. The n x d(d+1)/2 values are charged to the budget before they are
// allocated (SizeOverflow beyond it).
UninitVector<double> compute_shape_signatures(std::span<const TrajectoryPoints> trajectories, std::uint64_t depth,
                                              MemoryBudget& budget);

// DBSCAN over the rows of a flat row-major matrix (n = flat.size() /
// row_length rows), Euclidean distance in single precision: rows are neighbours
// when their squared f32 distance, summed in dimension order, is at most the
// squared f32 radius. Rows are scanned in order; a core row (at least
// min_cluster_size neighbours, itself included) starts the next cluster, which
// grows breadth-first through the core rows it reaches; a border row keeps the
// first cluster that reaches it. Returns one label per row: the cluster number
// from 0, or -1 for noise. Runs on the calling thread.
// InvalidInput, in this order: "flat_signatures length must be a multiple of
// signature_len" (row_length 0 too); for n > 0 only: "min_cluster_size must be
// >= 2", "epsilon must be > 0", "tolerance must be greater than 0" (a radius
// that is 0 in single precision), "flat_signatures must be finite in single
// precision".
std::vector<std::int64_t> cluster_shape_signatures(std::span<const double> flat, std::uint64_t row_length,
                                                   double epsilon, std::uint64_t min_cluster_size);

// The row-length test alone, for callers that check it before the rest.
void check_signature_rows(std::size_t flat_size, std::uint64_t row_length);

}  // namespace korvane::trajectory
