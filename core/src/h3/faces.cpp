/*
 * Projects between the sphere and the planar grids on the twenty icosahedron faces. geo_to_hex2d
 * picks the face whose centre is nearest, maps the point by gnomonic projection scaled by sqrt 7
 * per resolution and turns Class III positions onto their rotated axes; hex2d_to_geo undoes those
 * steps and walks out from the face centre with az_distance_point. geo_to_face_ijk and
 * face_ijk_to_geo add rounding to and from IJK coordinates. adjust_overage_class_ii carries Class
 * II coordinates that run past a face's edge onto the neighbouring face, sized by the
 * per-resolution tables.
 */
#include "h3/faces.hpp"

#include <cmath>

namespace korvane::h3 {

namespace {

// Threshold below which distances, azimuths and distances to a pole count as zero.
constexpr double kEpsilon = 0.0000000000000001;
constexpr double kTwoPi = 6.28318530717958647692528676655900576839433;
constexpr double kPi = 3.14159265358979323846264338327950288;
constexpr double kHalfPi = 1.5707963267948966192313216916397514420985;
// Rotation between Class II and Class III axes: asin(sqrt(3/28)).
constexpr double kAp7RotRads = 0.333473172251832115336090755351601070065900389;
// Gnomonic length of one res-0 Class II unit.
constexpr double kRes0UGnomonic = 0.38196601125010500003;
constexpr double kSqrt7 = 2.6457513110645905905016157536392604257102;
constexpr double kInvSqrt7 = 0.37796447300922722721451653623418006081576;
constexpr double kOneThird = 0.333333333333333333333333333333333333333;

// Largest i + j + k on a face, and the length of one res-0 unit, at the Class
// II resolutions.
constexpr int kMaxDimByCIIRes[17] = {2, -1, 14, -1, 98, -1, 686, -1, 4802, -1, 33614, -1, 235298, -1, 1647086, -1, 11529602};
// Indexed by resolution, with -1 in every odd (Class III) slot; the unit scale is 7^(res/2) and
// the largest sum is twice that, so res 4 gives 49 and 98.
constexpr int kUnitScaleByCIIRes[17] = {1, -1, 7, -1, 49, -1, 343, -1, 2401, -1, 16807, -1, 117649, -1, 823543, -1, 5764801};

// Brings an angle into [0, 2pi) when it lies within one turn either side, e.g. -0.5 becomes 2pi -
// 0.5.
double pos_angle(double a) {
    double t = a < 0.0 ? a + kTwoPi : a;
    if (a >= kTwoPi) t -= kTwoPi;
    return t;
}

// Wraps by whole turns into [-pi, pi], e.g. 4 becomes 4 - 2pi, about -2.283.
double constrain_lng(double lng) {
    while (lng > kPi) lng -= kTwoPi;
    while (lng < -kPi) lng += kTwoPi;
    return lng;
}

double square(double v) { return v * v; }

// The point at distance `distance` (radians of arc) from p1 along azimuth az.
LatLng az_distance_point(const GeoPoint& p1, double az, double distance) {
    if (distance < kEpsilon) return {p1.lat, p1.lng};
    LatLng p2{};
    az = pos_angle(az);
    // Due north or south the longitude stays and the latitude moves by the whole distance; landing
    // on a pole fixes the longitude at 0.
    if (az < kEpsilon || std::fabs(az - kPi) < kEpsilon) {
        p2.lat = az < kEpsilon ? p1.lat + distance : p1.lat - distance;
        if (std::fabs(p2.lat - kHalfPi) < kEpsilon) {
            p2 = {kHalfPi, 0.0};
        } else if (std::fabs(p2.lat + kHalfPi) < kEpsilon) {
            p2 = {-kHalfPi, 0.0};
        } else {
            p2.lng = constrain_lng(p1.lng);
        }
        return p2;
    }
    // Spherical law of cosines for the destination latitude, clamped so that rounding past 1
    // cannot reach asin.
    double sinlat = std::sin(p1.lat) * std::cos(distance) + std::cos(p1.lat) * std::sin(distance) * std::cos(az);
    if (sinlat > 1.0) sinlat = 1.0;
    if (sinlat < -1.0) sinlat = -1.0;
    p2.lat = std::asin(sinlat);
    if (std::fabs(p2.lat - kHalfPi) < kEpsilon) return {kHalfPi, 0.0};
    if (std::fabs(p2.lat + kHalfPi) < kEpsilon) return {-kHalfPi, 0.0};
    const double inv_cos_lat = 1.0 / std::cos(p2.lat);
    // Sine and cosine of the longitude change, each clamped; atan2 of the pair recovers the change
    // over the full circle.
    double sinlng = std::sin(az) * std::sin(distance) * inv_cos_lat;
    double coslng = (std::cos(distance) - std::sin(p1.lat) * std::sin(p2.lat)) / std::cos(p1.lat) * inv_cos_lat;
    if (sinlng > 1.0) sinlng = 1.0;
    if (sinlng < -1.0) sinlng = -1.0;
    if (coslng > 1.0) coslng = 1.0;
    if (coslng < -1.0) coslng = -1.0;
    p2.lng = constrain_lng(p1.lng + std::atan2(sinlng, coslng));
    return p2;
}

// adjacent_face_dir as a table, built once from kFaceNeighbors.
struct AdjacentFaces {
    int dir[kFaceCount][kFaceCount];
    // Every pair starts at -1; then each face listed in one of f's quadrants gets that quadrant's
    // index, all at compile time.
    constexpr AdjacentFaces() : dir{} {
        for (int f = 0; f < kFaceCount; ++f) {
            for (int g = 0; g < kFaceCount; ++g) dir[f][g] = -1;
            for (int q = kCentral; q <= kJK; ++q) dir[f][kFaceNeighbors[f][q].face] = q;
        }
    }
};
constexpr AdjacentFaces kAdjacentFaces{};

}  // namespace

// Both faces must be in 0..19; the table is read without bounds checks.
int adjacent_face_dir(int from, int to) { return kAdjacentFaces.dir[from][to]; }

namespace {

struct FaceCentreTrig {
    double sin_lat[kFaceCount];
    double cos_lat[kFaceCount];
};

const FaceCentreTrig& face_centre_trig() {
    // Built on first use; the local static is initialised once even with concurrent callers.
    static const FaceCentreTrig trig = [] {
        FaceCentreTrig t{};
        for (int f = 0; f < kFaceCount; ++f) {
            t.sin_lat[f] = std::sin(kFaceCenterGeo[f].lat);
            t.cos_lat[f] = std::cos(kFaceCenterGeo[f].lat);
        }
        return t;
    }();
    return trig;
}

}  // namespace

void geo_to_hex2d(LatLng g, int res, int& face, Vec2& v) {
    const double cos_lat = std::cos(g.lat), sin_lat = std::sin(g.lat);
    const Vec3 p{std::cos(g.lng) * cos_lat, std::sin(g.lng) * cos_lat, sin_lat};
    face = 0;
    // The start value 5 lies above 4, the largest squared chord between two points of the unit
    // sphere, so the loop keeps the nearest face centre.
    double sqd = 5.0;
    for (int f = 0; f < kFaceCount; ++f) {
        const Vec3& c = kFaceCenterPoint[f];
        const double d = square(c.x - p.x) + square(c.y - p.y) + square(c.z - p.z);
        if (d < sqd) {
            face = f;
            sqd = d;
        }
    }
    // cos(r) = 1 - 2 sin^2(r/2) = 1 - sqd/2
    double r = std::acos(1 - sqd / 2);
    // A point at the face centre sits at the plane's origin.
    if (r < kEpsilon) {
        v = {0.0, 0.0};
        return;
    }
    // The azimuth from the face centre to the point, with the sines and
    // cosines of both latitudes taken from above.
    const FaceCentreTrig& fc = face_centre_trig();
    const double dlng = g.lng - kFaceCenterGeo[face].lng;
    const double az = std::atan2(cos_lat * std::sin(dlng),
                                 fc.cos_lat[face] * sin_lat - fc.sin_lat[face] * cos_lat * std::cos(dlng));
    // The angle is measured from the face's i axis, and Class III resolutions turn it further onto
    // their rotated axes.
    double theta = pos_angle(kFaceAxisAzimuth[face] - pos_angle(az));
    if (is_class_iii(res)) theta = pos_angle(theta - kAp7RotRads);
    // Gnomonic radius in res-0 units, then sqrt 7 per resolution: res 2 multiplies it by 7.
    r = std::tan(r);
    r /= kRes0UGnomonic;
    for (int i = 0; i < res; ++i) r *= kSqrt7;
    v = {r * std::cos(theta), r * std::sin(theta)};
}

LatLng hex2d_to_geo(Vec2 v, int face, int res, bool substrate) {
    double r = std::sqrt(v.x * v.x + v.y * v.y);
    if (r < kEpsilon) return {kFaceCenterGeo[face].lat, kFaceCenterGeo[face].lng};
    double theta = std::atan2(v.y, v.x);
    // Inverse of the scaling in geo_to_hex2d; substrate positions sit on a grid three times finer,
    // and at Class III sqrt 7 finer again.
    for (int i = 0; i < res; ++i) r *= kInvSqrt7;
    if (substrate) {
        r *= kOneThird;
        if (is_class_iii(res)) r *= kInvSqrt7;
    }
    r *= kRes0UGnomonic;
    r = std::atan(r);
    // Substrate positions are already on Class II axes.
    if (!substrate && is_class_iii(res)) theta = pos_angle(theta + kAp7RotRads);
    theta = pos_angle(kFaceAxisAzimuth[face] - theta);
    return az_distance_point(kFaceCenterGeo[face], theta, r);
}

FaceIJK geo_to_face_ijk(LatLng g, int res) {
    FaceIJK out{};
    Vec2 v{};
    geo_to_hex2d(g, res, out.face, v);
    out.coord = hex2d_to_ijk(v);
    return out;
}

LatLng face_ijk_to_geo(const FaceIJK& fijk, int res) {
    return hex2d_to_geo(ijk_to_hex2d(fijk.coord), fijk.face, res, false);
}

// A sum above max_dim lies past the face; the signs of k and j pick the quadrant crossed. At res
// 0, (2, 1, 0) sums to 3 above 2 with k = 0, so it crosses through the IJ quadrant.
Overage adjust_overage_class_ii(FaceIJK& fijk, int res, bool pent_leading4, bool substrate) {
    Overage overage = Overage::none;
    CoordIJK& ijk = fijk.coord;
    // res must be a Class II resolution; odd ones read -1.
    int max_dim = kMaxDimByCIIRes[res];
    if (substrate) max_dim *= 3;
    const int sum = ijk.i + ijk.j + ijk.k;
    // On the tripled substrate grid a sum exactly at max_dim lies on the face edge.
    if (substrate && sum == max_dim) {
        overage = Overage::face_edge;
    } else if (sum > max_dim) {
        overage = Overage::new_face;
        const FaceOrientation* orient;
        if (ijk.k > 0) {
            if (ijk.j > 0) {
                orient = &kFaceNeighbors[fijk.face][kJK];
            } else {
                orient = &kFaceNeighbors[fijk.face][kKI];
                if (pent_leading4) {
                    // Turn about the pentagon's centre to step over its deleted wedge.
                    const CoordIJK origin{max_dim, 0, 0};
                    CoordIJK t = ijk_sub(ijk, origin);
                    ijk_rotate60cw(t);
                    ijk = ijk_add(t, origin);
                }
            }
        } else {
            orient = &kFaceNeighbors[fijk.face][kIJ];
        }
        fijk.face = orient->face;
        for (int i = 0; i < orient->ccw_rot60; ++i) ijk_rotate60ccw(ijk);
        int unit_scale = kUnitScaleByCIIRes[res];
        if (substrate) unit_scale *= 3;
        // The translation is in res-0 units, so it is scaled to this resolution, and tripled on
        // the substrate.
        ijk = ijk_add(ijk, ijk_scale(orient->translate, unit_scale));
        // After the move a substrate point may sit exactly on the new face's edge.
        if (substrate && ijk.i + ijk.j + ijk.k == max_dim) overage = Overage::face_edge;
    }
    return overage;
}

// Return the table entries, -1 for odd resolutions.
int max_dim_class_ii(int res) { return kMaxDimByCIIRes[res]; }
int unit_scale_class_ii(int res) { return kUnitScaleByCIIRes[res]; }

}  // namespace korvane::h3
