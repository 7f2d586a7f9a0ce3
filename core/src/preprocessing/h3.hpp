// H3 cell conversions of point columns, polygon covering and cell boundaries:
// the per-row kernels behind the H3 functions of the preprocessing module.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "h3/h3.hpp"

namespace korvane::preprocessing {

// One byte per row, 0 for a row that must not be converted; empty = no mask.
using RowMask = std::span<const std::uint8_t>;

// The resolution when it is 15 or less, else InvalidInput.
std::uint8_t validate_h3_resolution(std::uint8_t resolution);

// Cells of rows 0..n-1 (n: the shorter column), h3::kNoCell for a masked row
// or a non-finite coordinate. Runs on the worker pool.
std::vector<std::uint64_t> latlng_to_h3_chunk(std::span<const double> latitudes, std::span<const double> longitudes,
                                              std::uint8_t resolution, RowMask mask);

struct CellCentre {
    double lat;  // degrees
    double lng;
};

// Centre of a valid cell in degrees (radians times 180/pi).
CellCentre cell_centre_degrees(std::uint64_t cell);

// Centres of the cells as two columns, NaN for a masked row or a value that
// is no cell.
struct CellCentres {
    std::vector<double> lat;  // degrees
    std::vector<double> lng;
};
CellCentres h3_to_latlng_chunk(std::span<const std::uint64_t> cells, RowMask mask);

// latlng_to_h3_chunk and the cells' centres in one pass, as three columns.
struct CentredCells {
    std::vector<std::uint64_t> cells;
    std::vector<double> lat;  // degrees
    std::vector<double> lng;
};
CentredCells latlng_to_h3_centered_chunk(std::span<const double> latitudes, std::span<const double> longitudes,
                                         std::uint8_t resolution, RowMask mask);

// (longitude, latitude) in degrees.
struct LngLat {
    double x;
    double y;
};
using Ring = std::vector<LngLat>;
// The exterior ring, then the holes.
using PolygonRings = std::vector<Ring>;

// Cells whose centres lie in any polygon, ascending and unique. Rings are
// checked and closed polygon by polygon; the first fault is InvalidInput.
std::vector<std::uint64_t> h3_polygons_to_cells(std::vector<PolygonRings> polygons, std::uint8_t resolution);

// Closed (longitude, latitude) rings in degrees, one per cell; an invalid
// cell is InvalidInput naming the first validity rule it breaks.
std::vector<Ring> h3_cells_to_boundaries(std::span<const std::uint64_t> cells);

}  // namespace korvane::preprocessing
