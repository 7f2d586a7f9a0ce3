// Internal: between cells and face coordinates.
#pragma once

#include "h3/h3.hpp"
#include "h3/tables.hpp"

namespace korvane::h3 {

// The corners of a cell without the extra vertices where its edges cross
// icosahedron edges: one edge per neighbour.
CellBoundary cell_to_corners(Cell cell);

// Face coordinates of a valid cell on the face that holds its centre.
FaceIJK cell_to_face_ijk(Cell cell);

// The cell at face coordinates; kNoCell when their res-0 ancestor lies
// beyond the face's neighbourhood.
Cell face_ijk_to_cell(const FaceIJK& fijk, int res);

}  // namespace korvane::h3
