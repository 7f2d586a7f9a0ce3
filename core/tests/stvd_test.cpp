#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "failure_of.hpp"
#include "measures/evaluation/stvd_candidate_graph.hpp"
#include "measures/evaluation/stvd_sparse_sinkhorn.hpp"

namespace korvane::measures {
namespace {

// A target distribution and the candidates of one source point in it.
struct CandidateSearch {
    std::vector<double> lat, lng, time;
    std::vector<StvdCandidate> of(double source_lat, double source_lng) const {
        const std::vector<double> slat{source_lat}, slng{source_lng}, stime{0.0};
        const StvdCandidateConfig config;
        const StvdPoints source = stvd_points({slat, slng, stime, {}}, 1440.0);
        const StvdPoints target = stvd_points({lat, lng, time, {}}, 1440.0);
        const CellPointIndex index = index_points_by_cell(lat, lng, config.resolution);
        const auto ring = ring_search_targets(h3::degrees_to_cell(source_lat, source_lng, 8), index, config);
        return build_candidate_edges(source, 0, ring, target, index, occupied_cell_centres(index), 0.0, config);
    }
    void add(double la, double ln) {
        lat.push_back(la);
        lng.push_back(ln);
        time.push_back(0.0);
    }
};

std::vector<std::uint32_t> targets_of(const std::vector<StvdCandidate>& found) {
    std::vector<std::uint32_t> out;
    for (const auto& c : found) out.push_back(c.target);
    return out;
}

// 100 targets around the source within its own cell: the 64 cheapest stay,
// in target order, and every dropped one costs at least as much as any kept.
TEST(StvdCandidates, CutKeepsTheCheapest) {
    CandidateSearch search;
    for (int k = 0; k < 100; ++k) search.add(48.0 + 1e-5 * ((k * 37) % 100), 2.0 + 1e-5 * ((k * 11) % 7));
    const auto found = search.of(48.0, 2.0);
    ASSERT_EQ(found.size(), 64u);
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [](auto& x, auto& y) { return x.target < y.target; }));
    float kept_max = 0.0f;
    for (const auto& c : found) kept_max = std::max(kept_max, c.cost);
    const auto kept = targets_of(found);
    const std::vector<double> slat{48.0}, slng{2.0}, stime{0.0};
    const StvdPoints source = stvd_points({slat, slng, stime, {}}, 1440.0);
    const StvdPoints target = stvd_points({search.lat, search.lng, search.time, {}}, 1440.0);
    for (std::uint32_t p = 0; p < 100; ++p) {
        if (std::find(kept.begin(), kept.end(), p) == kept.end()) EXPECT_GE(stvd_cost(source, 0, target, p, 0.0), kept_max);
    }
}

// Three targets within the largest disk and one 1,000 km away: the three are
// found by the ring search, and the fallback is not used.
TEST(StvdCandidates, FewTargetsWithinTheLargestDisk) {
    CandidateSearch search;
    search.add(57.0, 2.0);
    search.add(48.1, 2.0);
    search.add(48.0, 2.15);
    search.add(47.9, 2.1);
    EXPECT_EQ(targets_of(search.of(48.0, 2.0)), (std::vector<std::uint32_t>{1, 2, 3}));
    // With nothing within the disks the nearest occupied cell is taken.
    EXPECT_EQ(targets_of(search.of(60.0, 2.0)), (std::vector<std::uint32_t>{0}));
}

TEST(StvdCandidateGraph, SizeLimits) {
    EXPECT_EQ(failure_of([] { check_stvd_point_count(0xFFFFFFFFull); }), std::nullopt);
    EXPECT_EQ(failure_of([] { check_stvd_point_count(0x100000000ull); }),
              "each distribution must have fewer than 4294967296 points");
    EXPECT_EQ(failure_of([] { check_stvd_edge_count(0xFFFFFFFFull); }), std::nullopt);
    EXPECT_EQ(failure_of([] { check_stvd_edge_count(0x100000000ull); }),
              "the candidate graph must have at most 4294967295 edges");
}

// A coordinate rewritten after the checks (the caller's memory) leaves its
// point without a cell: refused as the checks would, not a broken invariant.
TEST(StvdCandidateGraph, PointWithoutACellIsInvalidInput) {
    const std::vector<double> lat{48.0, NAN}, lng{2.0, 2.0}, time{0.0, 0.0}, weight{1.0, 1.0};
    const std::vector<double> other_lat{48.0}, other_lng{2.1}, other_time{0.0}, other_weight{1.0};
    const StvdDistribution a{lat, lng, time, weight}, b{other_lat, other_lng, other_time, other_weight};
    for (const bool a_first : {true, false}) {
        EXPECT_EQ(failure_of([&] { build_stvd_candidate_graph(a_first ? a : b, a_first ? b : a, 10.0, 1440.0, {}); }),
                  "coordinates and times must be finite");
    }
}

// Ordinary inputs (costs in metres, reg 0.01) put f / reg far beyond the float
// range; the error must still be finite and small once the marginals are met.
TEST(StvdSinkhorn, MarginalErrorOfMetreCosts) {
    const std::vector<std::uint32_t> offsets{0, 1};
    const std::vector<StvdGraphEntry> entries{{0, 1000.0f}};
    const SinkhornSide side{offsets, entries};
    const std::vector<float> log_mass{0.0f}, mass{1.0f};
    const float reg = 0.01f;
    std::vector<float> f(1), g{0.0f};
    sinkhorn_update_potentials(side, g, log_mass, reg, f);
    EXPECT_FLOAT_EQ(f[0], 1000.0f);
    const float err = sinkhorn_marginal_error(side, g, f, mass, reg);
    EXPECT_TRUE(std::isfinite(err));
    EXPECT_LT(err, 1e-3f);
    // A NaN potential is not lost to the maximum.
    const std::vector<float> nan_f{std::nanf("")};
    EXPECT_TRUE(std::isnan(sinkhorn_marginal_error(side, g, nan_f, mass, reg)));
}

}  // namespace
}  // namespace korvane::measures
