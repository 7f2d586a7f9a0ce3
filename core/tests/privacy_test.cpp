/*
 * Tests parts of the privacy-risk code: attack instances enumerated as k-subsets of positions,
 * instance size per attack, and a user's visited H3 cells with their visit counts. It also tests
 * how assess_privacy_risk handles its inputs. Risk inputs come from parallel row columns
 * (latitude, longitude, validity byte, location id), which range ends cut into users, with target
 * indices picking the users to assess.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "failure_of.hpp"
#include "h3/h3.hpp"
#include "privacy/attack_instances.hpp"
#include "privacy/knowledge.hpp"
#include "privacy/risk.hpp"
#include "utils/errors.hpp"

namespace korvane::privacy {
namespace {

// Collects positions() for the first instance and then after each successful next(), until next()
// returns false.
std::vector<std::vector<std::uint64_t>> all_instances(std::uint64_t n, std::uint64_t k) {
    std::vector<std::vector<std::uint64_t>> out;
    AttackInstances instances(n, k);
    do {
        const auto p = instances.positions();
        out.emplace_back(p.begin(), p.end());
    } while (instances.next());
    return out;
}

TEST(AttackInstances, EveryKSubsetOnceInLexicographicOrder) {
    for (std::uint64_t n = 1; n <= 7; ++n) {
        for (std::uint64_t k = 1; k <= n; ++k) {
            // The subsets from a selection mask walked backwards through its
            // permutations: lexicographic order of the chosen positions.
            std::vector<bool> chosen(n, false);
            // With the first k entries set, the mask is the largest arrangement, since true sorts
            // above false, and prev_permutation walks down from it. For n = 3, k = 2: 110, 101,
            // 011 give {0,1}, {0,2}, {1,2}.
            std::fill(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(k), true);
            std::vector<std::vector<std::uint64_t>> expected;
            do {
                std::vector<std::uint64_t> subset;
                for (std::uint64_t i = 0; i < n; ++i)
                    if (chosen[i]) subset.push_back(i);
                expected.push_back(subset);
            } while (std::prev_permutation(chosen.begin(), chosen.end()));
            EXPECT_EQ(all_instances(n, k), expected) << n << " " << k;
        }
    }
}

TEST(AttackInstances, SizeFollowsTheAttack) {
    // For the location attack the size here is the smaller number: 3 with 10, and 10 with 30.
    EXPECT_EQ(instance_size(PrivacyAttack::location, 3, 10), 3u);
    EXPECT_EQ(instance_size(PrivacyAttack::location, 30, 10), 10u);
    // home_work gives 2 for arguments 1 and 2.
    EXPECT_EQ(instance_size(PrivacyAttack::home_work, 1, 2), 2u);
}

h3::Cell cell_at(double lat_deg, double lng_deg, int resolution) {
    // Degrees times pi/180 give radians, the unit the cell lookup is passed here.
    constexpr double kDegToRad = 0.017453292519943295;
    return h3::latlng_to_cell({lat_deg * kDegToRad, lng_deg * kDegToRad}, resolution);
}

TEST(UserLocationFrequencies, VisitsThenCentreThenCellIndex) {
    // Two resolution-9 cells on the same meridian, 0.4 degrees of latitude apart.
    const h3::Cell north = cell_at(45.2, 7.0, 9), south = cell_at(44.8, 7.0, 9);
    const std::vector<PrivacyVisit> visits = {{north, 0, 0}, {south, 1, 0}, {north, 2, 0}, {south, 3, 0},
                                              {north, 4, 0}};
    const auto list = user_location_frequencies(visits);
    ASSERT_EQ(list.size(), 2u);
    // North has three visits and south two, yet south comes first, so fewer visits sort earlier.
    EXPECT_EQ(list[0].location, south);
    EXPECT_EQ(list[0].visits, 2u);
    EXPECT_EQ(list[1].location, north);
}

TEST(UserLocationFrequencies, InvalidCellIsAPanic) {
    // 5 is not a valid cell index, and that raises Panic.
    const std::vector<PrivacyVisit> visits = {{5, 0, 0}};
    EXPECT_THROW(user_location_frequencies(visits), Panic);
}

struct Rows {
    std::vector<double> lat, lng;
    std::vector<std::uint8_t> valid;
    std::vector<std::uint64_t> ids;
};

// Every row sits at 45, 7 with validity byte 1; rows differ only in location id.
Rows rows_at(const std::vector<std::uint64_t>& ids) {
    return {std::vector<double>(ids.size(), 45.0), std::vector<double>(ids.size(), 7.0),
            std::vector<std::uint8_t>(ids.size(), 1), ids};
}

PrivacyRiskInputs inputs_of(const Rows& rows, const std::vector<std::uint64_t>& ends,
                            const std::vector<std::uint64_t>& targets, PrivacyAttack attack, std::uint64_t k) {
    PrivacyRiskInputs in;
    in.latitudes = rows.lat;
    in.longitudes = rows.lng;
    in.ends = ends;
    in.target_user_indices = targets;
    in.attack = attack;
    in.knowledge_length = k;
    in.valid_rows = rows.valid;
    in.location_ids = rows.ids;
    return in;
}

TEST(AssessPrivacyRisk, LocationIdsOfAnotherLengthAreRefused) {
    const Rows rows = rows_at({1, 2});
    const std::vector<std::uint64_t> ends{2}, targets{0}, short_ids{1};
    PrivacyRiskInputs in = inputs_of(rows, ends, targets, PrivacyAttack::location, 1);
    in.location_ids = short_ids;
    // Two coordinate rows but one location id.
    EXPECT_EQ(failure_of([&] { assess_privacy_risk(in); }), "location_ids and coordinates must have the same length");
}

TEST(AssessPrivacyRisk, OnlyByteOneMarksAUsableRow) {
    Rows rows = rows_at({7, 7, 8});
    rows.valid = {1, 2, 1};
    const std::vector<std::uint64_t> ends{1, 3}, targets{0, 1};
    // Row 1 (byte 2) is no visit, so user 1 knows only location 8 and user 0 is alone at 7.
    const PrivacyRiskRecord r = assess_privacy_risk(inputs_of(rows, ends, targets, PrivacyAttack::location, 1));
    EXPECT_EQ(r.user_indices, (std::vector<std::uint64_t>{0, 1}));
    // Each user's one known location is theirs alone, so both risks are 1.0.
    EXPECT_EQ(r.risks, (std::vector<double>{1.0, 1.0}));
}

TEST(AssessPrivacyRisk, ForcedRecordElementOutsideTheGridIsAPanic) {
    // Record attacks accept any id in normal mode; a forced element needs its cell centre.
    const Rows rows = rows_at({5});
    const std::vector<std::uint64_t> ends{1}, targets{0};
    PrivacyRiskInputs in = inputs_of(rows, ends, targets, PrivacyAttack::sequence, 1);
    // In normal mode id 5 passes as a record element, and the single user gets risk 1.0.
    EXPECT_EQ(assess_privacy_risk(in).risks, std::vector<double>{1.0});
    in.force_instances = true;
    // Forcing instances needs the cell centre of id 5, which is not a valid cell.
    EXPECT_THROW(assess_privacy_risk(in), Panic);
}

}  // namespace
}  // namespace korvane::privacy
