// The H3 grid core against cells, centres and neighbourhoods of the standard grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "h3/h3.hpp"
#include "preprocessing/h3_cluster.hpp"
#include "utils/errors.hpp"

namespace h3 = korvane::h3;

namespace {

// The h3 calls take and return radians, so degrees are multiplied by kDeg on the way in and
// divided on the way out.
constexpr double kDeg = std::numbers::pi / 180.0;

// One reference case: a point in degrees, a resolution from 0 to 15, and the cell expected for it.
struct PointCase {
    double lat, lng;
    int res;
    h3::Cell cell;
};

// Reference cells of the standard grid, including a pole, the antimeridian,
// a pentagon's neighbourhood and coordinates beyond the usual ranges.
const PointCase kPointCases[] = {
    {37.775938728915946, -122.41795063018799, 0, 0x8029fffffffffffULL},
    {37.775938728915946, -122.41795063018799, 5, 0x85283083fffffffULL},
    {37.775938728915946, -122.41795063018799, 9, 0x8928308280fffffULL},
    {37.775938728915946, -122.41795063018799, 15, 0x8f28308280f18f2ULL},
    {0.0, 0.0, 0, 0x8075fffffffffffULL},
    {0.0, 0.0, 5, 0x85754e67fffffffULL},
    {0.0, 0.0, 9, 0x89754e64993ffffULL},
    {0.0, 0.0, 15, 0x8f754e64992d6d8ULL},
    {89.9999, 10.0, 0, 0x8001fffffffffffULL},
    {89.9999, 10.0, 5, 0x85032623fffffffULL},
    {89.9999, 10.0, 9, 0x890326233abffffULL},
    {89.9999, 10.0, 15, 0x8f0326233ab0372ULL},
    {-89.9999, -170.0, 0, 0x80f3fffffffffffULL},
    {-89.9999, -170.0, 5, 0x85f29383fffffffULL},
    {-89.9999, -170.0, 9, 0x89f29380e0fffffULL},
    {-89.9999, -170.0, 15, 0x8ff29380e0d0d5cULL},
    {10.0, 179.99999, 0, 0x805bfffffffffffULL},
    {10.0, 179.99999, 5, 0x855ba5c7fffffffULL},
    {10.0, 179.99999, 9, 0x895ba5c698bffffULL},
    {10.0, 179.99999, 15, 0x8f5ba5c698aa724ULL},
    {-33.86, 151.21, 0, 0x80bffffffffffffULL},
    {-33.86, 151.21, 5, 0x85be0e37fffffffULL},
    {-33.86, 151.21, 9, 0x89be0e35c07ffffULL},
    {-33.86, 151.21, 15, 0x8fbe0e35c052008ULL},
    {64.7, 10.536, 0, 0x8009fffffffffffULL},
    {64.7, 10.536, 5, 0x85080003fffffffULL},
    {64.7, 10.536, 9, 0x89080000003ffffULL},
    {64.7, 10.536, 15, 0x8f0800000000893ULL},
    {95.0, 20.0, 0, 0x8003fffffffffffULL},
    {95.0, 20.0, 5, 0x8503168ffffffffULL},
    {95.0, 20.0, 9, 0x8903168f20fffffULL},
    {95.0, 20.0, 15, 0x8f03168f20e024bULL},
    {30.0, 200.0, 0, 0x8047fffffffffffULL},
    {30.0, 200.0, 5, 0x85474d5bfffffffULL},
    {30.0, 200.0, 9, 0x89474d58853ffffULL},
    {30.0, 200.0, 15, 0x8f474d58851e0d2ULL},
};

TEST(H3Cells, PointsToCells) {
    for (const auto& c : kPointCases)
        EXPECT_EQ(h3::latlng_to_cell({c.lat * kDeg, c.lng * kDeg}, c.res), c.cell)
            << c.lat << ", " << c.lng << " at " << c.res;
}

// The centre of a cell has to map back to that same cell at the cell's own resolution, and one
// centre is pinned to 1e-12 degrees.
TEST(H3Cells, CentreRoundTripsToItsCell) {
    const h3::Cell cell = 0x871fb4671ffffffULL;
    const h3::LatLng centre = h3::cell_to_latlng(cell);
    EXPECT_NEAR(centre.lat / kDeg, 48.84082370661507, 1e-12);
    EXPECT_NEAR(centre.lng / kDeg, 2.347350653721881, 1e-12);
    for (const auto& c : kPointCases)
        EXPECT_EQ(h3::latlng_to_cell(h3::cell_to_latlng(c.cell), c.res), c.cell);
}

// cell_fault names the kind of defect in an index, and CellFault::none marks a valid one; the
// cases flip single fields of otherwise valid cells so that each fault can be told apart.
TEST(H3Cells, Validity) {
    EXPECT_EQ(h3::cell_fault(0x8928308280fffffULL), h3::CellFault::none);
    EXPECT_EQ(h3::cell_fault(h3::kNoCell), h3::CellFault::tainted_reserved_bits);
    EXPECT_EQ(h3::cell_fault(0), h3::CellFault::invalid_mode);
    EXPECT_EQ(h3::cell_fault(0x80f3fffffffffffULL), h3::CellFault::none);  // base cell 121, the last
    EXPECT_EQ(h3::cell_fault(0x80f5fffffffffffULL), h3::CellFault::invalid_base_cell);
    EXPECT_EQ(h3::cell_fault(0x8928308280ffff0ULL), h3::CellFault::invalid_unused_direction_pattern);
    // Resolution 1 digit 7, and a pentagon (base cell 4) whose first digit is 1.
    EXPECT_EQ(h3::cell_fault(0x8101fffffffffffULL | (7ULL << 42)), h3::CellFault::unexpected_unused_direction);
    EXPECT_EQ(h3::cell_fault(0x8109fffffffffffULL & ~(6ULL << 42)), h3::CellFault::deleted_pentagon_subsequence);
    EXPECT_STREQ(h3::cell_fault_reason(h3::CellFault::invalid_mode), "invalid index mode");
}

// A plain hexagon has 6 vertices; the other cells here carry extra vertices where their edges meet
// face edges, giving 10 and 7.
TEST(H3Cells, BoundaryVertexCounts) {
    EXPECT_EQ(h3::cell_to_boundary(0x871fb4671ffffffULL).count, 6);
    EXPECT_EQ(h3::cell_to_boundary(0x854c0003fffffffULL).count, 10);  // Class III pentagon
    EXPECT_EQ(h3::cell_to_boundary(0x81017ffffffffffULL).count, 7);   // crosses a face edge
    EXPECT_EQ(h3::cell_to_boundary(0x8009fffffffffffULL).count, 5);   // Class II pentagon
}

TEST(H3Grid, DiskAroundPentagon) {
    const h3::Cell pentagon = 0x854c0003fffffffULL;
    ASSERT_TRUE(h3::is_pentagon(pentagon));
    // grid_disk returns the cells in no particular order, so they are sorted before the
    // comparison; at radius 1 a pentagon gives itself plus 5 neighbours, 6 cells.
    std::vector<h3::Cell> disk = h3::grid_disk(pentagon, 1);
    std::vector<h3::Cell> expected = {600315757653393407ULL, 600315759800877055ULL, 600315760874618879ULL,
                                      600315761948360703ULL, 600315763022102527ULL, 600315764095844351ULL};
    std::sort(disk.begin(), disk.end());
    EXPECT_EQ(disk, expected);
    // A hexagon at radius 2 gives 1 + 6 + 12 = 19 cells.
    EXPECT_EQ(h3::grid_disk(0x871fb4671ffffffULL, 2).size(), 19u);
    // Resolution 0 has 122 cells, and a radius of 30 reaches past all of them.
    EXPECT_EQ(h3::grid_disk(0x8009fffffffffffULL, 30).size(), 122u);  // the whole sphere at res 0
}

// The expected disk is kept ascending so that it compares equal to a sorted grid_disk result.
struct PentagonDisk {
    h3::Cell pentagon;
    std::vector<h3::Cell> disk;  // ascending
};

#include "h3_pentagon_disks.inc"

TEST(H3Grid, DisksAroundEveryPentagonMatchTheReference) {
    for (const auto& [pentagon, expected] : kPentagonDisks) {
        std::vector<h3::Cell> disk = h3::grid_disk(pentagon, 2);
        // A pentagon at radius 2 gives 1 + 5 + 10 = 16 cells, against 19 for a hexagon.
        EXPECT_EQ(disk.size(), 16u);
        EXPECT_EQ(h3::cell_neighbors(pentagon).count, 5);
        std::sort(disk.begin(), disk.end());
        EXPECT_EQ(disk, expected) << std::hex << pentagon;
    }
}

TEST(H3Polygons, SquareWithHoleAndAntimeridian) {
    // Vertices are written as (lng, lat) in degrees and stored as LatLng in radians, so the pairs
    // are swapped here.
    auto ring = [](std::initializer_list<std::pair<double, double>> lnglat) {
        std::vector<h3::LatLng> r;
        for (auto [lng, lat] : lnglat) r.push_back({lat * kDeg, lng * kDeg});
        return r;
    };
    // A Polygon holds an outer ring followed by a list of holes; here a 10-degree square with a
    // 4-degree hole.
    const h3::Polygon square{ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), {ring({{3, 3}, {7, 3}, {7, 7}, {3, 7}})}};
    // std::span(&square, 1) views the single polygon as a span of one, and the result comes back
    // sorted.
    const auto cells = h3::polygons_to_cells(std::span(&square, 1), 5);
    EXPECT_EQ(cells.size(), 4878u);
    EXPECT_TRUE(std::is_sorted(cells.begin(), cells.end()));
    for (h3::Cell c : cells) {
        const h3::LatLng p = h3::cell_to_latlng(c);
        // No chosen cell may have its centre strictly inside the hole.
        EXPECT_FALSE(p.lat > 3 * kDeg && p.lat < 7 * kDeg && p.lng > 3 * kDeg && p.lng < 7 * kDeg);
    }
    // This ring spans 170 to -170 degrees of longitude; the expected count belongs to the
    // 20-degree strip across the antimeridian.
    const h3::Polygon across{ring({{170, -10}, {-170, -10}, {-170, 10}, {170, 10}}), {}};
    EXPECT_EQ(h3::polygons_to_cells(std::span(&across, 1), 4).size(), 3497u);
}

}  // namespace


