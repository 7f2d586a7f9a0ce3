// The indexed measures gather their usable rows into presorted order; the
// gather must equal a plain walk over the positions for any blocking, staging
// and thread count, and the indexed measures must equal the presorted ones on
// the rows the walk keeps.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "measures/individual/jump_lengths.hpp"
#include "measures/individual/maximum_distance.hpp"
#include "measures/individual/radius_of_gyration.hpp"
#include "measures/individual/row_blocks.hpp"
#include "measures/individual/row_readers.hpp"
#include "measures/individual/total_distance.hpp"
#include "measures/individual/usable_groups.hpp"
#include "measures/individual/usable_pairs.hpp"
#include "measures/individual/waiting_times.hpp"
#include "utils/errors.hpp"
#include "utils/haversine.hpp"
#include "utils/memory_budget.hpp"
#include "utils/time_units.hpp"

namespace korvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kNever = ~std::size_t{0};

struct Fixture {
    std::vector<double> lat, lng;
    std::vector<std::uint8_t> mask;
    std::vector<std::uint64_t> indices, ends;
};

// Group sizes as given (empty groups included) over `rows` rows; positions
// drawn at random (rows repeat) or, when `nearby`, walking the rows in order
// so that the reads stay on a page; a few positions after the last end. When
// `dirty`, some rows are NaN, infinite or masked out.
Fixture make_fixture(const std::vector<std::uint64_t>& sizes, std::uint64_t rows, bool nearby, bool dirty,
                     std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    Fixture f;
    for (std::uint64_t i = 0; i < rows; ++i) {
        f.lat.push_back(45.0 + unit(rng));
        f.lng.push_back(9.0 + unit(rng));
        f.mask.push_back(!dirty || rng() % 11 != 0);
        if (dirty && rng() % 23 == 0) f.lat.back() = kNaN;
        if (dirty && rng() % 29 == 0) f.lng.back() = rng() % 2 ? kInf : -kInf;
    }
    std::uint64_t listed = 0;
    for (const auto s : sizes) f.ends.push_back(listed += s);
    for (std::uint64_t p = 0; p < listed + 5; ++p) f.indices.push_back(nearby ? (p * 3 + rng() % 5) % rows : rng() % rows);
    return f;
}

struct Walk {
    std::vector<double> lat, lng;
    std::vector<std::uint64_t> ends;
};

// The rows kept by a walk over each group's positions in order.
Walk walk(const Fixture& f, bool use_mask) {
    Walk w;
    std::uint64_t p = 0;
    for (const std::uint64_t end : f.ends) {
        for (; p < end; ++p) {
            const std::uint64_t row = f.indices[p];
            if (use_mask && !f.mask[row]) continue;
            if (!std::isfinite(f.lat[row]) || !std::isfinite(f.lng[row])) continue;
            w.lat.push_back(f.lat[row]);
            w.lng.push_back(f.lng[row]);
        }
        w.ends.push_back(w.lat.size());
    }
    return w;
}

