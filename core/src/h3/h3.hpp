// The H3 hierarchical hexagonal grid: cells as standard 64-bit H3 indexes.
//
// Points go in as latitude and longitude in radians; cells come out as other H3
// implementations produce them, so results join with H3-indexed data from
// elsewhere. A point exactly on a cell edge or vertex may get either cell that
// shares it: the last bits of the projection decide, and centres and vertices
// agree with other implementations to about 1e-12 degrees, not to the bit.
// Geometry: an icosahedron with a gnomonic projection per face, aperture-7
// hexagonal coordinates alternating between Class II and the rotated Class III,
// 122 base cells of which 12 are pentagons.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane::h3 {

using Cell = std::uint64_t;

// Never a valid cell (high bit and reserved bits set): the marker of "no cell".
inline constexpr Cell kNoCell = ~Cell{0};
inline constexpr int kMaxResolution = 15;

struct LatLng {
    double lat;  // radians
    double lng;  // radians
};

// Why a 64-bit value is not a cell; the checks run in this order.
enum class CellFault {
    none,
    tainted_reserved_bits,
    invalid_mode,
    invalid_base_cell,
    invalid_unused_direction_pattern,
    unexpected_unused_direction,
    deleted_pentagon_subsequence,
};

CellFault cell_fault(Cell value);
const char* cell_fault_reason(CellFault fault);
inline bool is_valid_cell(Cell value) { return cell_fault(value) == CellFault::none; }

int cell_resolution(Cell cell);
int cell_base_cell(Cell cell);
bool is_pentagon(Cell cell);

// The cell containing a finite point at resolution 0..15. Latitudes beyond the
// poles and longitudes beyond the antimeridian land where the spherical
// formulas put them.
Cell latlng_to_cell(LatLng point, int resolution);

// Centre of a valid cell.
LatLng cell_to_latlng(Cell cell);

// The same two conversions for callers holding degrees (factors
// 0.017453292519943295 and 57.29577951308232, as other H3 implementations use):
// the cell of a point, kNoCell when the point is not finite in radians, and the
// centre of a valid cell as {lat, lng} in degrees.
Cell degrees_to_cell(double lat_deg, double lng_deg, int resolution);
LatLng cell_to_latlng_degrees(Cell cell);

// Boundary of a valid cell, counter-clockwise: 6 vertices for a hexagon and 5
// for a pentagon, plus one for every icosahedron edge that a Class III cell
// edge crosses (at most 10 in all).
struct CellBoundary {
    int count = 0;
    std::array<LatLng, 10> vertices{};
};
CellBoundary cell_to_boundary(Cell cell);

// The cells sharing an edge with a valid cell: 6 for a hexagon, 5 for a pentagon.
struct CellNeighbors {
    int count = 0;
    std::array<Cell, 6> cells{};
};
CellNeighbors cell_neighbors(Cell cell);

// Every cell within k grid steps of a valid cell, the cell itself included,
// each once, in order of distance (within a distance, in ascending value).
std::vector<Cell> grid_disk(Cell origin, int k);

// A polygon: its exterior ring and its holes, vertices in radians; rings need
// not be closed. Longitudes jump across the antimeridian when two consecutive
// vertices of a ring lie more than pi apart.
struct Polygon {
    std::vector<LatLng> exterior;
    std::vector<std::vector<LatLng>> holes;
};

// Cells whose centre lies inside any of the polygons (inside the exterior and
// outside every hole), in ascending order, each once. Throws SizeOverflow
// when the covering would pass the cells a call may visit.
std::vector<Cell> polygons_to_cells(std::span<const Polygon> polygons, int resolution);

}  // namespace korvane::h3
