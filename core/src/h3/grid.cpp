// Grid neighbours and disks.
#include <algorithm>
#include <cmath>

#include <boost/unordered/unordered_flat_set.hpp>

#include "h3/cells.hpp"
#include "h3/faces.hpp"
#include "h3/index_bits.hpp"
#include "utils/checked.hpp"
#include "utils/errors.hpp"

namespace korvane::h3 {

namespace {

struct Unit {
    double x, y, z;
};

Unit to_unit(LatLng p) {
    const double c = std::cos(p.lat);
    return {c * std::cos(p.lng), c * std::sin(p.lng), std::sin(p.lat)};
}

LatLng to_latlng(Unit u) { return {std::atan2(u.z, std::hypot(u.x, u.y)), std::atan2(u.y, u.x)}; }

// Well inside its face, a hexagon's neighbours are its lattice neighbours on
// that face: their centres lie on the same face, so they are the cells that
// the face's coordinates give. False when a neighbour comes near an edge.
bool lattice_neighbors(Cell cell, CellNeighbors& out) {
    const int res = index_resolution(cell);
    const FaceIJK fijk = cell_to_face_ijk(cell);
    const bool class_iii = is_class_iii(res);
    // Class II units at the next Class II resolution; a margin of a few cells.
    const int limit = max_dim_class_ii(class_iii ? res + 1 : res) - 21;
    for (int d = kKAxesDigit; d <= kIJAxesDigit; ++d) {
        CoordIJK n = ijk_add(fijk.coord, unit_ijk(d));
        CoordIJK c2 = n;
        if (class_iii) down_ap7r(c2);
        if (c2.i + c2.j + c2.k > limit) return false;
        const Cell neighbor = face_ijk_to_cell({fijk.face, n}, res);
        if (neighbor == kNoCell) return false;
        out.cells[d - 1] = neighbor;
    }
    out.count = 6;
    return true;
}

}  // namespace

CellNeighbors cell_neighbors(Cell cell) {
    CellNeighbors out;
    if (!is_pentagon(cell) && lattice_neighbors(cell, out)) return out;
    out = CellNeighbors{};
    // The neighbour across an edge holds the reflection of this cell's centre
    // through the edge's midpoint: exact on a regular grid, and still deep
    // inside the neighbour where faces and pentagons distort the grid. This
    // covers pentagons and face edges without special cases.
    const int res = index_resolution(cell);
    const Unit c = to_unit(cell_to_latlng(cell));
    const CellBoundary corners = cell_to_corners(cell);
    for (int v = 0; v < corners.count; ++v) {
        const Unit a = to_unit(corners.vertices[v]);
        const Unit b = to_unit(corners.vertices[(v + 1) % corners.count]);
        Unit m{a.x + b.x, a.y + b.y, a.z + b.z};
        const double n = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
        m = {m.x / n, m.y / n, m.z / n};
        const double d = 2.0 * (m.x * c.x + m.y * c.y + m.z * c.z);
        const Cell neighbor = latlng_to_cell(to_latlng({d * m.x - c.x, d * m.y - c.y, d * m.z - c.z}), res);
        check_invariant(neighbor != cell, "H3 neighbour equals its cell");
        out.cells[out.count++] = neighbor;
    }
    return out;
}

std::vector<Cell> grid_disk(Cell origin, int k) {
    if (k < 0) throw InvalidInput("grid disk radius must be non-negative");
    // 3k(k+1)+1 cells at most; refuse early what cannot be held.
    const auto kk = static_cast<std::size_t>(k);
    std::size_t bound = checked_add(checked_mul(checked_mul(std::size_t{3}, kk), kk + 1), std::size_t{1});
    std::size_t cells_at_res = 2;
    for (int r = 0, res = index_resolution(origin); r <= res; ++r) cells_at_res = r == 0 ? 122 : cells_at_res * 7 - 5 * 2;
    bound = std::min(bound, cells_at_res);
    std::vector<Cell> disk;
    disk.reserve(bound);
    boost::unordered_flat_set<Cell> seen;
    seen.reserve(bound);
    disk.push_back(origin);
    seen.insert(origin);
    std::size_t ring_start = 0;
    for (int step = 1; step <= k; ++step) {
        const std::size_t ring_end = disk.size();
        for (std::size_t i = ring_start; i < ring_end; ++i) {
            const CellNeighbors n = cell_neighbors(disk[i]);
            for (int j = 0; j < n.count; ++j)
                if (seen.insert(n.cells[j]).second) disk.push_back(n.cells[j]);
        }
        std::sort(disk.begin() + static_cast<std::ptrdiff_t>(ring_end), disk.end());
        ring_start = ring_end;
        if (ring_start == disk.size()) break;  // the whole sphere
    }
    return disk;
}

}  // namespace korvane::h3