// union_find_root follows parents to the root and then points every node it visited at that root:
// from 3 the walk is 3, 2, 1, 0, so 1, 2 and 3 end up at 0. Node 4 is its own root and stays as it
// is, and index 5 lies past the vector and throws Panic.
TEST(H3Cluster, UnionFindCompressesThePath) {
    std::vector<std::uint64_t> parents = {0, 0, 1, 2, 4};
    EXPECT_EQ(korvane::preprocessing::union_find_root(parents, 3), 0u);
    EXPECT_EQ(parents, (std::vector<std::uint64_t>{0, 0, 0, 0, 4}));
    EXPECT_THROW(korvane::preprocessing::union_find_root(parents, 5), korvane::Panic);
}

// a and b are adjacent and appear twice each, while far appears three times.
TEST(H3Cluster, NeighbouringDenseCellsJoin) {
    const h3::Cell a = 0x871fb4671ffffffULL;
    const h3::Cell b = h3::cell_neighbors(a).cells[0];
    const h3::Cell far = 0x8928308280fffffULL;
    const std::vector<h3::Cell> cells = {a, b, far, b, a, far, far};
    // With threshold 2 every cell qualifies, so adjacent a and b share label 0 and far gets label
    // 1.
    EXPECT_EQ(korvane::preprocessing::user_h3_cluster_labels(cells, 2),
              (std::vector<std::int32_t>{0, 0, 1, 0, 0, 1, 1}));
    // With threshold 3 only far's three rows qualify, so it takes label 0 and the rows of a and b
    // get -1.
    EXPECT_EQ(korvane::preprocessing::user_h3_cluster_labels(cells, 3),
              (std::vector<std::int32_t>{-1, -1, 0, -1, -1, 0, 0}));
}

TEST(H3Grid, NeighboursAreMutual) {
    // Around pentagons, across face edges and in open country.
    std::vector<h3::Cell> cells = {0x871fb4671ffffffULL, 0x81017ffffffffffULL, 0x854c0003fffffffULL};
    // Every cell of every reference disk is added, which brings in many cells around pentagons.
    for (const auto& disk : kPentagonDisks) cells.insert(cells.end(), disk.disk.begin(), disk.disk.end());
    for (const h3::Cell c : cells) {
        const h3::CellNeighbors n = h3::cell_neighbors(c);
        // A pentagon has 5 neighbours and any other cell has 6.
        EXPECT_EQ(n.count, h3::is_pentagon(c) ? 5 : 6);
        for (int i = 0; i < n.count; ++i) {
            const h3::CellNeighbors back = h3::cell_neighbors(n.cells[i]);
            // Only the first count entries of the cells array are valid, so the search stops
            // there.
            EXPECT_NE(std::find(back.cells.begin(), back.cells.begin() + back.count, c), back.cells.begin() + back.count)
                << std::hex << c << " " << n.cells[i];
        }
    }
}
