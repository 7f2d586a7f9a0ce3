/*
 * Lookups into the base-cell tables: pentagon status (false outside 0..kBaseCellCount-1), home
 * face position, clockwise-offset faces, and the base cell with its rotation at each res-0 face
 * position.
 */
#include "h3/base_cells.hpp"

namespace korvane::h3 {

bool is_base_cell_pentagon(int base_cell) {
    return base_cell >= 0 && base_cell < kBaseCellCount && kBaseCellData[base_cell].is_pentagon != 0;
}

const FaceIJK& base_cell_home(int base_cell) { return kBaseCellData[base_cell].home; }

bool base_cell_is_cw_offset(int base_cell, int face) {
    const auto& offsets = kBaseCellData[base_cell].cw_offset_faces;
    return offsets[0] == face || offsets[1] == face;
}

const BaseCellRotation& face_ijk_base_cell(const FaceIJK& fijk) {
    return kFaceIjkBaseCells[fijk.face][fijk.coord.i][fijk.coord.j][fijk.coord.k];
}

}  // namespace korvane::h3
