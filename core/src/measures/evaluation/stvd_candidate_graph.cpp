/*
 * Builds a sparse bipartite candidate graph between two point sets A and B, each point carrying
 * coordinates and a time on a repeating cycle; the weight of an edge combines great-circle
 * distance in metres with the gap between the two times around the cycle. Points are bucketed by
 * H3 cell, and a widening ring search around each source cell gathers targets, falling back to the
 * nearest occupied cell when none is found. Only the cheapest candidates of each point are kept.
 * Candidates are sought from A to B and from B to A, the latter turned around; each row of A is
 * the union of both. The graph is stored twice, by rows of A and by columns of B, each as offsets
 * into an entry array.
 */
#include "measures/evaluation/stvd_candidate_graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/checked.hpp"
#include "utils/errors.hpp"
#include "utils/haversine.hpp"
#include "utils/total_order.hpp"

namespace korvane::measures {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Point indices are stored as 32-bit values, so point counts and edge counts are capped at this
// value.
constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
// Source points per task of the candidate pass; the parts are joined in
// source order, so the split never shows in the graph.
constexpr std::size_t kSourceBlock = 256;

// Cheaper first; equal costs (and NaNs, which the total order places) by target.
bool cheaper(const StvdCandidate& x, const StvdCandidate& y) {
    // Ties broken by target make the order strict, so the cheapest set kept by nth_element does
    // not depend on the order the candidates arrive in.
    const auto kx = total_order_key(x.cost), ky = total_order_key(y.cost);
    return kx != ky ? kx < ky : x.target < y.target;
}

// The candidates of every source point, in source order: those of point s are
// entries[offsets[s] .. offsets[s + 1]), ascending by target.
struct CandidateLists {
    // n + 1 entries with offsets[0] = 0, so the list of point s always has offsets[s + 1] -
    // offsets[s] entries.
    std::vector<std::uint64_t> offsets;
    std::vector<StvdCandidate> entries;
};

CandidateLists candidates_of_side(const StvdPoints& source, const CellPointIndex& source_index,
                                  const StvdPoints& target, const CellPointIndex& target_index, double scale,
                                  const StvdCandidateConfig& config) {
    // The ring search depends on the source cell only: once per occupied cell.
    std::vector<std::vector<std::uint32_t>> ring_targets(source_index.cells.size());
    // One slot per occupied source cell, each written by one task only.
    tbb::parallel_for(std::size_t{0}, source_index.cells.size(), [&](std::size_t c) {
        ring_targets[c] = ring_search_targets(source_index.cells[c], target_index, config);
    });
    // Cell centres are computed once per side here, for the nearest-cell fallback of every source
    // point.
    const OccupiedCellCentres centres = occupied_cell_centres(target_index);

    const std::size_t n = source.lat.size();
    // Rounded up: 600 points give 3 blocks of 256, 256 and 88.
    const std::size_t blocks = (n + kSourceBlock - 1) / kSourceBlock;
    std::vector<std::vector<StvdCandidate>> block_entries(blocks);
    CandidateLists out;
    out.offsets.assign(n + 1, 0);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t blk) {
        const std::size_t begin = blk * kSourceBlock, end = std::min(n, begin + kSourceBlock);
        std::vector<StvdCandidate>& entries = block_entries[blk];
        // Within a block the points run in ascending order, and blocks are appended in block order
        // below, so the entries line up with the prefix-summed offsets.
        for (std::size_t s = begin; s < end; ++s) {
            const auto number = source_index.cell_number.find(source_index.point_cells[s]);
            // Checked coordinates always have a cell; a caller that rewrites
            // them while the call runs can leave a point without one.
            if (number == source_index.cell_number.end())
                throw InvalidInput("coordinates and times must be finite");
            const std::vector<std::uint32_t>& ring = ring_targets[number->second];
            const std::vector<StvdCandidate> found =
                build_candidate_edges(source, s, ring, target, target_index, centres, scale, config);
            entries.insert(entries.end(), found.begin(), found.end());
            // Holds the count only for now; the prefix sum after the loop turns counts into
            // offsets.
            out.offsets[s + 1] = found.size();
        }
    });
    // Counts 2, 0, 3 become offsets 0, 2, 2, 5.
    for (std::size_t s = 0; s < n; ++s) out.offsets[s + 1] += out.offsets[s];
    out.entries.reserve(out.offsets[n]);
    for (auto& entries : block_entries) {
        out.entries.insert(out.entries.end(), entries.begin(), entries.end());
        // Each block's memory is released as soon as it is copied, so both full copies never
        // coexist.
        std::vector<StvdCandidate>().swap(entries);
    }
    return out;
}

