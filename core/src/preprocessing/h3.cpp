/*
 * Converts point columns to H3 cells, cells to their centres (or both in one pass), polygons to
 * the cells that cover them, and cells to boundary rings. The per-row conversions run through
 * for_each_row, which spreads rows over the TBB pool and lets each row write only its own output
 * slot; a non-empty row mask turns a row into h3::kNoCell or a NaN centre. Polygon covering checks
 * and closes every ring, converts it to radians in (lat, lng) order and hands all polygons to one
 * h3::polygons_to_cells call. Boundary conversion checks each cell first and throws on the first
 * bad one.
 */
#include "preprocessing/h3.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/errors.hpp"
#include "utils/haversine.hpp"

namespace korvane::preprocessing {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An empty mask allows every row; otherwise row i needs a non-zero byte. Indexing is in range only
// because for_each_row checks the mask length first.
bool row_allowed(RowMask mask, std::size_t i) { return mask.empty() || mask[i] != 0; }

std::uint64_t point_cell(double lat_deg, double lng_deg, int resolution) {
    return h3::degrees_to_cell(lat_deg, lng_deg, resolution);
}

// Runs write_row(i) for rows 0..n-1 on the pool; each row depends on itself only.
template <class F>
void for_each_row(std::size_t n, RowMask mask, F&& write_row) {
    // Checked before any row runs, so every mask[i] read by row_allowed has i < n.
    check_invariant(mask.empty() || mask.size() >= n, "row mask shorter than the converted rows");
    // The grain size of 4096 sets how finely TBB may split the range. Rows share no state, so the
    // blocks need no locking.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) write_row(i);
    });
}

bool is_valid_coordinate(const LngLat& p) {
    // NaN and infinities fail isfinite. Finite values pass when |x| <= 360 and |y| <= 180.
    return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) <= 360.0 && std::fabs(p.y) <= 180.0;
}

void close_ring(Ring& ring) {
    const LngLat first = ring.front(), last = ring.back();
    // Written as negated equality, so a NaN in either end also appends the first point. A ring
    // (0,0),(1,0),(1,1),(0,0) stays as it is; (0,0),(1,0),(1,1),(0,1) gains a fifth point (0,0).
    if (!(first.x == last.x) || !(first.y == last.y)) ring.push_back(first);
}

std::vector<h3::LatLng> ring_radians(const Ring& ring) {
    std::vector<h3::LatLng> out;
    out.reserve(ring.size());
    // h3::LatLng takes latitude first, so y comes before x here, the reverse of LngLat.
    for (const LngLat& p : ring) out.push_back({p.y * kDegreesToRadians, p.x * kDegreesToRadians});
    return out;
}

}  // namespace

CellCentre cell_centre_degrees(std::uint64_t cell) {
    const h3::LatLng c = h3::cell_to_latlng_degrees(cell);
    return {c.lat, c.lng};
}

std::uint8_t validate_h3_resolution(std::uint8_t resolution) {
    // The type is unsigned, so only the upper bound needs checking; 16 throws.
    if (resolution > h3::kMaxResolution)
        throw InvalidInput(fmt::format("H3 resolution must be between 0 and 15, got {}", resolution));
    return resolution;
}

std::vector<std::uint64_t> latlng_to_h3_chunk(std::span<const double> latitudes, std::span<const double> longitudes,
                                              std::uint8_t resolution, RowMask mask) {
    // Entries past the end of the shorter column are ignored.
    const std::size_t n = std::min(latitudes.size(), longitudes.size());
    std::vector<std::uint64_t> out(n);
    for_each_row(n, mask, [&](std::size_t i) {
        out[i] = row_allowed(mask, i) ? point_cell(latitudes[i], longitudes[i], resolution) : h3::kNoCell;
    });
    return out;
}

