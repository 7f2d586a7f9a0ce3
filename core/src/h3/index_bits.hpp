// The bit layout of a 64-bit H3 cell index: bit 63 zero, mode (bits 59..62),
// three reserved bits (56..58), resolution (52..55), base cell (45..51) and
// fifteen 3-bit digits, digit r at bits 3(15-r)..3(15-r)+2; digits beyond the
// resolution are 7.
#pragma once

#include <array>
#include <cstdint>

#include "h3/coordinates.hpp"
#include "h3/h3.hpp"

namespace korvane::h3 {

inline constexpr Cell kCellMode = 1;
// Mode 1, resolution 0, base cell 0, every digit 7.
inline constexpr Cell kCellInit = (Cell{1} << 59) | ((Cell{1} << 45) - 1);

inline int index_mode(Cell h) { return static_cast<int>((h >> 59) & 15); }
inline int index_resolution(Cell h) { return static_cast<int>((h >> 52) & 15); }
inline int index_base_cell(Cell h) { return static_cast<int>((h >> 45) & 127); }
inline int index_digit(Cell h, int r) { return static_cast<int>((h >> (3 * (15 - r))) & 7); }

inline Cell with_resolution(Cell h, int res) {
    return (h & ~(Cell{15} << 52)) | (static_cast<Cell>(res) << 52);
}
inline Cell with_base_cell(Cell h, int base) {
    return (h & ~(Cell{127} << 45)) | (static_cast<Cell>(base) << 45);
}
inline Cell with_digit(Cell h, int r, int digit) {
    const int shift = 3 * (15 - r);
    return (h & ~(Cell{7} << shift)) | (static_cast<Cell>(digit) << shift);
}

// The first digit that is not the centre, kCenterDigit when there is none.
inline int leading_non_zero_digit(Cell h) {
    const int res = index_resolution(h);
    for (int r = 1; r <= res; ++r)
        if (const int d = index_digit(h, r)) return d;
    return kCenterDigit;
}

inline Cell rotate60ccw(Cell h) {
    const int res = index_resolution(h);
    for (int r = 1; r <= res; ++r) h = with_digit(h, r, digit_rotate60ccw(index_digit(h, r)));
    return h;
}

inline Cell rotate60cw(Cell h) {
    const int res = index_resolution(h);
    for (int r = 1; r <= res; ++r) h = with_digit(h, r, digit_rotate60cw(index_digit(h, r)));
    return h;
}

// n counter-clockwise 60-degree rotations of every digit at once.
inline Cell rotate_digits_ccw(Cell h, int n) {
    static constexpr auto kTable = [] {
        std::array<std::array<int, 8>, 6> t{};
        for (int d = 0; d < 8; ++d) {
            int v = d;
            for (int k = 0; k < 6; ++k) {
                t[k][d] = v;
                v = digit_rotate60ccw_constexpr(v);
            }
        }
        return t;
    }();
    if (n == 0) return h;
    const int res = index_resolution(h);
    for (int r = 1; r <= res; ++r) h = with_digit(h, r, kTable[n][index_digit(h, r)]);
    return h;
}

// Rotations of a pentagon's descendants skip the deleted k-axis subsequence.
inline Cell rotate_pent60ccw(Cell h) {
    const int res = index_resolution(h);
    bool found_first = false;
    for (int r = 1; r <= res; ++r) {
        h = with_digit(h, r, digit_rotate60ccw(index_digit(h, r)));
        if (!found_first && index_digit(h, r) != 0) {
            found_first = true;
            if (leading_non_zero_digit(h) == kKAxesDigit) h = rotate60ccw(h);
        }
    }
    return h;
}

}  // namespace korvane::h3