// The lists of one side turned around: for every point of the other side (n of
// them) the sources that chose it, ascending, with the costs.
CandidateLists transpose(const CandidateLists& lists, std::size_t n) {
    CandidateLists out;
    out.offsets.assign(n + 1, 0);
    // Counting sort: first the number of sources that chose each target, stored one slot ahead.
    for (const StvdCandidate& e : lists.entries) ++out.offsets[e.target + 1];
    for (std::size_t t = 0; t < n; ++t) out.offsets[t + 1] += out.offsets[t];
    out.entries.resize(lists.entries.size());
    // next[t] is the write cursor of target t, starting at its first slot.
    std::vector<std::uint64_t> next(out.offsets.begin(), out.offsets.end() - 1);
    const std::size_t sources = lists.offsets.size() - 1;
    // Sources are visited in ascending order, so each target's list comes out ascending by source,
    // as merge_union needs.
    for (std::size_t s = 0; s < sources; ++s) {
        for (std::uint64_t k = lists.offsets[s]; k < lists.offsets[s + 1]; ++k) {
            const StvdCandidate& e = lists.entries[k];
            out.entries[next[e.target]++] = {static_cast<std::uint32_t>(s), e.cost};
        }
    }
    return out;
}

// Calls emit(entry) for the union of two ascending lists, a pair present in
// both once (with the first list's cost; both carry the same).
template <class Emit>
void merge_union(std::span<const StvdCandidate> x, std::span<const StvdCandidate> y, Emit&& emit) {
    std::size_t i = 0, j = 0;
    while (i < x.size() || j < y.size()) {
        if (j == y.size() || (i < x.size() && x[i].target < y[j].target)) {
            emit(x[i++]);
        } else if (i == x.size() || y[j].target < x[i].target) {
            emit(y[j++]);
        } else {
            emit(x[i++]);
            ++j;
        }
    }
}

// The list of point s as a view into the shared entry array, without copying.
std::span<const StvdCandidate> list_of(const CandidateLists& lists, std::size_t s) {
    return std::span<const StvdCandidate>(lists.entries).subspan(lists.offsets[s], lists.offsets[s + 1] - lists.offsets[s]);
}

}  // namespace

void check_stvd_point_count(std::uint64_t n) {
    if (n > kMaxU32) throw InvalidInput("each distribution must have fewer than 4294967296 points");
}

void check_stvd_edge_count(std::uint64_t edges) {
    if (edges > kMaxU32) throw InvalidInput("the candidate graph must have at most 4294967295 edges");
}

// Cells are numbered in order of first appearance among the points; the points of each cell are
// laid out contiguously in ascending point order by a counting sort. Points without a cell are
// left out of cells, offsets and points.
CellPointIndex index_points_by_cell(std::span<const double> lat, std::span<const double> lng,
                                    std::uint8_t resolution) {
    check_stvd_point_count(lat.size());
    CellPointIndex index;
    const std::size_t n = lat.size();
    index.point_cells.resize(n);
    // Cell lookups run in parallel, each index writing only its own slot; the numbering pass that
    // follows is sequential so the numbers are deterministic.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) index.point_cells[i] = h3::degrees_to_cell(lat[i], lng[i], resolution);
    });
    std::vector<std::uint32_t> number_of_point(n);
    std::vector<std::uint32_t> counts;
    for (std::size_t i = 0; i < n; ++i) {
        const h3::Cell cell = index.point_cells[i];
        // A point without a cell takes no number; its slot of number_of_point stays unused.
        if (cell == h3::kNoCell) continue;
        // A new cell gets the current cell count as its number.
        const auto [it, inserted] = index.cell_number.try_emplace(cell, static_cast<std::uint32_t>(index.cells.size()));
        if (inserted) {
            index.cells.push_back(cell);
            counts.push_back(0);
        }
        number_of_point[i] = it->second;
        ++counts[it->second];
    }
    index.offsets.assign(index.cells.size() + 1, 0);
    for (std::size_t c = 0; c < counts.size(); ++c) index.offsets[c + 1] = index.offsets[c] + counts[c];
    index.points.resize(index.offsets.back());
    // next[c] is the write cursor of cell c, starting at its first slot.
    std::vector<std::uint32_t> next(index.offsets.begin(), index.offsets.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        if (index.point_cells[i] != h3::kNoCell) index.points[next[number_of_point[i]]++] = static_cast<std::uint32_t>(i);
    }
    return index;
}

double cycle_angle(double t, double period) {
    // fmod keeps the sign of t, so a negative remainder is moved into [0, period): t = -1 with
    // period 24 gives r = 23 and an angle of 23/24 of a full turn.
    double r = std::fmod(t, period);
    if (r < 0) r = r + period;
    return ((r / period) * 2.0) * std::numbers::pi;
}

