/*
 * Checks whether a 64-bit value is an H3 cell and answers per-cell questions from its bits.
 * cell_fault runs its checks in a fixed order and returns the first failure; cell_fault_reason
 * maps each fault to text; is_pentagon tests whether a cell sits at its base pentagon's centre.
 */
#include "h3/index_bits.hpp"

#include "h3/base_cells.hpp"

namespace korvane::h3 {

CellFault cell_fault(Cell h) {
    // Bit 63 and the reserved bits 56..58 must all be zero.
    if ((h >> 63) != 0 || ((h >> 56) & 7) != 0) return CellFault::tainted_reserved_bits;
    if (index_mode(h) != static_cast<int>(kCellMode)) return CellFault::invalid_mode;
    const int base = index_base_cell(h);
    if (base >= kBaseCellCount) return CellFault::invalid_base_cell;
    const int res = index_resolution(h);
    // Digits past the resolution must be 7, and those up to it must not be.
    for (int r = res + 1; r <= kMaxResolution; ++r)
        if (index_digit(h, r) != kInvalidDigit) return CellFault::invalid_unused_direction_pattern;
    for (int r = 1; r <= res; ++r)
        if (index_digit(h, r) == kInvalidDigit) return CellFault::unexpected_unused_direction;
    // A pentagon's k-axis branch does not exist: base pentagon digits 0, 1 at res 2 are refused.
    if (res > 0 && is_base_cell_pentagon(base) && leading_non_zero_digit(h) == kKAxesDigit)
        return CellFault::deleted_pentagon_subsequence;
    return CellFault::none;
}

const char* cell_fault_reason(CellFault fault) {
    switch (fault) {
        case CellFault::none: return "valid cell";
        case CellFault::tainted_reserved_bits: return "tainted reserved bits";
        case CellFault::invalid_mode: return "invalid index mode";
        case CellFault::invalid_base_cell: return "invalid base cell";
        case CellFault::invalid_unused_direction_pattern: return "invalid unused direction pattern";
        case CellFault::unexpected_unused_direction: return "unexpected unused direction";
        case CellFault::deleted_pentagon_subsequence: return "pentagonal cell index with a deleted subsequence";
    }
    return "invalid cell";
}

int cell_resolution(Cell cell) { return index_resolution(cell); }
int cell_base_cell(Cell cell) { return index_base_cell(cell); }

bool is_pentagon(Cell cell) {
    // Only the descendants whose digits are all 0 keep the base pentagon's shape.
    return is_base_cell_pentagon(index_base_cell(cell)) && leading_non_zero_digit(cell) == kCenterDigit;
}

}  // namespace korvane::h3
