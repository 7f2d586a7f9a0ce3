#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "measures/fitting/visitation_cells.hpp"

namespace korvane {
namespace {

// Rows of one (user, cell) pair on the given days, at latitude = first day.
VisitationCellMap fold_days(const std::vector<std::int64_t>& days, double lat) {
    std::vector<std::uint32_t> users(days.size(), 1);
    std::vector<std::uint64_t> cells(days.size(), 9);
    std::vector<std::int64_t> ts;
    for (const auto d : days) ts.push_back(d * 86'400'000);
    std::vector<double> lats(days.size(), lat), lngs(days.size(), 0.0);
    VisitationCellMap map;
    fold_visitation_cells({users, cells, ts, lats, lngs}, 0, days.size(), map);
    return map;
}

// The merge walks the smaller map into the larger one: both ways round, the
// earlier range's coordinates stay and counts and day sets add up, also when
// day sets have left their inline storage.
TEST(MergeVisitationCells, EarlierCoordinatesWinEitherWayRound) {
    const std::vector<std::int64_t> few{1, 2}, many{2, 3, 4, 5, 6, 7, 8, 1};
    for (const bool earlier_larger : {true, false}) {
        VisitationCellMap earlier = fold_days(earlier_larger ? many : few, 10.0);
        VisitationCellMap later = fold_days(earlier_larger ? few : many, 20.0);
        later.try_emplace({2, 9}).first->second.staypoints = 1;  // a key only the later range has
        // Map sizes decide which map is walked.
        VisitationCellMap& larger = earlier_larger ? earlier : later;
        for (std::uint32_t user = 3; user < 6; ++user) larger.try_emplace({user, 9}).first->second.staypoints = 1;
        const VisitationCellMap merged = merge_visitation_cells(std::move(earlier), std::move(later));
        const VisitationCell& cell = merged.at({1, 9});
        EXPECT_EQ(cell.lat, 10.0) << earlier_larger;
        EXPECT_EQ(cell.staypoints, 10u);
        EXPECT_EQ(cell.days.size(), 8u);
        EXPECT_TRUE(merged.contains({2, 9}));
    }
}

}  // namespace
}  // namespace korvane