// The cosine of each latitude and each cycle angle are computed once per point here, since every
// cost evaluation reuses them.
StvdPoints stvd_points(const StvdDistribution& d, double cyclical_period) {
    StvdPoints p{d.lat, d.lng, std::vector<double>(d.size()), std::vector<double>(d.size())};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, d.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            p.cos_lat[i] = std::cos(d.lat[i] * kDegreesToRadians);
            p.angle[i] = cycle_angle(d.time[i], cyclical_period);
        }
    });
    return p;
}

// The time term 2·scale·sin(dθ/2) is the chord between the two angles on a circle of radius scale,
// combined with the distance as the hypotenuse. With alpha = 1 and a period of 86400 s, scale ≈
// 13751, and two times half a period apart add a term of about 27502.
float stvd_cost(const StvdPoints& source, std::size_t s, const StvdPoints& target, std::size_t p, double scale) {
    const double d_km = haversine_km_with_cosines(source.lat[s], source.lng[s], source.cos_lat[s], target.lat[p],
                                                  target.lng[p], target.cos_lat[p]);
    const double d = d_km * 1000.0;
    // The angles lie in [0, 2π), so their difference is below 2π; dtheta is the shorter way around
    // the circle, between 0 and π.
    const double gap = std::fmod(std::fabs(source.angle[s] - target.angle[p]), kTwoPi);
    const double dtheta = std::min(gap, kTwoPi - gap);
    const double time_term = std::sin(dtheta * 0.5) * (2.0 * scale);
    return static_cast<float>(std::sqrt(d * d + time_term * time_term));
}

std::vector<std::uint32_t> ring_search_targets(h3::Cell source_cell, const CellPointIndex& target,
                                               const StvdCandidateConfig& config) {
    // A zero initial ring is treated as ring 1.
    std::uint32_t k = config.initial_ring == 0 ? 1 : config.initial_ring;
    std::vector<std::uint32_t> cells_found;
    for (;;) {
        // Cleared on each round, so only the cells of the last disk searched are kept.
        cells_found.clear();
        std::uint64_t found = 0;
        for (const h3::Cell cell : h3::grid_disk(source_cell, static_cast<int>(k))) {
            const auto it = target.cell_number.find(cell);
            if (it == target.cell_number.end()) continue;
            cells_found.push_back(it->second);
            found += target.offsets[it->second + 1] - target.offsets[it->second];
        }
        // If initial_ring is already at or above max_ring, the first disk is the only one
        // searched.
        if (found >= config.min_candidates || k >= config.max_ring) break;
        // The ring doubles up to max_ring: 1, 2, 4, 8, 10 for a maximum of 10. Doubling is done in
        // 64 bits so a large k cannot overflow.
        k = static_cast<std::uint32_t>(std::min<std::uint64_t>(2 * std::uint64_t{k}, config.max_ring));
    }
    std::vector<std::uint32_t> points;
    // The result can be empty when no target cell lies in the largest disk.
    for (const std::uint32_t c : cells_found) {
        points.insert(points.end(), target.points.begin() + target.offsets[c], target.points.begin() + target.offsets[c + 1]);
    }
    return points;
}

// Centres are listed in cell-number order, so centre c belongs to index.cells[c].
OccupiedCellCentres occupied_cell_centres(const CellPointIndex& index) {
    OccupiedCellCentres out;
    for (const h3::Cell cell : index.cells) {
        const h3::LatLng c = h3::cell_to_latlng_degrees(cell);
        out.lat.push_back(c.lat);
        out.lng.push_back(c.lng);
    }
    out.cos_lat = cosines_of_latitudes(out.lat);
    return out;
}

