/*
 * Decides which users of a population are compatible with one attack instance, and counts them.
 * build_attack_instance copies the chosen elements of a target into a reusable AttackInstance. For
 * the location and time attacks it also builds the count maps their rules read. user_matches
 * applies the rule of the population's attack to one user's index or visits. count_matching_users
 * first narrows the candidates to the holders of the instance's rarest location, then applies the
 * rule to each and stops at a limit.
 */
#include "privacy/matching.hpp"

namespace korvane::privacy {

namespace {

// The fewest holders among the instance's locations: every matching user holds
// all of them. Empty when a location has no holder.
std::span<const std::uint64_t> fewest_holders(const PopulationKnowledge& pop, const AttackInstance& instance) {
    // An instance without elements leaves this empty, so no user is counted.
    std::span<const std::uint64_t> fewest;
    bool first = true;
    auto consider = [&](std::uint64_t location) {
        const auto holders = pop.holders(location);
        // The first location's holders are taken even when empty; the false returned then ends the
        // search at once.
        if (first || holders.size() < fewest.size()) fewest = holders;
        first = false;
        return !holders.empty();
    };
    for (const PrivacyVisit& v : instance.visits)
        if (!consider(v.location)) return {};
    for (const LocationValue& e : instance.values)
        if (!consider(e.location)) return {};
    return fewest;
}

}  // namespace

void build_attack_instance(const PopulationKnowledge& pop, std::size_t target, std::span<const std::uint64_t> positions,
                           AttackInstance& out) {
    out.visits.clear();
    out.values.clear();
    // Profile rules compare the values directly against the user's map, so no count map is built
    // here.
    if (is_profile_attack(pop.attack)) {
        const auto values = pop.values_of(target);
        for (const std::uint64_t p : positions) out.values.push_back(values[p]);
        return;
    }
    const auto visits = pop.visits_of(target);
    for (const std::uint64_t p : positions) out.visits.push_back(visits[p]);
    // The sequence rule needs no map: it walks out.visits in position order.
    if (pop.attack == PrivacyAttack::location) location_visit_counts(out.visits, out.location_counts);
    if (pop.attack == PrivacyAttack::time) location_time_visit_counts(out.visits, out.location_time_counts);
}

bool location_rule(const LocationCounts& user, const LocationCounts& instance) {
    for (const auto& [location, needed] : instance) {
        const auto it = user.find(location);
        // Example: an instance visiting A twice needs a user with at least two visits at A; a user
        // with one visit there fails.
        if (it == user.end() || it->second < needed) return false;
    }
    return true;
}

bool sequence_rule(std::span<const PrivacyVisit> user, std::span<const PrivacyVisit> instance) {
    std::size_t cursor = 0;
    for (const PrivacyVisit& v : user) {
        // Greedy: each user visit equal to the next wanted location advances the cursor, and
        // taking the earliest occurrence never loses a later match. Example: for user A B A C and
        // instance A C, the first A moves the cursor to 1 and C brings it to 2, so the result is
        // true.
        if (v.location == instance[cursor].location && ++cursor == instance.size()) return true;
    }
    return false;
}

bool time_rule(const LocationTimeCounts& user, const LocationTimeCounts& instance) {
    for (const auto& [key, needed] : instance) {
        const auto it = user.find(key);
        if (it == user.end() || it->second < needed) return false;
    }
    return true;
}

bool locations_rule(const LocationValues& user, std::span<const LocationValue> instance) {
    for (const LocationValue& e : instance)
        if (!user.contains(e.location)) return false;
    return true;
}

bool value_rule(const LocationValues& user, std::span<const LocationValue> instance, ToleranceBand band) {
    for (const LocationValue& e : instance) {
        const auto it = user.find(e.location);
        if (it == user.end()) return false;
        const double c = it->second;
        // The negated conjunction makes a NaN on either side fail. Example: tolerance 0.1 and user
        // value 10 give the band [9, 11], so 10.5 passes and 11.5 fails.
        if (!(c * band.lower <= e.value && e.value <= c * band.upper)) return false;
    }
    return true;
}

bool proportion_rule(const LocationValues& user, std::span<const LocationValue> instance, ToleranceBand band) {
    // Maxima start at 0.0; a NaN never compares greater, so it is skipped.
    double tmax = 0.0, cmax = 0.0;
    for (const LocationValue& e : instance) {
        const auto it = user.find(e.location);
        if (it == user.end()) return false;
        if (e.value > tmax) tmax = e.value;
        if (it->second > cmax) cmax = it->second;
    }
    // Zero, negative or NaN maxima leave nothing to divide by, so the instance matches no one.
    if (!(tmax > 0.0 && cmax > 0.0)) return false;
    for (const LocationValue& e : instance) {
        // The first pass proved every location present, so this find cannot miss.
        const double c = user.find(e.location)->second / cmax;
        const double v = e.value / tmax;
        // Example: instance values 2 and 4 become 0.5 and 1, and a user with 3 and 6 there gives
        // the same proportions, so it matches under any tolerance of zero or more.
        if (!(c * band.lower <= v && v <= c * band.upper)) return false;
    }
    return true;
}

bool user_matches(const PopulationKnowledge& pop, std::size_t user, const AttackInstance& instance,
                  ToleranceBand band) {
    const UserMatchIndex& index = pop.match[user];
    switch (pop.attack) {
        case PrivacyAttack::location: return location_rule(index.location_counts, instance.location_counts);
        // This rule reads the user's visits in group order rather than an index map.
        case PrivacyAttack::sequence: return sequence_rule(pop.visits_of(user), instance.visits);
        case PrivacyAttack::time: return time_rule(index.location_time_counts, instance.location_time_counts);
        case PrivacyAttack::unique_location:
        case PrivacyAttack::home_work: return locations_rule(index.values, instance.values);
        case PrivacyAttack::frequency:
        case PrivacyAttack::probability: return value_rule(index.values, instance.values, band);
        case PrivacyAttack::proportion: return proportion_rule(index.values, instance.values, band);
    }
    // Reached only for a value outside the enumerators handled above.
    return false;
}

std::uint64_t count_matching_users(const PopulationKnowledge& pop, const AttackInstance& instance, ToleranceBand band,
                                   std::uint64_t limit) {
    // A user outside the holders of any of the instance's locations matches no
    // rule, so counting the holders of the rarest one counts every user.
    std::uint64_t count = 0;
    for (const std::uint64_t user : fewest_holders(pop, instance)) {
        // Stopping here returns exactly limit, which the caller reads as at least limit.
        if (user_matches(pop, user, instance, band) && ++count == limit) break;
    }
    return count;
}

}  // namespace korvane::privacy
