// The sparse support of the space-time transport distance: every point of one
// weighted space-time distribution linked to its cheapest nearby points of the
// other, found through the H3 cells of the points, with the space-time cost of
// every link. Rows (points of A) and columns (points of B) hold the same edges,
// so that the Sinkhorn updates of both sides read their neighbours contiguously.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "h3/h3.hpp"

namespace korvane::measures {

// Positions in degrees, times in the unit of the cycle, masses; equal lengths.
struct StvdDistribution {
    std::span<const double> lat;
    std::span<const double> lng;
    std::span<const double> time;
    std::span<const double> weight;
    std::size_t size() const { return lat.size(); }
};

struct StvdCandidateConfig {
    std::uint64_t min_candidates = 8;  // the ring search stops once it has this many
    std::uint64_t max_candidates = 64;  // the cheapest kept per source point
    std::uint32_t initial_ring = 2;  // 0 is taken as 1
    std::uint32_t max_ring = 32;  // the radius doubles up to this
    std::uint8_t resolution = 8;
};

// The points of one distribution by H3 cell. Occupied cells are numbered in
// the order of their first point, so nothing downstream sees hash order; the
// points of cell c are points[offsets[c] .. offsets[c + 1]), ascending.
struct CellPointIndex {
    std::vector<h3::Cell> point_cells;  // per point; kNoCell for a non-finite point
    std::vector<h3::Cell> cells;  // occupied cells, first appearance first
    boost::unordered_flat_map<h3::Cell, std::uint32_t> cell_number;  // cell -> position in `cells`
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> points;
};

// Cells computed on the pool (points converted with 0.017453292519943295; a
// point not finite in radians is left out), the index built in point order.
CellPointIndex index_points_by_cell(std::span<const double> lat, std::span<const double> lng,
                                    std::uint8_t resolution);

struct StvdCandidate {
    std::uint32_t target;
    float cost;
};

// A distribution as the cost needs it: cosines of the latitudes and the times
// as angles on the cycle, each computed once per point.
struct StvdPoints {
    std::span<const double> lat;
    std::span<const double> lng;
    std::vector<double> cos_lat;
    std::vector<double> angle;
};
StvdPoints stvd_points(const StvdDistribution& d, double cyclical_period);

// Angle of a time on a cycle of length period > 0: the remainder of t (sign of
// t, raised by one period when negative) as a fraction of 2 pi.
double cycle_angle(double t, double period);

// The space-time cost of source point s and target point p: great-circle metres
// (the shared haversine, kilometres first) combined with the chord of the time
// gap on the circle of radius scale, rounded to single precision. Symmetric.
float stvd_cost(const StvdPoints& source, std::size_t s, const StvdPoints& target, std::size_t p, double scale);

// The ring search around one source cell: the target points of the grid disk
// whose radius starts at initial_ring and doubles (up to max_ring) until the
// disk holds at least min_candidates target points. It depends on the cell
// only, so the points of one cell share it. Empty when even the largest disk
// holds none.
std::vector<std::uint32_t> ring_search_targets(h3::Cell source_cell, const CellPointIndex& target,
                                               const StvdCandidateConfig& config);

// The candidates of source point s: the costs of the ring search's targets, or,
// when it found none, of the points of the nearest occupied target cell (by
// great-circle distance to the cell's centre; among equally near cells the
// first occupied one). More than max_candidates are cut to the cheapest, ties
// (and NaN costs, in total order) settled by target index. Returned in
// ascending target order. `centres` are the target cells' centres in degrees
// with their latitudes' cosines, in the order of target.cells.
struct OccupiedCellCentres {
    std::vector<double> lat;
    std::vector<double> lng;
    std::vector<double> cos_lat;
};
OccupiedCellCentres occupied_cell_centres(const CellPointIndex& index);

std::vector<StvdCandidate> build_candidate_edges(const StvdPoints& source, std::size_t s,
                                                 std::span<const std::uint32_t> ring_targets,
                                                 const StvdPoints& target, const CellPointIndex& target_index,
                                                 const OccupiedCellCentres& centres, double scale,
                                                 const StvdCandidateConfig& config);

struct StvdGraphEntry {
    std::uint32_t index;  // B point in a row, A point in a column
    float cost;
};

// n_a rows and n_b columns over one edge set; rows in ascending B index,
// columns in ascending A index; no pair twice, no empty row or column.
struct StvdCandidateGraph {
    std::vector<std::uint32_t> row_offsets;
    std::vector<StvdGraphEntry> row_entries;
    std::vector<std::uint32_t> col_offsets;
    std::vector<StvdGraphEntry> col_entries;
};

// The union of the candidates of every point of A in B and of every point of B
// in A, costs from alpha (metres per time unit) and the cycle. Coordinates and
// times must be finite, the period positive and alpha finite. Throws
// InvalidInput when a side has 2^32 points or more, or when the edges would not
// fit 32-bit offsets. The same graph for any thread count.
StvdCandidateGraph build_stvd_candidate_graph(const StvdDistribution& a, const StvdDistribution& b, double alpha,
                                              double cyclical_period, const StvdCandidateConfig& config);

// The limits of 32-bit point indices and offsets, as InvalidInput.
void check_stvd_point_count(std::uint64_t n);
void check_stvd_edge_count(std::uint64_t edges);

}  // namespace korvane::measures
