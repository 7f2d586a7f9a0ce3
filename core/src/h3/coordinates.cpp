/*
 * Integer arithmetic on hexagonal IJK coordinates and their two-component axial form:
 * normalisation, sums, aperture-7 and aperture-3 scaling, 60-degree rotations, and conversion to
 * and from planar hex2d positions. Sums, transforms, axial conversion, up_ap7r and hex2d_to_ijk
 * end with ijk_normalize, which leaves all components non-negative with at least one zero.
 * axial_down and axial_up move one resolution at a time, adding or reading a digit through the
 * unit-offset and digit tables.
 */
#include "h3/coordinates.hpp"

#include <cmath>

namespace korvane::h3 {

namespace {

constexpr CoordIJK kUnitVectors[7] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1},
                                      {1, 0, 0}, {1, 0, 1}, {1, 1, 0}};

// c = i * iv + j * jv + k * kv, normalised.
void ijk_transform(CoordIJK& c, CoordIJK iv, CoordIJK jv, CoordIJK kv) {
    const CoordIJK r{c.i * iv.i + c.j * jv.i + c.k * kv.i, c.i * iv.j + c.j * jv.j + c.k * kv.j,
                     c.i * iv.k + c.j * jv.k + c.k * kv.k};
    c = r;
    ijk_normalize(c);
}

// The integer nearest to x / 7. A seventh of an integer is never halfway
// between two integers, so this equals rounding the floating-point quotient.
int round_div7(int x) {
    // For example, x = 10 gives 27 / 14 = 1 (10/7 ≈ 1.43), and x = -10 gives -((13 + 13) / 14) =
    // -1. The negative branch keeps integer division from truncating toward zero on the wrong
    // side.
    const int twice = 2 * x + 7;
    return twice >= 0 ? twice / 14 : -((-twice + 13) / 14);
}

constexpr Axial kUnitAxial[7] = {{0, 0}, {-1, -1}, {0, 1}, {-1, 0}, {1, 0}, {0, -1}, {1, 1}};
// Digits of the axial differences (da + 1) * 3 + (db + 1); 7 where none.
constexpr int kAxialDigit[9] = {1, 3, 7, 5, 0, 2, 7, 4, 6};

}  // namespace

CoordIJK from_axial(Axial x) {
    CoordIJK c{x.a, x.b, 0};
    ijk_normalize(c);
    return c;
}

int axial_up(Axial& x, bool class_iii_child) {
    Axial parent, center;
    if (class_iii_child) {
        // The parent is the rounded inverse of axial_down's child map, whose determinant is 7. The
        // centre is that parent mapped back down with the same formulas.
        parent = {round_div7(3 * x.a - x.b), round_div7(x.a + 2 * x.b)};
        center = {2 * parent.a + parent.b, 3 * parent.b - parent.a};
    } else {
        parent = {round_div7(2 * x.a + x.b), round_div7(3 * x.b - x.a)};
        center = {3 * parent.a - parent.b, parent.a + 2 * parent.b};
    }
    const int da = x.a - center.a, db = x.b - center.b;
    x = parent;
    // x has already moved to the parent, so an offset beyond ±1 still climbs and reports
    // kInvalidDigit.
    if (da < -1 || da > 1 || db < -1 || db > 1) return kInvalidDigit;
    return kAxialDigit[(da + 1) * 3 + (db + 1)];
}

void axial_down(Axial& x, bool class_iii_child, int digit) {
    if (class_iii_child)
        x = {2 * x.a + x.b, 3 * x.b - x.a};
    else
        x = {3 * x.a - x.b, x.a + 2 * x.b};
    // The centre digit and out-of-range digits add no offset.
    if (digit > kCenterDigit && digit < kInvalidDigit) {
        x.a += kUnitAxial[digit].a;
        x.b += kUnitAxial[digit].b;
    }
}

void ijk_normalize(CoordIJK& c) {
    // Subtracting a negative component from all three keeps the cell unchanged. For example, {-1,
    // 2, 0} becomes {0, 3, 1}.
    if (c.i < 0) {
        c.j -= c.i;
        c.k -= c.i;
        c.i = 0;
    }
    if (c.j < 0) {
        c.i -= c.j;
        c.k -= c.j;
        c.j = 0;
    }
    if (c.k < 0) {
        c.i -= c.k;
        c.j -= c.k;
        c.k = 0;
    }
    int m = c.i;
    if (c.j < m) m = c.j;
    if (c.k < m) m = c.k;
    // Removing the common minimum leaves at least one zero. For example, {2, 3, 1} becomes {1, 2,
    // 0}.
    if (m > 0) {
        c.i -= m;
        c.j -= m;
        c.k -= m;
    }
}

