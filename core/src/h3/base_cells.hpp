// The 122 base cells: their home face positions, the 12 pentagons, and which
// base cell (with which rotation) covers each res-0 position of each face.
#pragma once

#include "h3/tables.hpp"

namespace korvane::h3 {

inline constexpr int kBaseCellCount = 122;

bool is_base_cell_pentagon(int base_cell);
const FaceIJK& base_cell_home(int base_cell);
// Whether a pentagon's descendants on this face turn clockwise out of the
// deleted k-axis subsequence.
bool base_cell_is_cw_offset(int base_cell, int face);
// Base cell and rotation of a res-0 position (components 0..2) of a face.
const BaseCellRotation& face_ijk_base_cell(const FaceIJK& fijk);

}  // namespace korvane::h3
