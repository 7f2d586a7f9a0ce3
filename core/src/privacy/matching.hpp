// The matching rules: whether a user's data are compatible with an attack
// instance, one rule per attack kind.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "privacy/knowledge.hpp"

namespace korvane::privacy {

// The relative band of the frequency, probability and proportion rules:
// c * lower <= v <= c * upper, the factors computed once per call.
struct ToleranceBand {
    double lower;  // 1 - tolerance
    double upper;  // tolerance + 1
};
inline ToleranceBand tolerance_band(double tolerance) { return {1.0 - tolerance, tolerance + 1.0}; }

// An instance as the rules read it: its elements in position order and the
// structures built from them. Rebuilt in place for every instance.
struct AttackInstance {
    std::vector<PrivacyVisit> visits;   // record attacks
    LocationCounts location_counts;     // location
    LocationTimeCounts location_time_counts;  // time
    std::vector<LocationValue> values;  // profile attacks
};

// Fills `out` with the elements at `positions` of the target's knowledge.
void build_attack_instance(const PopulationKnowledge& pop, std::size_t target, std::span<const std::uint64_t> positions,
                           AttackInstance& out);

// Every visit of the instance is contained in the user's visits, as multisets of locations.
bool location_rule(const LocationCounts& user, const LocationCounts& instance);
// The instance's locations, in order, form a subsequence of the user's visits.
bool sequence_rule(std::span<const PrivacyVisit> user, std::span<const PrivacyVisit> instance);
// As location_rule over (location, time key) pairs.
bool time_rule(const LocationTimeCounts& user, const LocationTimeCounts& instance);
// Every location of the instance is among the user's (unique_location, home_work).
bool locations_rule(const LocationValues& user, std::span<const LocationValue> instance);
// Every element's value lies within the band around the user's value there
// (frequency, probability); a comparison with NaN fails.
bool value_rule(const LocationValues& user, std::span<const LocationValue> instance, ToleranceBand band);
// As value_rule over proportions of the largest value at the instance's
// locations, on either side.
bool proportion_rule(const LocationValues& user, std::span<const LocationValue> instance, ToleranceBand band);

// The rule of the population's attack for one user.
bool user_matches(const PopulationKnowledge& pop, std::size_t user, const AttackInstance& instance,
                  ToleranceBand band);

// The users matching the instance, counted up to `limit` (the count stops there).
std::uint64_t count_matching_users(const PopulationKnowledge& pop, const AttackInstance& instance, ToleranceBand band,
                                   std::uint64_t limit);

}  // namespace korvane::privacy
