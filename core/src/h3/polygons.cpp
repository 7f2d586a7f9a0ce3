// Covering polygons with the cells whose centres they contain.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "h3/index_bits.hpp"
#include "utils/checked.hpp"

namespace korvane::h3 {

namespace {

constexpr double kPi = 3.14159265358979323846264338327950288;
constexpr double kTwoPi = 2.0 * kPi;
// Mean hexagon edge at resolution 0, in radians of arc.
constexpr double kRes0EdgeRads = 0.2011;
// Most cells a covering may visit (the cells themselves, those around the
// boundary, the edge samples); beyond it the caller gets MemoryError rather
// than a machine out of memory.
constexpr double kMaxCoveringCells = 67108864.0;

[[noreturn]] void refuse_covering() {
    throw SizeOverflow(fmt::format("the covering would pass {:.0f} cells, the most a call may visit; a lower "
                                   "resolution or smaller polygons need fewer",
                                   kMaxCoveringCells));
}

// A ring in the planar (longitude, latitude) space where containment is
// decided; a ring crossing the antimeridian is unwrapped by moving negative
// longitudes up by a full turn, and so are the points tested against it.
struct Loop {
    std::vector<LatLng> vertices;
    bool transmeridian = false;
    double min_lat = 0, max_lat = 0;

    double normalize(double lng) const { return transmeridian && lng < 0.0 ? lng + kTwoPi : lng; }
};

Loop make_loop(const std::vector<LatLng>& ring) {
    Loop loop;
    loop.vertices = ring;
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i)
        if (std::fabs(ring[i].lng - ring[(i + 1) % n].lng) > kPi) loop.transmeridian = true;
    loop.min_lat = loop.max_lat = n ? ring[0].lat : 0.0;
    for (const LatLng& p : ring) {
        loop.min_lat = std::min(loop.min_lat, p.lat);
        loop.max_lat = std::max(loop.max_lat, p.lat);
    }
    return loop;
}

// Ray casting towards increasing longitude; a point level with a vertex
// leans west so that it is counted once.
bool loop_contains(const Loop& loop, LatLng p) {
    if (p.lat < loop.min_lat || p.lat > loop.max_lat) return false;
    bool inside = false;
    double lng = loop.normalize(p.lng);
    const std::size_t n = loop.vertices.size();
    for (std::size_t i = 0; i < n; ++i) {
        LatLng a = loop.vertices[i];
        LatLng b = loop.vertices[(i + 1) % n];
        if (a.lat > b.lat) std::swap(a, b);
        if (p.lat < a.lat || p.lat > b.lat) continue;
        const double a_lng = loop.normalize(a.lng), b_lng = loop.normalize(b.lng);
        if (a_lng == lng || b_lng == lng) lng -= DBL_EPSILON;
        const double ratio = (p.lat - a.lat) / (b.lat - a.lat);
        const double test_lng = loop.normalize(a_lng + (b_lng - a_lng) * ratio);
        if (test_lng > lng) inside = !inside;
    }
    return inside;
}

struct PreparedPolygon {
    Loop exterior;
    std::vector<Loop> holes;

