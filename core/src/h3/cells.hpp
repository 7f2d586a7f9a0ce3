// Internal: the corners of a cell without the extra vertices where its edges
// cross icosahedron edges, one per neighbour.
#pragma once

#include "h3/h3.hpp"

namespace korvane::h3 {

CellBoundary cell_to_corners(Cell cell);

}  // namespace korvane::h3
