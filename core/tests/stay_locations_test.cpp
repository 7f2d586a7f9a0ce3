/*
 * Tests stay-location detection on tracks laid along the meridian, with distances given in km and
 * converted to degrees of latitude. detect wraps detect_stay_locations with a fresh output vector.
 * Other tests call it directly to check that results are appended after existing entries and that
 * a reused StayScratch gives the same stays as fresh ones. Further tests cover deduplication of
 * consecutive points, the Panic on columns of unequal length, and flattening per-group results
 * with their group positions.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "preprocessing/stay_locations.hpp"
#include "utils/errors.hpp"

namespace korvane::preprocessing {
namespace {

// Km per degree of latitude on a sphere of radius 6371.0088 km, about 111.195 km.
constexpr double kKmPerDegree = 6371.0088 * 3.14159265358979323846 / 180.0;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Parallel columns of latitude, longitude and time for one track.
struct Track {
    std::vector<double> lat, lng, t;
};

// Points on the meridian, `km` north of the equator.
Track track(std::initializer_list<std::pair<double, double>> km_and_time) {
    Track tr;
    for (const auto& [km, time] : km_and_time) {
        // Longitude stays 0, so distance between points is purely the latitude difference.
        tr.lat.push_back(km / kKmPerDegree);
        tr.lng.push_back(0.0);
        tr.t.push_back(time);
    }
    return tr;
}

std::vector<StayLocation> detect(const Track& tr, const StayParameters& p, StayScratch& scratch) {
    std::vector<StayLocation> out;
    detect_stay_locations(tr.lat, tr.lng, tr.t, p, scratch, out);
    return out;
}

TEST(StayLocations, TrimExample) {
    // Each offset is a speed in km/h times elapsed hours: 1 km/h at 600 s and 0.5 km/h at 1200 s
    // both put a point 1/6 km north.
    const Track tr = track({{0, 0}, {1.0 * 600 / 3600, 600}, {0.5 * 1200 / 3600, 1200}, {5, 1800},
                            {20.0 * 2400 / 3600, 2400}});
    StayScratch scratch;
    // With 5.0 as the fifth parameter, the stay ends at 1200 instead of 2400.
    EXPECT_EQ(detect(tr, {10.0, 20.0, 1000.0, 5.0, false}, scratch),
              (std::vector<StayLocation>{{0.0, 0.0, 0.0, 1200.0}}));
    // Without the speed rule the stay keeps the four points inside the radius.
    const auto untrimmed = detect(tr, {10.0, 20.0, 1000.0, kInf, false}, scratch);
    ASSERT_EQ(untrimmed.size(), 1u);
    EXPECT_EQ(untrimmed[0].end, 2400.0);
    // Points 1 and 2 share a latitude, so the mean equals either one.
    EXPECT_EQ(untrimmed[0].latitude, (tr.lat[1] + tr.lat[2]) * 0.5);
}

TEST(StayLocations, AppendsAndReusesScratch) {
    const Track a = track({{0, 0}, {0.1, 600}, {5, 1200}, {5.1, 1800}, {20, 2400}});
    const Track b = track({{0, 0}, {0.2, 1300}});
    // Track a holds two stays, near 0 km and near 5 km; track b holds one spanning 1300 s.
    const StayParameters p{1.0, 20.0, 1000.0, kInf, true};
    StayScratch fresh_a, fresh_b, reused;
    const auto expect_a = detect(a, p, fresh_a), expect_b = detect(b, p, fresh_b);
    ASSERT_EQ(expect_a.size(), 2u);
    ASSERT_EQ(expect_b.size(), 1u);
    // The existing entry must survive, with both tracks' stays appended after it in call order.
    std::vector<StayLocation> out{{1, 2, 3, 4}};
    detect_stay_locations(a.lat, a.lng, a.t, p, reused, out);
    detect_stay_locations(b.lat, b.lng, b.t, p, reused, out);
    std::vector<StayLocation> expected{{1, 2, 3, 4}};
    expected.insert(expected.end(), expect_a.begin(), expect_a.end());
    expected.insert(expected.end(), expect_b.begin(), expect_b.end());
    EXPECT_EQ(out, expected);
}

TEST(StayLocations, DedupComparesWithThePreviousInputPoint) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> lat, lng, t;
    // Lat, lng and t are outputs.
    dedup_consecutive_points(std::vector<double>{1, 1, 1, nan, nan, -0.0}, std::vector<double>{2, 2, 2, 2, 2, 2},
                             std::vector<double>{3, 3, 4, 5, 5, 5}, lat, lng, t);
    // The repeated fix goes; a later time stays; NaN equals nothing; -0.0 == nan is false too.
    EXPECT_EQ(t, (std::vector<double>{3, 4, 5, 5, 5}));
    // The second call leaves one point, not six, so the outputs are replaced rather than appended.
    dedup_consecutive_points(std::vector<double>{0.0, -0.0}, std::vector<double>{1, 1}, std::vector<double>{2, 2}, lat,
                             lng, t);
    EXPECT_EQ(t.size(), 1u);  // -0.0 equals +0.0
}

TEST(StayLocations, UnequalColumnsAreABrokenInvariant) {
    StayScratch scratch;
    std::vector<StayLocation> out;
    // Columns of unequal length raise Panic, not an input error.
    EXPECT_THROW(detect_stay_locations(std::vector<double>{0, 1}, std::vector<double>{0}, std::vector<double>{0, 1},
                                       {1, 1, 1, kInf, false}, scratch, out),
                 Panic);
}

TEST(StayLocations, FlattenKeepsGroupPositions) {
    const std::vector<std::vector<StayLocation>> per_group{{}, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {}, {{9, 10, 11, 12}}};
    const StayLocationBatch batch = flatten_stay_locations(per_group);
    // Empty groups 0 and 2 add nothing; each stay records its group's position.
    EXPECT_EQ(batch.group_index, (std::vector<std::uint64_t>{1, 1, 3}));
    EXPECT_EQ(batch.latitudes, (std::vector<double>{1, 5, 9}));
    EXPECT_EQ(batch.ends, (std::vector<double>{4, 8, 12}));
}

}  // namespace
}  // namespace korvane::preprocessing