CellCentres h3_to_latlng_chunk(std::span<const std::uint64_t> cells, RowMask mask) {
    CellCentres out{std::vector<double>(cells.size()), std::vector<double>(cells.size())};
    for_each_row(cells.size(), mask, [&](std::size_t i) {
        // Read once: the cell tested is the cell converted, whatever the caller's memory holds meanwhile.
        const std::uint64_t cell = cells[i];
        const bool valid = row_allowed(mask, i) && h3::is_valid_cell(cell);
        const CellCentre c = valid ? cell_centre_degrees(cell) : CellCentre{kNaN, kNaN};
        out.lat[i] = c.lat, out.lng[i] = c.lng;
    });
    return out;
}

CentredCells latlng_to_h3_centered_chunk(std::span<const double> latitudes, std::span<const double> longitudes,
                                         std::uint8_t resolution, RowMask mask) {
    // The same shorter-column rule as latlng_to_h3_chunk, so the three output columns all have n
    // rows.
    const std::size_t n = std::min(latitudes.size(), longitudes.size());
    CentredCells out{std::vector<std::uint64_t>(n), std::vector<double>(n), std::vector<double>(n)};
    for_each_row(n, mask, [&](std::size_t i) {
        const std::uint64_t cell =
            row_allowed(mask, i) ? point_cell(latitudes[i], longitudes[i], resolution) : h3::kNoCell;
        // A centre is computed only when a cell was produced, so masked rows get NaN centres.
        const CellCentre c = cell == h3::kNoCell ? CellCentre{kNaN, kNaN} : cell_centre_degrees(cell);
        out.cells[i] = cell, out.lat[i] = c.lat, out.lng[i] = c.lng;
    });
    return out;
}

// Polygons are taken by value, so close_ring appends to this copy rather than to the caller's
// rings.
std::vector<std::uint64_t> h3_polygons_to_cells(std::vector<PolygonRings> polygons, std::uint8_t resolution) {
    std::vector<h3::Polygon> coverer;
    coverer.reserve(polygons.size());
    for (PolygonRings& rings : polygons) {
        if (rings.empty()) throw InvalidInput("polygon must have an exterior ring");
        // Counted before closing, so a triangle given as three points is rejected even though
        // closing would bring it to four.
        if (rings[0].size() < 4) throw InvalidInput("polygon exterior ring must have at least four coordinates");
        for (std::size_t r = 1; r < rings.size(); ++r)
            if (rings[r].size() < 4) throw InvalidInput("polygon interior ring must have at least four coordinates");
        // Each ring is closed before its points are checked. The first bad coordinate throws, and
        // polygons already built are then discarded.
        for (Ring& ring : rings) {
            close_ring(ring);
            for (const LngLat& p : ring)
                if (!is_valid_coordinate(p)) throw InvalidInput("every coordinate of the exterior must be valid");
        }
        // The exterior ring goes first and the holes follow in their input order.
        h3::Polygon polygon{ring_radians(rings[0]), {}};
        for (std::size_t r = 1; r < rings.size(); ++r) polygon.holes.push_back(ring_radians(rings[r]));
        coverer.push_back(std::move(polygon));
    }
    return h3::polygons_to_cells(coverer, resolution);
}

std::vector<Ring> h3_cells_to_boundaries(std::span<const std::uint64_t> cells) {
    std::vector<Ring> rings;
    rings.reserve(cells.size());
    for (const std::uint64_t cell : cells) {
        const h3::CellFault fault = h3::cell_fault(cell);
        if (fault != h3::CellFault::none)
            throw InvalidInput(fmt::format("invalid cell index (got Some({})): {}", cell, h3::cell_fault_reason(fault)));
        const h3::CellBoundary b = h3::cell_to_boundary(cell);
        Ring ring;
        // One slot per vertex plus one for the repeated first vertex that closes the ring.
        ring.reserve(static_cast<std::size_t>(b.count) + 1);
        for (int v = 0; v < b.count; ++v) ring.push_back({b.vertices[v].lng * kRadiansToDegrees, b.vertices[v].lat * kRadiansToDegrees});
        ring.push_back(ring.front());
        rings.push_back(std::move(ring));
    }
    return rings;
}

}  // namespace korvane::preprocessing