CoordIJK ijk_add(CoordIJK a, CoordIJK b) {
    CoordIJK r{a.i + b.i, a.j + b.j, a.k + b.k};
    ijk_normalize(r);
    return r;
}

CoordIJK ijk_sub(CoordIJK a, CoordIJK b) {
    CoordIJK r{a.i - b.i, a.j - b.j, a.k - b.k};
    ijk_normalize(r);
    return r;
}

// The result is not normalised.
CoordIJK ijk_scale(CoordIJK c, int factor) { return {c.i * factor, c.j * factor, c.k * factor}; }

const CoordIJK& unit_ijk(int digit) { return kUnitVectors[digit]; }

void up_ap7r(CoordIJK& c) {
    // Reduces to a k-free pair, then uses the same rounding as axial_up's Class II parent.
    const int i = c.i - c.k, j = c.j - c.k;
    c = {round_div7(2 * i + j), round_div7(3 * j - i), 0};
    ijk_normalize(c);
}

void down_ap7r(CoordIJK& c) { ijk_transform(c, {3, 1, 0}, {0, 3, 1}, {1, 0, 3}); }
void down_ap3(CoordIJK& c) { ijk_transform(c, {2, 0, 1}, {1, 2, 0}, {0, 1, 2}); }
void down_ap3r(CoordIJK& c) { ijk_transform(c, {2, 1, 0}, {0, 2, 1}, {1, 0, 2}); }
void ijk_rotate60ccw(CoordIJK& c) { ijk_transform(c, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}); }
void ijk_rotate60cw(CoordIJK& c) { ijk_transform(c, {1, 0, 1}, {1, 1, 0}, {0, 1, 1}); }

int digit_rotate60ccw(int digit) { return digit_rotate60ccw_constexpr(digit); }

int digit_rotate60cw(int digit) {
    static constexpr int kNext[8] = {0, 3, 6, 2, 5, 1, 4, 7};
    return kNext[digit];
}

Vec2 ijk_to_hex2d(CoordIJK c) {
    const int i = c.i - c.k, j = c.j - c.k;
    // For example, {1, 0, 0} maps to (1, 0) and {0, 1, 0} to (-0.5, √3/2).
    return {i - 0.5 * j, j * kSqrt3Over2};
}

CoordIJK hex2d_to_ijk(Vec2 v) {
    // Work in the first sextant on (x1, x2) axes 60 degrees apart, then fold
    // back. The comparisons use extended precision so that points on cell
    // edges round the same way on every H3 implementation.
    const double a1 = std::fabs(v.x), a2 = std::fabs(v.y);
    const double x2 = a2 * kInvSin60;
    const double x1 = a1 + x2 / 2.0;
    const int m1 = static_cast<int>(x1), m2 = static_cast<int>(x2);
    const double r1 = x1 - m1, r2 = x2 - m2;
    CoordIJK h{0, 0, 0};
    if (r1 < 0.5L) {
        if (r1 < 1.0L / 3.0L) {
            h.i = m1;
            h.j = r2 < (1.0L + r1) / 2.0L ? m2 : m2 + 1;
        } else {
            h.j = r2 < (1.0L - r1) ? m2 : m2 + 1;
            h.i = ((1.0L - r1) <= r2 && r2 < (2.0 * r1)) ? m1 + 1 : m1;
        }
    } else {
        if (r1 < 2.0L / 3.0L) {
            h.j = r2 < (1.0L - r1) ? m2 : m2 + 1;
            h.i = ((2.0L * r1 - 1.0L) < r2 && r2 < (1.0L - r1)) ? m1 : m1 + 1;
        } else {
            h.i = m1 + 1;
            h.j = r2 < (r1 / 2.0L) ? m2 : m2 + 1;
        }
    }
    // Mirroring x means i becomes j - i, which negates x = i - j/2. Both parity branches reduce to
    // that value.
    if (v.x < 0.0) {
        if (h.j % 2 == 0) {
            const int axis_i = h.j / 2;
            h.i -= 2 * (h.i - axis_i);
        } else {
            const int axis_i = (h.j + 1) / 2;
            h.i -= 2 * (h.i - axis_i) + 1;
        }
    }
    // For j ≥ 0, (2j + 1) / 2 equals j. Lowering i by j while j changes sign keeps x = i - j/2
    // unchanged.
    if (v.y < 0.0) {
        h.i -= (2 * h.j + 1) / 2;
        h.j = -h.j;
    }
    ijk_normalize(h);
    return h;
}

}  // namespace korvane::h3