std::vector<StvdCandidate> build_candidate_edges(const StvdPoints& source, std::size_t s,
                                                 std::span<const std::uint32_t> ring_targets,
                                                 const StvdPoints& target, const CellPointIndex& target_index,
                                                 const OccupiedCellCentres& centres, double scale,
                                                 const StvdCandidateConfig& config) {
    std::span<const std::uint32_t> targets = ring_targets;
    // Fallback when the ring search found nothing: the target cell whose centre is nearest to the
    // point. With no target cells at all, the list stays empty.
    if (targets.empty() && !target_index.cells.empty()) {
        std::size_t best = 0;
        if (target_index.cells.size() > 1) {
            double best_km = haversine_km_with_cosines(source.lat[s], source.lng[s], source.cos_lat[s], centres.lat[0],
                                                       centres.lng[0], centres.cos_lat[0]);
            for (std::size_t c = 1; c < target_index.cells.size(); ++c) {
                const double km = haversine_km_with_cosines(source.lat[s], source.lng[s], source.cos_lat[s],
                                                            centres.lat[c], centres.lng[c], centres.cos_lat[c]);
                // Strict comparison: on equal distances the lower cell number wins.
                if (km < best_km) {
                    best_km = km;
                    best = c;
                }
            }
        }
        targets = std::span<const std::uint32_t>(target_index.points)
                      .subspan(target_index.offsets[best], target_index.offsets[best + 1] - target_index.offsets[best]);
    }
    std::vector<StvdCandidate> out;
    out.reserve(targets.size());
    for (const std::uint32_t p : targets) out.push_back({p, stvd_cost(source, s, target, p, scale)});
    // nth_element places the max_candidates cheapest in front in linear time; the rest are erased.
    if (out.size() > config.max_candidates) {
        const auto keep = out.begin() + static_cast<std::ptrdiff_t>(config.max_candidates);
        std::nth_element(out.begin(), keep, out.end(), cheaper);
        out.erase(keep, out.end());
    }
    // Re-sorted by target, as merge_union and transpose need.
    std::sort(out.begin(), out.end(), [](const StvdCandidate& x, const StvdCandidate& y) { return x.target < y.target; });
    return out;
}

StvdCandidateGraph build_stvd_candidate_graph(const StvdDistribution& a, const StvdDistribution& b, double alpha,
                                              double cyclical_period, const StvdCandidateConfig& config) {
    check_stvd_point_count(a.size());
    check_stvd_point_count(b.size());
    // With dθ in [0, π], the time term lies in [0, 2·scale], which is [0, alpha·period/π].
    const double scale = (alpha * cyclical_period) / kTwoPi;
    const StvdPoints points_a = stvd_points(a, cyclical_period), points_b = stvd_points(b, cyclical_period);
    CandidateLists from_b;
    CandidateLists rows_found;
    {
        const CellPointIndex index_a = index_points_by_cell(a.lat, a.lng, config.resolution);
        const CellPointIndex index_b = index_points_by_cell(b.lat, b.lng, config.resolution);
        rows_found = candidates_of_side(points_a, index_a, points_b, index_b, scale, config);
        // B's lists are turned around into one list per point of A, ready to merge with A's own.
        from_b = transpose(candidates_of_side(points_b, index_b, points_a, index_a, scale, config), a.size());
    }

    // Rows: the union of what a point of A found and what found it.
    const std::size_t n_a = a.size(), n_b = b.size();
    std::vector<std::uint64_t> row_sizes(n_a + 1, 0);
    // First pass: counting the union size of each row, so each row's final position is known
    // before any entry is written.
    tbb::parallel_for(std::size_t{0}, n_a, [&](std::size_t i) {
        std::uint64_t count = 0;
        merge_union(list_of(rows_found, i), list_of(from_b, i), [&](const StvdCandidate&) { ++count; });
        row_sizes[i + 1] = count;
    });
    for (std::size_t i = 0; i < n_a; ++i) row_sizes[i + 1] += row_sizes[i];
    // Checked after the prefix sum, before any memory is sized for entries.
    check_stvd_edge_count(row_sizes[n_a]);

    StvdCandidateGraph graph;
    graph.row_offsets.assign(row_sizes.begin(), row_sizes.end());
    graph.row_entries.resize(row_sizes[n_a]);
    // Second pass: each task writes only its own row's slots, starting at that row's offset.
    tbb::parallel_for(std::size_t{0}, n_a, [&](std::size_t i) {
        std::uint32_t k = graph.row_offsets[i];
        merge_union(list_of(rows_found, i), list_of(from_b, i),
                    [&](const StvdCandidate& e) { graph.row_entries[k++] = {e.target, e.cost}; });
    });

    // Columns: the rows turned around, A ascending within a column.
    graph.col_offsets.assign(n_b + 1, 0);
    // Counting sort by B index, as in transpose.
    for (const StvdGraphEntry& e : graph.row_entries) ++graph.col_offsets[e.index + 1];
    for (std::size_t j = 0; j < n_b; ++j) graph.col_offsets[j + 1] += graph.col_offsets[j];
    graph.col_entries.resize(graph.row_entries.size());
    std::vector<std::uint32_t> next(graph.col_offsets.begin(), graph.col_offsets.end() - 1);
    // Rows are walked in ascending order, so each column lists its A points in ascending order.
    for (std::size_t i = 0; i < n_a; ++i) {
        for (std::uint32_t k = graph.row_offsets[i]; k < graph.row_offsets[i + 1]; ++k) {
            const StvdGraphEntry& e = graph.row_entries[k];
            graph.col_entries[next[e.index]++] = {static_cast<std::uint32_t>(i), e.cost};
        }
    }
    return graph;
}

}  // namespace korvane::measures
