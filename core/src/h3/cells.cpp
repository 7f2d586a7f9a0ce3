// Points to cells, cells to centres and boundaries.
#include <cfloat>
#include <cmath>

#include "h3/base_cells.hpp"
#include "h3/cells.hpp"
#include "h3/faces.hpp"
#include "h3/index_bits.hpp"
#include "utils/errors.hpp"

namespace korvane::h3 {

namespace {

constexpr int kHexVerts = 6;
constexpr int kPentVerts = 5;

// Descends from the base cell's home position along the digits. Returns
// whether the result may lie beyond the home face.
bool descend_from_home(Cell h, FaceIJK& fijk) {
    CoordIJK& ijk = fijk.coord;
    const int res = index_resolution(h);
    // Only a pentagon base cell, or a home coordinate off the face origin with at least one digit
    // below it, can land beyond the home face. Otherwise the caller takes the home face
    // coordinates as they are.
    const bool possible_overage =
        is_base_cell_pentagon(index_base_cell(h)) || !(res == 0 || (ijk.i == 0 && ijk.j == 0 && ijk.k == 0));
    // The descent runs in axial form. Each resolution scales the position by the Class II or Class
    // III child map and adds the unit offset of that resolution's digit.
    Axial x = to_axial(ijk);
    for (int r = 1; r <= res; ++r) axial_down(x, is_class_iii(r), index_digit(h, r));
    ijk = from_axial(x);
    return possible_overage;
}

}  // namespace

Cell face_ijk_to_cell(const FaceIJK& fijk, int res) {
    Cell h = with_resolution(kCellInit, res);
    // At res 0 the coordinates are the res-0 position itself. A component above 2 has no entry in
    // the base-cell table.
    if (res == 0) {
        if (fijk.coord.i > 2 || fijk.coord.j > 2 || fijk.coord.k > 2) return kNoCell;
        return with_base_cell(h, face_ijk_base_cell(fijk).base_cell);
    }
    Axial x = to_axial(fijk.coord);
    // Climbs from the finest resolution to 1. Each step writes the digit of x's offset from its
    // parent's centre and leaves x at the parent, so x ends at the res-0 position.
    for (int r = res; r >= 1; --r) h = with_digit(h, r, axial_up(x, is_class_iii(r)));
    FaceIJK base{fijk.face, from_axial(x)};
    const CoordIJK& ijk = base.coord;
    // A res-0 position with a component above 2 lies outside the face's table and cannot be
    // resolved here.
    if (ijk.i > 2 || ijk.j > 2 || ijk.k > 2) return kNoCell;
    const BaseCellRotation& bc = face_ijk_base_cell(base);
    h = with_base_cell(h, bc.base_cell);
    if (is_base_cell_pentagon(bc.base_cell)) {
        // Out of the deleted k-axis subsequence first.
        if (leading_non_zero_digit(h) == kKAxesDigit)
            h = base_cell_is_cw_offset(bc.base_cell, base.face) ? rotate60cw(h) : rotate60ccw(h);
        // The base cell's rotation count is applied next. For a pentagon it is one
        // rotate_pent60ccw step per count; for a hexagon rotate_digits_ccw turns all digits at
        // once.
        for (int i = 0; i < bc.ccw_rot60; ++i) h = rotate_pent60ccw(h);
    } else {
        h = rotate_digits_ccw(h, bc.ccw_rot60);
    }
    return h;
}

FaceIJK cell_to_face_ijk(Cell h) {
    const int base = index_base_cell(h);
    // The i-axis subsequence of a pentagon lies across its deleted wedge.
    if (is_base_cell_pentagon(base) && leading_non_zero_digit(h) == kIKAxesDigit) h = rotate60cw(h);
    // The walk starts from the base cell's home position, on its home face.
    FaceIJK fijk = base_cell_home(base);
    // When descend_from_home rules out an overage, the home face coordinates are final.
    if (!descend_from_home(h, fijk)) return fijk;
    // The coordinates are kept so that a Class III cell that turns out not to cross can be
    // restored exactly, instead of taking a round trip through down_ap7r and up_ap7r.
    const CoordIJK orig = fijk.coord;
    const int orig_res = index_resolution(h);
    int res = orig_res;
    // The overage adjustment works on a Class II grid. A Class III position is first moved one
    // aperture-7 step finer.
    if (is_class_iii(res)) {
        down_ap7r(fijk.coord);
        ++res;
    }
    // This flag goes only to the first adjustment. The repeat loop for pentagons passes false.
    const bool pent_leading4 = is_base_cell_pentagon(base) && leading_non_zero_digit(h) == kIAxesDigit;
    if (adjust_overage_class_ii(fijk, res, pent_leading4, false) != Overage::none) {
        // A pentagon position may need several face hops. The loop repeats until no overage is
        // reported.
        if (is_base_cell_pentagon(base))
            while (adjust_overage_class_ii(fijk, res, false, false) != Overage::none) {
            }
        // Brings the adjusted coordinates back to the Class III grid when it was left.
        if (res != orig_res) up_ap7r(fijk.coord);
    } else if (res != orig_res) {
        fijk.coord = orig;
    }
    return fijk;
}

namespace {

// Vertices of a cell on the aperture-3 substrate grid of the next Class II
// resolution, counter-clockwise from the i axis; `res` becomes that resolution.
template <int N>
void face_ijk_to_vertices(FaceIJK center, int& res, FaceIJK (&verts)[N]) {
    static constexpr CoordIJK kVertsClassII[6] = {{2, 1, 0}, {1, 2, 0}, {0, 2, 1}, {0, 1, 2}, {1, 0, 2}, {2, 0, 1}};
    static constexpr CoordIJK kVertsClassIII[6] = {{5, 4, 0}, {1, 5, 0}, {0, 5, 4}, {0, 1, 5}, {4, 0, 5}, {5, 0, 1}};
    // The vertex table is chosen before res is raised below, so it follows the cell's own class.
    const CoordIJK* v = is_class_iii(res) ? kVertsClassIII : kVertsClassII;
    down_ap3(center.coord);
    down_ap3r(center.coord);
    // A Class III cell needs one more aperture-7 step to reach the next Class II resolution, hence
    // the increment that the caller sees through `res`.
    if (is_class_iii(res)) {
        down_ap7r(center.coord);
        ++res;
    }
    for (int i = 0; i < N; ++i) verts[i] = {center.face, ijk_add(center.coord, v[i])};
}

// The two corners of `face`'s triangle bounding the quadrant `dir`, on the
// substrate grid at Class II resolution `res`.
void face_edge(int dir, int res, Vec2& e0, Vec2& e1) {
    // The face triangle's corners are scaled by max_dim_class_ii(res). The direction picks one
    // side; any value other than kIJ or kJK picks the side from v2 to v0.
    const double max_dim = max_dim_class_ii(res);
    const Vec2 v0{3.0 * max_dim, 0.0};
    const Vec2 v1{-1.5 * max_dim, 3.0 * kSqrt3Over2 * max_dim};
    const Vec2 v2{-1.5 * max_dim, -3.0 * kSqrt3Over2 * max_dim};
    switch (dir) {
        case kIJ: e0 = v0, e1 = v1; break;
        case kJK: e0 = v1, e1 = v2; break;
        default: e0 = v2, e1 = v0; break;
    }
}

Vec2 intersect(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3) {
    const Vec2 s1{p1.x - p0.x, p1.y - p0.y}, s2{p3.x - p2.x, p3.y - p2.y};
    // t is the parameter along p0→p1 where that line meets line p2→p3.
    const double t = (s2.x * (p0.y - p2.y) - s2.y * (p0.x - p2.x)) / (-s2.x * s1.y + s1.x * s2.y);
    return {p0.x + (t * s1.x), p0.y + (t * s1.y)};
}

bool almost_equal(Vec2 a, Vec2 b) {
    // Both components must differ by less than FLT_EPSILON.
    return std::fabs(a.x - b.x) < FLT_EPSILON && std::fabs(a.y - b.y) < FLT_EPSILON;
}

void push_vertex(CellBoundary& b, LatLng p) {
    // The vertex array has a fixed size, so a boundary never writes past vertices.size().
    check_invariant(b.count < static_cast<int>(b.vertices.size()), "H3 cell boundary exceeds 10 vertices");
    b.vertices[b.count++] = p;
}

CellBoundary hexagon_boundary(const FaceIJK& center_in, int res, bool with_distortion) {
    int adj_res = res;
    FaceIJK center = center_in;
    FaceIJK verts[kHexVerts];
    face_ijk_to_vertices(center, adj_res, verts);
    CellBoundary b;
    int last_face = -1;
    Overage last_overage = Overage::none;
    // One step past the last vertex to catch a crossing on the closing edge.
    for (int vert = 0; vert < kHexVerts + 1; ++vert) {
        // The extra iteration wraps to vertex 0. That lets the closing edge from vertex 5 be
        // tested.
        const int v = vert % kHexVerts;
        FaceIJK fijk = verts[v];
        // Each vertex is moved onto the face it actually lies on. The returned overage records
        // whether it moved or sits on a face edge.
        const Overage overage = adjust_overage_class_ii(fijk, adj_res, false, true);
        // A Class III edge crossing an icosahedron edge gets a vertex at the
        // crossing, so that each half is projected on its own face.
        if (with_distortion && is_class_iii(res) && vert > 0 && fijk.face != last_face &&
            last_overage != Overage::face_edge) {
            // The previous vertex index: for v = 0 it gives (0 + 5) % 6 = 5.
            const int last_v = (v + 5) % kHexVerts;
            // Both edge ends are taken unadjusted, in the centre face's frame.
            const Vec2 orig0 = ijk_to_hex2d(verts[last_v].coord);
            const Vec2 orig1 = ijk_to_hex2d(verts[v].coord);
            // Whichever of the two faces is not the centre face gives the edge direction.
            const int face2 = last_face == center_in.face ? fijk.face : last_face;
            Vec2 e0, e1;
            face_edge(adjacent_face_dir(center_in.face, face2), adj_res, e0, e1);
            const Vec2 inter = intersect(orig0, orig1, e0, e1);
            // An intersection that coincides with either end is skipped, so the vertex is not
            // added twice.
            if (!almost_equal(orig0, inter) && !almost_equal(orig1, inter))
                push_vertex(b, hex2d_to_geo(inter, center_in.face, adj_res, true));
        }
        // The wrap-around iteration only tests the closing edge and adds no corner.
        if (vert < kHexVerts) push_vertex(b, hex2d_to_geo(ijk_to_hex2d(fijk.coord), fijk.face, adj_res, true));
        last_face = fijk.face;
        last_overage = overage;
    }
    return b;
}

CellBoundary pentagon_boundary(const FaceIJK& center_in, int res, bool with_distortion) {
    int adj_res = res;
    FaceIJK verts[kPentVerts];
    face_ijk_to_vertices(center_in, adj_res, verts);
    CellBoundary b;
    // `last` is read only from the second iteration on, after it has been set.
    FaceIJK last{};
    for (int vert = 0; vert < kPentVerts + 1; ++vert) {
        const int v = vert % kPentVerts;
        FaceIJK fijk = verts[v];
        // The vertex is moved repeatedly until it stops landing on a new face.
        while (adjust_overage_class_ii(fijk, adj_res, false, true) == Overage::new_face) {
        }
        // Every Class III pentagon edge crosses an icosahedron edge.
        if (with_distortion && is_class_iii(res) && vert > 0) {
            FaceIJK tmp = fijk;
            const Vec2 orig0 = ijk_to_hex2d(last.coord);
            // Re-expresses the current vertex in the neighbouring face's frame through that face's
            // rotation and a translation scaled to the substrate grid of adj_res. This puts both
            // ends of the edge on one plane before intersecting.
            const FaceOrientation& orient = kFaceNeighbors[tmp.face][adjacent_face_dir(tmp.face, last.face)];
            tmp.face = orient.face;
            for (int i = 0; i < orient.ccw_rot60; ++i) ijk_rotate60ccw(tmp.coord);
            tmp.coord = ijk_add(tmp.coord, ijk_scale(orient.translate, unit_scale_class_ii(adj_res) * 3));
            const Vec2 orig1 = ijk_to_hex2d(tmp.coord);
            Vec2 e0, e1;
            face_edge(adjacent_face_dir(tmp.face, fijk.face), adj_res, e0, e1);
            // Unlike the hexagon case, the crossing is added without checking whether it meets an
            // end.
            push_vertex(b, hex2d_to_geo(intersect(orig0, orig1, e0, e1), tmp.face, adj_res, true));
        }
        if (vert < kPentVerts) push_vertex(b, hex2d_to_geo(ijk_to_hex2d(fijk.coord), fijk.face, adj_res, true));
        last = fijk;
    }
    return b;
}

}  // namespace

Cell latlng_to_cell(LatLng point, int resolution) {
    // Both checks run before any trigonometry, so a bad resolution or a NaN or infinite coordinate
    // never reaches the projection.
    check_invariant(resolution >= 0 && resolution <= kMaxResolution, "H3 resolution out of range");
    check_invariant(std::isfinite(point.lat) && std::isfinite(point.lng), "H3 point must be finite");
    // Longitudes beyond the antimeridian are brought back through sine and
    // cosine, whose range reduction is exact; subtracting turns would lose
    // digits of far-out longitudes.
    if (std::fabs(point.lng) > 3.14159265358979323846) point.lng = std::atan2(std::sin(point.lng), std::cos(point.lng));
    const Cell h = face_ijk_to_cell(geo_to_face_ijk(point, resolution), resolution);
    // face_ijk_to_cell returns kNoCell when the res-0 ancestor falls outside the face table.
    check_invariant(h != kNoCell, "H3 point fell outside its face");
    return h;
}

LatLng cell_to_latlng(Cell cell) {
    // Projects the cell's centre from the face that holds it.
    return face_ijk_to_geo(cell_to_face_ijk(cell), index_resolution(cell));
}

CellBoundary cell_to_boundary(Cell cell) {
    const FaceIJK fijk = cell_to_face_ijk(cell);
    const int res = index_resolution(cell);
    // With the flag true, extra crossing vertices are added only when the resolution is Class III.
    return is_pentagon(cell) ? pentagon_boundary(fijk, res, true) : hexagon_boundary(fijk, res, true);
}

CellBoundary cell_to_corners(Cell cell) {
    const FaceIJK fijk = cell_to_face_ijk(cell);
    const int res = index_resolution(cell);
    return is_pentagon(cell) ? pentagon_boundary(fijk, res, false) : hexagon_boundary(fijk, res, false);
}

}  // namespace korvane::h3