std::vector<std::uint64_t> bits(std::span<const double> v) {
    std::vector<std::uint64_t> out;
    for (const double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
    return out;
}

// Milliseconds from values (a missing time, the smallest int64, where a value
// is not finite), and their seconds.
std::vector<std::int64_t> millis_of(const std::vector<double>& values) {
    std::vector<std::int64_t> out;
    for (const double v : values) {
        out.push_back(std::isfinite(v) ? std::llround(v * 1.0e6) : std::numeric_limits<std::int64_t>::min());
    }
    return out;
}

std::vector<double> seconds_of(const std::vector<std::int64_t>& millis) {
    std::vector<double> out;
    for (const std::int64_t ms : millis) out.push_back(seconds_from_ms(ms));
    return out;
}

// Blockings: one block and nothing staged; small blocks, staged or not; large
// blocks, staged; small and large groups side by side.
const std::vector<RowBlocking> kBlockings = {
    {kNever, 1, kNever}, {2, 1, 2}, {2, 7, kNever}, {2, 7, 2}, {3, 1000, 3}, {1000, 7, 2}};

struct Shape {
    std::vector<std::uint64_t> sizes;
    std::uint64_t rows;
    bool nearby;
};

const std::vector<Shape> kShapes = {
    {{5000}, 3000, false},                  // one large group, rows read several times
    {{0, 3, 0, 2000, 1, 0, 900, 7}, 4000, false},  // empty and tiny groups among large ones
    {std::vector<std::uint64_t>(400, 5), 2500, true},  // many small groups, reads in order
    {{}, 10, false},                         // no group
    {{0, 0}, 10, false},                     // only empty groups
};

TEST(UsableGroups, EqualAWalkOverThePositions) {
    const RowBlocking saved = row_blocking();
    for (std::size_t s = 0; s < kShapes.size(); ++s) {
        for (const bool dirty : {false, true}) {
            const Fixture f = make_fixture(kShapes[s].sizes, kShapes[s].rows, kShapes[s].nearby, dirty, s + 1);
            for (const bool use_mask : {false, true}) {
                const Walk expected = walk(f, use_mask);
                const RowMask mask = use_mask ? RowMask(f.mask) : std::nullopt;
                for (const RowBlocking& blocking : kBlockings) {
                    for (const int threads : {1, 3, 8}) {
                        set_row_blocking(blocking);
                        const auto used = tbb::task_arena(threads).execute(
                            [&] { return gather_usable_groups<2>({f.lat, f.lng}, mask, f.indices, f.ends); });
                        const std::string where = "shape " + std::to_string(s) + (dirty ? " dirty" : " clean") +
                                                  (use_mask ? " masked" : "") + ", blocks of " +
                                                  std::to_string(blocking.block_rows) + ", staged from " +
                                                  std::to_string(blocking.staged_column_rows) + ", threads " +
                                                  std::to_string(threads);
                        EXPECT_EQ(bits(used.column(0)), bits(expected.lat)) << where;
                        EXPECT_EQ(bits(used.column(1)), bits(expected.lng)) << where;
                        EXPECT_EQ(std::vector<std::uint64_t>(used.ends().begin(), used.ends().end()), expected.ends)
                            << where;
                        // Group by group: every group visited once with its rows.
                        std::vector<std::vector<std::uint64_t>> visited(f.ends.size());
                        auto keep = [&](std::size_t g, const std::array<std::span<const double>, 2>& rows) {
                            ASSERT_TRUE(visited[g].empty());
                            ASSERT_EQ(rows[0].size(), rows[1].size());
                            for (std::size_t i = 0; i < rows[0].size(); ++i) {
                                visited[g].push_back(std::bit_cast<std::uint64_t>(rows[0][i]));
                                visited[g].push_back(std::bit_cast<std::uint64_t>(rows[1][i]));
                            }
                            visited[g].push_back(rows[0].size());
                        };
                        tbb::task_arena(threads).execute(
                            [&] { for_each_usable_group<2>({f.lat, f.lng}, mask, f.indices, f.ends, keep); });
                        for (std::size_t g = 0; g < f.ends.size(); ++g) {
                            std::vector<std::uint64_t> rows;
                            for (std::uint64_t i = g == 0 ? 0 : expected.ends[g - 1]; i < expected.ends[g]; ++i) {
                                rows.push_back(std::bit_cast<std::uint64_t>(expected.lat[i]));
                                rows.push_back(std::bit_cast<std::uint64_t>(expected.lng[i]));
                            }
                            rows.push_back(rows.size() / 2);
                            EXPECT_EQ(visited[g], rows) << where << ", group " << g;
                        }
                    }
                }
            }
        }
    }
    set_row_blocking(saved);
}

TEST(UsableGroups, IndexedMeasuresEqualPresortedOnTheKeptRows) {
    const RowBlocking saved = row_blocking();
    for (std::size_t s = 0; s < 3; ++s) {
        for (const bool dirty : {false, true}) {
            const Fixture f = make_fixture(kShapes[s].sizes, kShapes[s].rows, kShapes[s].nearby, dirty, s + 7);
            for (const bool use_mask : {false, true}) {
                const RowMask mask = use_mask ? RowMask(f.mask) : std::nullopt;
                const Walk kept = walk(f, use_mask);
                // Waiting times read epoch milliseconds made from the
                // latitudes, a missing time where the latitude is not finite.
                const std::vector<std::int64_t> millis = millis_of(f.lat);
                Fixture times = f;
                times.lat = seconds_of(millis);
                times.lng.assign(f.lng.size(), 0.0);
                const Walk kept_times = walk(times, use_mask);
                for (const RowBlocking& blocking : kBlockings) {
                    set_row_blocking(blocking);
                    const std::string where = "shape " + std::to_string(s) + (dirty ? " dirty" : " clean") +
                                              (use_mask ? " masked" : "") + ", blocks of " +
                                              std::to_string(blocking.block_rows);
                    EXPECT_EQ(bits(compute_radius_of_gyration_indexed(f.lat, f.lng, f.indices, f.ends, mask).values),
                              bits(compute_radius_of_gyration_presorted(kept.lat, kept.lng, kept.ends).values))
                        << where;
                    const PerUserValues jumps = compute_jump_lengths_indexed(f.lat, f.lng, f.indices, f.ends, mask);
                    const PerUserValues jumps_kept = compute_jump_lengths_presorted(kept.lat, kept.lng, kept.ends);
                    EXPECT_EQ(bits(jumps.values), bits(jumps_kept.values)) << where;
                    EXPECT_EQ(jumps.starts, jumps_kept.starts) << where;
                    EXPECT_EQ(jumps.ends, jumps_kept.ends) << where;
                    EXPECT_EQ(bits(total_distance_indexed(f.lat, f.lng, f.indices, f.ends, mask)),
                              bits(compute_total_distance_presorted(kept.lat, kept.lng, kept.ends)))
                        << where;
                    EXPECT_EQ(bits(maximum_distance_indexed(f.lat, f.lng, f.indices, f.ends, mask)),
                              bits(compute_maximum_distance_presorted(kept.lat, kept.lng, kept.ends)))
                        << where;
                    const PerUserValues waits = waiting_times_indexed(millis, f.indices, f.ends, mask);
                    const PerUserValues waits_kept = waiting_times_presorted(kept_times.lat, kept_times.ends);
                    EXPECT_EQ(bits(waits.values), bits(waits_kept.values)) << where;
                    EXPECT_EQ(waits.ends, waits_kept.ends) << where;
                }
            }
        }
    }
    set_row_blocking(saved);
}


// The values between consecutive rows taken while gathering: for every reader,
// blocking and thread count, the values of the presorted kernel over the walk's
// rows when no listed row is dropped, nothing when one is (also a single one
// in the last block, or in the row a block reads before its first).
TEST(UsableGroups, PairValuesWhileGatheringEqualTheKeptRows) {
    const RowBlocking saved = row_blocking();
    auto jumps = [](const std::array<std::span<const double>, 2>& c, std::size_t begin, std::size_t end,
                    std::span<double> out) { fill_consecutive_distances_km(c[0], c[1], begin, end, out); };
    auto gaps = [](const std::array<std::span<const double>, 1>& c, std::size_t begin, std::size_t end,
                   std::span<double> out) {
        ASSERT_EQ(out.size(), end - begin - 1);
        for (std::size_t j = 0; j + 1 < end - begin; ++j) out[j] = c[0][begin + j + 1] - c[0][begin + j];
    };
    for (std::size_t s = 0; s < kShapes.size(); ++s) {
        const Fixture clean = make_fixture(kShapes[s].sizes, kShapes[s].rows, kShapes[s].nearby, false, s + 11);
        const std::uint64_t listed = clean.ends.empty() ? 0 : clean.ends.back();
        // Rows to drop, one at a time: none, the last listed row, the row
        // before position 7 (read twice under blocks of 7), and every row
        // through the mask or the dirty fixture.
        std::vector<std::pair<std::string, Fixture>> cases = {{"clean", clean}};
        if (listed > 0) {
            Fixture last = clean;
            last.lat[last.indices[listed - 1]] = kNaN;
            cases.emplace_back("last row NaN", last);
        }
        if (listed > 7) {
            Fixture seventh = clean;
            seventh.mask[seventh.indices[6]] = 0;
            cases.emplace_back("row 6 masked", seventh);
        }
        cases.emplace_back("dirty", make_fixture(kShapes[s].sizes, kShapes[s].rows, kShapes[s].nearby, true, s + 11));
        for (const auto& [name, f] : cases) {
            const std::span<const std::uint64_t> positions(f.indices.data(), listed);
            const std::vector<std::int64_t> millis = millis_of(f.lat);
            Fixture times = f;
            times.lat = seconds_of(millis);
            times.lng.assign(f.lng.size(), 0.0);
            for (const bool use_mask : {false, true}) {
                const RowMask mask = use_mask ? RowMask(f.mask) : std::nullopt;
                const Walk kept = walk(f, use_mask);
                const Walk kept_times = walk(times, use_mask);
                const bool any_dropped = kept.lat.size() != listed;
                ASSERT_EQ(any_dropped, kept_times.lat.size() != listed);
                const PerUserValues want_jumps = compute_jump_lengths_presorted(kept.lat, kept.lng, kept.ends);
                const PerUserValues want_gaps = waiting_times_presorted(kept_times.lat, kept_times.ends);
                for (const RowBlocking& blocking : kBlockings) {
                    for (const int threads : {1, 3, 8}) {
                        set_row_blocking(blocking);
                        const std::string where = "shape " + std::to_string(s) + " " + name +
                                                  (use_mask ? " masked" : "") + ", blocks of " +
                                                  std::to_string(blocking.block_rows) + ", threads " +
                                                  std::to_string(threads);
                        const auto got_jumps = tbb::task_arena(threads).execute([&] {
                            MemoryBudget budget;
                            return with_row_reader<2>({f.lat, f.lng}, positions, budget, [&](const auto& rows) {
                                return consecutive_pair_values_if_every_row_used<2>(rows, mask, positions, f.ends,
                                                                                    jumps);
                            });
                        });
                        const auto got_gaps = tbb::task_arena(threads).execute([&] {
                            return consecutive_pair_values_if_every_row_used<1>(MillisecondRows{millis}, mask,
                                                                                positions, f.ends, gaps);
                        });
                        ASSERT_EQ(got_jumps.has_value(), !any_dropped) << where;
                        ASSERT_EQ(got_gaps.has_value(), !any_dropped) << where;
                        if (any_dropped) continue;
                        EXPECT_EQ(bits(got_jumps->values), bits(want_jumps.values)) << where;
                        EXPECT_EQ(got_jumps->starts, want_jumps.starts) << where;
                        EXPECT_EQ(got_jumps->ends, want_jumps.ends) << where;
                        EXPECT_EQ(bits(got_gaps->values), bits(want_gaps.values)) << where;
                        EXPECT_EQ(got_gaps->ends, want_gaps.ends) << where;
                    }
                }
                // The measures themselves, whichever path they take, at 1 and 8 threads.
                for (const int threads : {1, 8}) {
                    set_row_blocking(kBlockings[3]);
                    const auto [jumps_got, gaps_got] = tbb::task_arena(threads).execute([&] {
                        return std::pair(compute_jump_lengths_indexed(f.lat, f.lng, f.indices, f.ends, mask),
                                         waiting_times_indexed(millis, f.indices, f.ends, mask));
                    });
                    EXPECT_EQ(bits(jumps_got.values), bits(want_jumps.values)) << name << " threads " << threads;
                    EXPECT_EQ(jumps_got.ends, want_jumps.ends) << name;
                    EXPECT_EQ(bits(gaps_got.values), bits(want_gaps.values)) << name << " threads " << threads;
                    EXPECT_EQ(gaps_got.ends, want_gaps.ends) << name;
                }
            }
        }
    }
    set_row_blocking(saved);
}

// Positions are checked while the gaps and jumps are taken: a row outside the
// columns, listed in the middle, last, or after the last end, is reported as
// the validation reports it, with nothing read there, for any blocking, also
// when rows are dropped (clean and dirty fixtures).
TEST(UsableGroups, PositionsOutsideTheRowsAreReportedBeforeAnyReadThere) {
    const RowBlocking saved = row_blocking();
    for (const bool dirty : {false, true}) {
        const Fixture f = make_fixture({0, 3000, 1, 900}, 2000, false, dirty, 3);
        const std::vector<std::int64_t> millis = millis_of(f.lat);
        const std::uint64_t listed = f.ends.back();
        for (const RowBlocking& blocking : {kBlockings[0], kBlockings[2], kBlockings[3]}) {
            set_row_blocking(blocking);
            for (const std::uint64_t at : {std::uint64_t{1500}, listed - 1, listed + 2}) {
                for (const std::uint64_t bad : {std::uint64_t{2000}, ~std::uint64_t{0}}) {
                    std::vector<std::uint64_t> indices = f.indices;
                    indices[at] = bad;
                    const std::string where =
                        "at " + std::to_string(at) + ", blocks of " + std::to_string(blocking.block_rows);
                    for (const bool use_mask : {false, true}) {
                        const RowMask mask = use_mask ? RowMask(f.mask) : std::nullopt;
                        EXPECT_THROW(
                            {
                                try {
                                    waiting_times_indexed(millis, indices, f.ends, mask);
                                } catch (const InvalidInput& e) {
                                    EXPECT_STREQ(e.what(), "index must be within coordinate array bounds") << where;
                                    throw;
                                }
                            },
                            InvalidInput)
                            << where;
                        EXPECT_THROW(compute_jump_lengths_indexed(f.lat, f.lng, indices, f.ends, mask), InvalidInput)
                            << where;
                    }
                }
            }
        }
    }
    set_row_blocking(saved);
}

}  // namespace
}  // namespace korvane
