#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "in_arena.hpp"
#include "measures/fitting/visitation_cells.hpp"

namespace korvane {
namespace {

struct Staypoints {
    std::vector<std::uint32_t> users;
    std::vector<std::uint64_t> cells;
    std::vector<std::int64_t> ts;
    std::vector<double> lats, lngs;
    VisitationCellColumns columns() const { return {users, cells, ts, lats, lngs}; }
};

// Users 0..49 in random order, user 0 with most of the rows; some rows unusable.
Staypoints random_staypoints(std::size_t n) {
    std::mt19937_64 rng(3);
    Staypoints s;
    for (std::size_t i = 0; i < n; ++i) {
        s.users.push_back(rng() % 3 == 0 ? static_cast<std::uint32_t>(rng() % 50) : 0u);
        s.cells.push_back(rng() % 40);
        s.ts.push_back(static_cast<std::int64_t>(rng() % (200 * 86'400'000ull)) - 100 * 86'400'000ll);
        s.lats.push_back(rng() % 17 == 0 ? std::nan("") : static_cast<double>(rng() % 1000));
        s.lngs.push_back(static_cast<double>(rng() % 1000));
    }
    return s;
}

// Dense user codes take the counting sort, sparse ones the single sort: with
// codes renumbered in the same order, both give the same cells, and neither
// depends on the thread count (the heavy user's rows are sorted in parallel).
TEST(VisitationCells, SameCellsForDenseAndSparseCodesAndAnyThreadCount) {
    const Staypoints dense = random_staypoints(150'000);
    const Staypoints sparse = [&] {
        Staypoints s = dense;
        for (auto& u : s.users) u = u * 80'000'000u + 7u;
        return s;
    }();
    const VisitationCells expected = in_arena(1, [&] { return aggregate_visitation_cells(dense.columns()); });
    ASSERT_GT(expected.user_codes.size(), 1000u);
    for (const int threads : {1, 8}) {
        for (const Staypoints* s : {&dense, &sparse}) {
            const VisitationCells got = in_arena(threads, [&] { return aggregate_visitation_cells(s->columns()); });
            std::vector<std::uint32_t> users = got.user_codes;
            if (s == &sparse) {
                for (auto& u : users) u = (u - 7u) / 80'000'000u;
            }
            EXPECT_EQ(users, expected.user_codes) << threads;
            EXPECT_EQ(got.h3_cells, expected.h3_cells) << threads;
            EXPECT_EQ(got.n_staypoints, expected.n_staypoints) << threads;
            EXPECT_EQ(got.f, expected.f) << threads;
            EXPECT_EQ(got.loc_lat, expected.loc_lat) << threads;
            EXPECT_EQ(got.loc_lng, expected.loc_lng) << threads;
        }
    }
}

}  // namespace
}  // namespace korvane
