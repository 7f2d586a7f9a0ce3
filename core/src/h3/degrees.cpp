#include <cmath>

#include "h3/h3.hpp"

namespace korvane::h3 {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

}  // namespace

Cell degrees_to_cell(double lat_deg, double lng_deg, int resolution) {
    const double lat = lat_deg * kDegToRad, lng = lng_deg * kDegToRad;
    if (!std::isfinite(lat) || !std::isfinite(lng)) return kNoCell;
    return latlng_to_cell({lat, lng}, resolution);
}

LatLng cell_to_latlng_degrees(Cell cell) {
    const LatLng c = cell_to_latlng(cell);
    return {c.lat * kRadToDeg, c.lng * kRadToDeg};
}

}  // namespace korvane::h3
