// The kernels of the individual measures read a validated grouping again in
// place (Arrow arrays are not copied), so its owner may have rewritten it since:
// a kernel handed ends or indices that no longer hold, as it would read them
// after such a write, refuses them with InvalidInput, on the small and the
// large-group paths, and never reads or writes outside its columns.
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failure_of.hpp"
#include "measures/collective/square_displacement.hpp"
#include "measures/individual/home_location.hpp"
#include "measures/individual/individual_mobility_network.hpp"
#include "measures/individual/k_radius_of_gyration.hpp"
#include "measures/individual/max_distance_from_point.hpp"
#include "measures/individual/maximum_distance.hpp"
#include "measures/individual/number_of_visits.hpp"
#include "measures/individual/radius_of_gyration.hpp"
#include "measures/individual/recency_rank.hpp"
#include "measures/individual/row_blocks.hpp"
#include "measures/individual/spatial_counts.hpp"
#include "measures/individual/total_distance.hpp"
#include "measures/individual/uncorrelated_entropy.hpp"
#include "measures/individual/usable_groups.hpp"
#include "measures/individual/usable_pairs.hpp"
#include "measures/individual/waiting_times.hpp"
#include "utils/haversine.hpp"

namespace korvane {
namespace {

using U64 = std::vector<std::uint64_t>;

constexpr std::uint64_t kRows = 40;
const std::string kEndsChanged = "range ends changed while the call ran";
const std::string kIndexOutside = "index must be within coordinate array bounds";

struct Columns {
    std::vector<double> lat, lng, seconds, hours;
    std::vector<std::uint8_t> mask;
    std::vector<double> point_lat{45.0, 46.0}, point_lng{9.0, 9.5};
};

Columns columns() {
    Columns c;
    for (std::uint64_t i = 0; i < kRows; ++i) {
        c.lat.push_back(45.0 + 0.01 * static_cast<double>(i % 7));
        c.lng.push_back(9.0 + 0.01 * static_cast<double>(i % 5));
        c.seconds.push_back(60.0 * static_cast<double>(i));
        c.hours.push_back(static_cast<double>(i % 24));
        c.mask.push_back(i % 9 != 4);
    }
    return c;
}

// Every kernel that takes a grouping validated by its caller, over (indices,
// ends); the presorted ones read the ends alone.
using Kernel = std::function<void(const Columns&, const U64&, const U64&)>;

std::vector<std::pair<std::string, Kernel>> kernels() {
    const auto mask = [](const Columns& c) { return RowMask(c.mask); };
    return {
        {"radius indexed", [&](const Columns& c, const U64& i, const U64& e) {
             compute_radius_of_gyration_indexed(c.lat, c.lng, i, e, mask(c));
         }},
        {"total distance indexed", [&](const Columns& c, const U64& i, const U64& e) {
             total_distance_indexed(c.lat, c.lng, i, e, mask(c));
         }},
        {"maximum distance indexed", [&](const Columns& c, const U64& i, const U64& e) {
             maximum_distance_indexed(c.lat, c.lng, i, e, mask(c));
         }},
        {"locations indexed", [&](const Columns& c, const U64& i, const U64& e) {
             number_of_locations_indexed(c.lat, c.lng, i, e, mask(c));
         }},
        {"entropy indexed", [&](const Columns& c, const U64& i, const U64& e) {
             uncorrelated_entropy_indexed(c.lat, c.lng, i, e, mask(c), true);
         }},
        {"k-radius indexed", [&](const Columns& c, const U64& i, const U64& e) {
             k_radius_of_gyration_indexed(c.lat, c.lng, c.seconds, i, e, mask(c), 2);
         }},
        {"home indexed", [&](const Columns& c, const U64& i, const U64& e) {
             home_location_indexed(c.lat, c.lng, c.hours, mask(c), i, e, {22.0, 7.0});
         }},
        {"farthest indexed", [&](const Columns& c, const U64& i, const U64& e) {
             max_distance_from_point_indexed({c.point_lat, c.point_lng}, c.lat, c.lng, i, e, mask(c));
         }},
        {"recency indexed", [&](const Columns& c, const U64& i, const U64& e) {
             recency_locations_indexed(c.lat, c.lng, mask(c), i, e);
         }},
        {"network indexed", [&](const Columns& c, const U64& i, const U64& e) {
             mobility_edges_indexed({c.lat, c.lng, mask(c), true}, i, e);
         }},
        {"square displacement indexed", [&](const Columns& c, const U64& i, const U64& e) {
             mean_square_displacement(c.lat, c.lng, c.seconds, i, e, mask(c), 600.0);
         }},
        {"visits indexed", [&](const Columns&, const U64& i, const U64& e) {
             number_of_visits_indexed(i, e, std::nullopt);
         }},
        {"radius presorted", [&](const Columns& c, const U64&, const U64& e) {
             compute_radius_of_gyration_presorted(c.lat, c.lng, e);
         }},
        {"farthest presorted", [&](const Columns& c, const U64&, const U64& e) {
             max_distance_from_point_presorted({c.point_lat, c.point_lng}, c.lat, c.lng, e, mask(c));
         }},
        {"recency presorted", [&](const Columns& c, const U64&, const U64& e) {
             recency_locations_presorted(c.lat, c.lng, mask(c), e);
         }},
        {"network presorted", [&](const Columns& c, const U64&, const U64& e) {
             mobility_edges_presorted({c.lat, c.lng, mask(c), false}, e);
         }},
        {"waiting times presorted", [&](const Columns& c, const U64&, const U64& e) {
             waiting_times_presorted(c.seconds, e);
         }},
        {"visits presorted", [&](const Columns&, const U64&, const U64& e) { number_of_visits_presorted(e, kRows); }},
    };
}

U64 reversed_rows() {
    U64 indices;
    for (std::uint64_t i = kRows; i-- > 0;) indices.push_back(i);
    return indices;
}

TEST(ChangedGrouping, KernelsRefuseEndsAndIndicesThatNoLongerHold) {
    const Columns c = columns();
    const U64 indices = reversed_rows();
    U64 outside = indices;
    outside[17] = kRows;
    struct Case {
        const char* name;
        U64 indices, ends;
        std::optional<std::string> presorted, indexed;  // nullopt: the case does not apply
    };
    const std::vector<Case> cases = {
        {"valid", indices, {20, kRows}, std::nullopt, std::nullopt},
        {"decreasing ends", indices, {30, 10}, kEndsChanged, kEndsChanged},
        {"first end past the rows", indices, {kRows + 1, kRows + 1}, kEndsChanged, kEndsChanged},
        {"last end past the rows", indices, {20, ~std::uint64_t{0}}, kEndsChanged, kEndsChanged},
        {"index outside the rows", outside, {20, kRows}, std::nullopt, kIndexOutside},
    };
    const RowBlocking saved = row_blocking();
    // Small groups, then every group large: blocks of 3 rows, columns staged.
    for (const RowBlocking blocking : {saved, RowBlocking{2, 3, 2}}) {
        set_row_blocking(blocking);
        for (const auto& [name, kernel] : kernels()) {
            const bool presorted = name.ends_with("presorted");
            const bool reads_rows = !name.starts_with("visits");  // visits count positions, reading no row
            for (const Case& t : cases) {
                const auto& want = presorted || (!reads_rows && t.indices == outside) ? t.presorted : t.indexed;
                if (!want && std::string(t.name) != "valid") continue;
                EXPECT_EQ(failure_of([&] { kernel(c, t.indices, t.ends); }), want)
                    << name << ", " << t.name << ", blocks of " << blocking.block_rows;
            }
        }
    }
    set_row_blocking(saved);
}

// The values between consecutive rows are laid out from the ends before the
// walk fills them: ends rewritten during the walk (here by the first group's
// fill, on one thread) no longer match the layout and are refused, never
// written past their slots.
TEST(ChangedGrouping, PairValuesRefuseEndsRewrittenAfterTheirLayout) {
    const Columns c = columns();
    const U64 positions = reversed_rows();
    const RowBlocking saved = row_blocking();
    for (const RowBlocking blocking : {saved, RowBlocking{2, 7, 2}}) {
        set_row_blocking(blocking);
        for (const U64& rewritten : {U64{5, kRows}, U64{35, kRows}, U64{20, kRows + 1}}) {
            U64 ends{20, kRows};
            bool written = false;
            const auto jumps = [&](const std::array<std::span<const double>, 2>& rows, std::size_t begin,
                                   std::size_t end, std::span<double> slots) {
                if (!written) ends = rewritten;
                written = true;
                fill_consecutive_distances_km(rows[0], rows[1], begin, end, slots);
            };
            const auto failure = failure_of([&] {
                tbb::task_arena(1).execute([&] {
                    return consecutive_pair_values_if_every_row_used<2>(ColumnRows<2>{{c.lat, c.lng}}, std::nullopt,
                                                                        positions, ends, jumps);
                });
            });
            EXPECT_EQ(failure, kEndsChanged) << rewritten[0] << ", " << rewritten[1];
        }
    }
    set_row_blocking(saved);
}

// Gathering the usable rows recounts the groups' ends over the kept rows
// block by block; ends out of order (as a rewrite leaves them) give ends that
// stay within the kept rows, which the presorted kernels read safely (wrong
// values or refused, as the recount leaves them).
TEST(ChangedGrouping, GatheredEndsStayWithinTheKeptRows) {
    const Columns c = columns();
    const U64 positions = reversed_rows();
    const RowBlocking saved = row_blocking();
    set_row_blocking({2, 3, 2});
    std::vector<std::int64_t> millis;
    for (const double s : c.seconds) millis.push_back(static_cast<std::int64_t>(s * 1000.0));
    for (const U64& ends : {U64{30, 10, kRows}, U64{kRows, 5, kRows}, U64{7, 39, 2, kRows}}) {
        MemoryBudget budget;
        const UsableGroups<1> used =
            gather_usable_rows<1>(MillisecondRows{millis}, RowMask(c.mask), positions, ends, budget);
        ASSERT_TRUE(used.dropped);
        for (const std::uint64_t end : used.ends()) EXPECT_LE(end, used.column(0).size());
        const auto failure = failure_of([&] { waiting_times_presorted(used.column(0), used.ends()); });
        EXPECT_TRUE(!failure || *failure == kEndsChanged) << *failure;
    }
    set_row_blocking(saved);
}

}  // namespace
}  // namespace korvane
