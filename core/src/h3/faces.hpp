// The icosahedron faces: the gnomonic projection between the sphere and each
// face's plane, and the passage of coordinates across face edges.
#pragma once

#include "h3/coordinates.hpp"
#include "h3/h3.hpp"
#include "h3/tables.hpp"

namespace korvane::h3 {

inline constexpr int kFaceCount = 20;

// Quadrants of a face plane beyond each edge, as indexes of kFaceNeighbors.
enum FaceQuadrant : int { kCentral = 0, kIJ = 1, kKI = 2, kJK = 3 };

// Face holding the point and its planar position at a resolution.
void geo_to_hex2d(LatLng g, int res, int& face, Vec2& v);
// Point of a planar position on a face; `substrate` for positions on the
// aperture-3 vertex grid.
LatLng hex2d_to_geo(Vec2 v, int face, int res, bool substrate);

FaceIJK geo_to_face_ijk(LatLng g, int res);
LatLng face_ijk_to_geo(const FaceIJK& fijk, int res);

enum class Overage { none, face_edge, new_face };

// Moves Class II coordinates that lie beyond their face onto the face that
// holds them. `substrate` for coordinates on the aperture-3 vertex grid.
Overage adjust_overage_class_ii(FaceIJK& fijk, int res, bool pent_leading4, bool substrate);

// Largest i + j + k on a face and the length of one res-0 unit at a Class II
// resolution.
int max_dim_class_ii(int res);
int unit_scale_class_ii(int res);

// Quadrant of face `from` through which face `to` is reached, -1 when the
// faces do not touch along an edge.
int adjacent_face_dir(int from, int to);

}  // namespace korvane::h3
