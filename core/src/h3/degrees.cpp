/*
 * Degree wrappers around the radian conversions: each input is scaled to radians, a point that is
 * not finite there yields kNoCell, and cell centres are scaled back to degrees.
 */
#include <cmath>

#include "h3/h3.hpp"
#include "utils/haversine.hpp"

namespace korvane::h3 {

Cell degrees_to_cell(double lat_deg, double lng_deg, int resolution) {
    const double lat = lat_deg * kDegreesToRadians, lng = lng_deg * kDegreesToRadians;
    if (!std::isfinite(lat) || !std::isfinite(lng)) return kNoCell;
    return latlng_to_cell({lat, lng}, resolution);
}

LatLng cell_to_latlng_degrees(Cell cell) {
    const LatLng c = cell_to_latlng(cell);
    return {c.lat * kRadiansToDegrees, c.lng * kRadiansToDegrees};
}

}  // namespace korvane::h3