    bool contains(LatLng p) const {
        if (!loop_contains(exterior, p)) return false;
        for (const Loop& h : holes)
            if (loop_contains(h, p)) return false;
        return true;
    }
};

double cell_count_at(int res) { return 2.0 + 120.0 * std::pow(7.0, res); }

// Area of the exterior, in steradians, as the sum of the strips between each
// edge and the equator; enough to refuse coverings that cannot be held.
double approximate_area(const Loop& loop) {
    double sum = 0.0;
    const std::size_t n = loop.vertices.size();
    for (std::size_t i = 0; i < n; ++i) {
        const LatLng a = loop.vertices[i], b = loop.vertices[(i + 1) % n];
        sum += (loop.normalize(b.lng) - loop.normalize(a.lng)) * (std::sin(a.lat) + std::sin(b.lat)) * 0.5;
    }
    return std::fabs(sum);
}

// Samples per edge: finely enough that every point of an edge lies in a
// sampled cell or next to one.
double edge_samples(const Loop& loop, std::size_t i, double step) {
    const LatLng a = loop.vertices[i], b = loop.vertices[(i + 1) % loop.vertices.size()];
    return std::ceil(std::hypot(b.lat - a.lat, loop.normalize(b.lng) - loop.normalize(a.lng)) / step);
}

double ring_samples(const Loop& loop, double step) {
    double total = 0.0;
    for (std::size_t i = 0; i < loop.vertices.size(); ++i) total += edge_samples(loop, i, step);
    return total;
}

// Cells met by the ring's edges.
void trace_ring(const Loop& loop, int res, double step, boost::unordered_flat_set<Cell>& traced) {
    const std::size_t n = loop.vertices.size();
    for (std::size_t i = 0; i < n; ++i) {
        const LatLng a = loop.vertices[i], b = loop.vertices[(i + 1) % n];
        const double a_lng = loop.normalize(a.lng), b_lng = loop.normalize(b.lng);
        const auto count = static_cast<std::size_t>(edge_samples(loop, i, step));
        for (std::size_t s = 0; s <= count; ++s) {
            const double t = count ? static_cast<double>(s) / static_cast<double>(count) : 0.0;
            traced.insert(latlng_to_cell({a.lat + (b.lat - a.lat) * t, a_lng + (b_lng - a_lng) * t}, res));
        }
    }
}

}  // namespace

std::vector<Cell> polygons_to_cells(std::span<const Polygon> polygons, int resolution) {
    std::vector<PreparedPolygon> prepared;
    prepared.reserve(polygons.size());
    double estimate = 0.0;
    for (const Polygon& p : polygons) {
        PreparedPolygon q{make_loop(p.exterior), {}};
        for (const auto& hole : p.holes) q.holes.push_back(make_loop(hole));
        estimate += approximate_area(q.exterior) / (4.0 * kPi) * cell_count_at(resolution);
        prepared.push_back(std::move(q));
    }
    const double step = 0.25 * kRes0EdgeRads / std::pow(std::sqrt(7.0), resolution);
    // Each sample's cell is kept with its two rings of neighbours.
    for (const PreparedPolygon& p : prepared) {
        estimate += ring_samples(p.exterior, step) * 19.0 / 4.0;
        for (const Loop& hole : p.holes) estimate += ring_samples(hole, step) * 19.0 / 4.0;
    }
    if (estimate > kMaxCoveringCells) refuse_covering();

    std::vector<Cell> result;
    boost::unordered_flat_set<Cell> accepted;
    for (const PreparedPolygon& polygon : prepared) {
        if (polygon.exterior.vertices.empty()) continue;
        boost::unordered_flat_set<Cell> traced;
        trace_ring(polygon.exterior, resolution, step, traced);
        for (const Loop& hole : polygon.holes) trace_ring(hole, resolution, step, traced);
        // Every cell whose centre is inside lies within two steps of a traced
        // cell or is connected to one through cells whose centres are inside:
        // where the inside meets the outside, the boundary crosses one of the
        // two cells. Seed with the traced cells and their rings 1 and 2, then
        // grow through inside cells.
        boost::unordered_flat_set<Cell> visited;
        std::vector<Cell> frontier;
        auto consider = [&](Cell c) {
            if (!visited.insert(c).second) return;
            if (static_cast<double>(visited.size()) > kMaxCoveringCells) refuse_covering();
            if (polygon.contains(cell_to_latlng(c))) frontier.push_back(c);
        };
        std::vector<Cell> traced_sorted(traced.begin(), traced.end());
        std::sort(traced_sorted.begin(), traced_sorted.end());
        for (Cell c : traced_sorted)
            for (Cell d : grid_disk(c, 2)) consider(d);
        while (!frontier.empty()) {
            const Cell c = frontier.back();
            frontier.pop_back();
            if (accepted.insert(c).second) {
                if (static_cast<double>(accepted.size()) > kMaxCoveringCells) refuse_covering();
                result.push_back(c);
            }
            const CellNeighbors n = cell_neighbors(c);
            for (int i = 0; i < n.count; ++i) consider(n.cells[i]);
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

}  // namespace korvane::h3
