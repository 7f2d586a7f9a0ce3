// Hexagonal grid coordinates of the H3 grid: i, j, k on axes 120 degrees
// apart (normalised so that all are non-negative and one is zero), their
// planar counterparts, and the aperture-7 and aperture-3 steps between
// resolutions.
#pragma once

#include <cstdint>

namespace korvane::h3 {

struct Vec2 {
    double x;
    double y;
};

struct CoordIJK {
    int i;
    int j;
    int k;
    friend bool operator==(const CoordIJK&, const CoordIJK&) = default;
};

// Directions of the 7 cells of an aperture-7 family; 7 marks an unused digit.
enum Digit : int {
    kCenterDigit = 0,
    kKAxesDigit = 1,
    kJAxesDigit = 2,
    kJKAxesDigit = 3,
    kIAxesDigit = 4,
    kIKAxesDigit = 5,
    kIJAxesDigit = 6,
    kInvalidDigit = 7,
};

inline constexpr double kSqrt3Over2 = 0.8660254037844386467637231707529361834714;
inline constexpr double kInvSin60 = 1.1547005383792515290182975610039149112953;

void ijk_normalize(CoordIJK& c);
CoordIJK ijk_add(CoordIJK a, CoordIJK b);
CoordIJK ijk_sub(CoordIJK a, CoordIJK b);
CoordIJK ijk_scale(CoordIJK c, int factor);
const CoordIJK& unit_ijk(int digit);

// One Class II resolution coarser / finer (clockwise aperture 7), and the
// aperture-3 steps to the vertex substrate.
void up_ap7r(CoordIJK& c);
void down_ap7r(CoordIJK& c);
void down_ap3(CoordIJK& c);
void down_ap3r(CoordIJK& c);

void ijk_rotate60ccw(CoordIJK& c);
void ijk_rotate60cw(CoordIJK& c);
int digit_rotate60ccw(int digit);
constexpr int digit_rotate60ccw_constexpr(int digit) {
    constexpr int kNext[8] = {0, 5, 3, 1, 6, 4, 2, 7};
    return kNext[digit];
}
int digit_rotate60cw(int digit);

Vec2 ijk_to_hex2d(CoordIJK c);
// The cell containing a planar point, with the grid's rounding on cell edges.
CoordIJK hex2d_to_ijk(Vec2 v);

// Axial coordinates (i - k, j - k): the same cell without normalisation, so
// that the per-resolution loops need no branches.
struct Axial {
    int a;
    int b;
};
inline Axial to_axial(CoordIJK c) { return {c.i - c.k, c.j - c.k}; }
CoordIJK from_axial(Axial x);
// Replaces a cell by its parent and returns its digit within the parent;
// `class_iii_child` when the cell's resolution is Class III.
int axial_up(Axial& x, bool class_iii_child);
// Replaces a cell by its child in direction `digit`.
void axial_down(Axial& x, bool class_iii_child, int digit);

inline bool is_class_iii(int resolution) { return resolution % 2 == 1; }

}  // namespace korvane::h3
