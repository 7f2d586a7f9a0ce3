/*
 * Builds what each user reveals to an attack. Record attacks turn a user's usable rows into visits
 * and count them per location, and also per location and time key under the time attack. Profile
 * attacks turn those visits into per-location frequencies, ordered by visit count and then by cell
 * centre. population_knowledge fills one flat array user by user and builds a match index per
 * user. index_holders then inverts those indexes into an ascending list of the holding users for
 * each location.
 */
#include "privacy/knowledge.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "h3/h3.hpp"
#include "utils/errors.hpp"
#include "utils/insertion_ordered_map.hpp"
#include "utils/total_order.hpp"

namespace korvane::privacy {

namespace {

// A row counts only if its validity flag is exactly 1, both coordinates are finite and its
// location id is not kNoLocation; any other row is skipped silently.
bool row_usable(const PrivacyRiskInputs& in, std::uint64_t row) {
    return in.valid_rows[row] == 1 && std::isfinite(in.latitudes[row]) && std::isfinite(in.longitudes[row]) &&
           in.location_ids[row] != kNoLocation;
}

// Appends user g's usable rows, in the order the grouping lists them.
void append_user_visits(const PrivacyRiskInputs& in, std::size_t g, std::vector<PrivacyVisit>& out) {
    // User g owns the positions [ends[g-1], ends[g]), and user 0 starts at 0. A position is mapped
    // to its row through indices when they are given, else it is used as the row itself.
    const std::uint64_t start = g == 0 ? 0 : in.ends[g - 1], end = in.ends[g];
    for (std::uint64_t p = start; p < end; ++p) {
        const std::uint64_t row = in.indices ? (*in.indices)[p] : p;
        if (!row_usable(in, row)) continue;
        out.push_back({in.location_ids[row], row, in.time_keys ? (*in.time_keys)[row] : 0});
    }
}

// The profile elements of one user from its frequency list.
void append_profile_elements(PrivacyAttack attack, std::span<const LocationFrequency> frequencies,
                             std::vector<LocationValue>& out) {
    // Under home_work only the first two entries of the frequency list are kept, or fewer when the
    // user has fewer locations.
    if (attack == PrivacyAttack::home_work)
        frequencies = frequencies.first(std::min<std::size_t>(2, frequencies.size()));
    std::uint64_t total = 0;
    for (const LocationFrequency& f : frequencies) total += f.visits;
    for (const LocationFrequency& f : frequencies) {
        const double visits = static_cast<double>(f.visits);
        // Only the probability attack divides by the total over the kept entries, so visits 1 and
        // 3 give 0.25 and 0.75. The other attacks keep the raw count. An empty list never divides
        // because the loop body does not run.
        const double value = attack == PrivacyAttack::probability ? visits / static_cast<double>(total) : visits;
        out.push_back({f.location, value});
    }
}

// Calls f(location) for each distinct location of the user's elements.
template <class F>
void for_each_held_location(const UserMatchIndex& index, bool profile, F&& f) {
    if (profile) {
        for (const auto& entry : index.values) f(entry.first);
    } else {
        for (const auto& entry : index.location_counts) f(entry.first);
    }
}

// Two passes over the users: count the holders of each location, then write
// every user into its locations' slices in user order, so each is ascending.
void index_holders(PopulationKnowledge& pop) {
    const bool profile = is_profile_attack(pop.attack);
    for (const UserMatchIndex& index : pop.match)
        for_each_held_location(index, profile, [&](std::uint64_t location) { ++pop.holder_slices[location].size; });
    std::uint64_t total = 0;
    // Running sums turn the counts into slice starts, and each size is reset to zero so the second
    // pass can use it as a fill cursor. For example, sizes 2 and 3 give begins 0 and 2.
    for (auto& [location, slice] : pop.holder_slices) {
        slice.begin = total;
        total += slice.size;
        slice.size = 0;
    }
    pop.holder_users.resize(total);
    // Users are written in increasing g, so each location's slice ends up ascending. The find
    // always succeeds because the first pass inserted every location held.
    for (std::size_t g = 0; g < pop.match.size(); ++g) {
        for_each_held_location(pop.match[g], profile, [&](std::uint64_t location) {
            PopulationKnowledge::Slice& slice = pop.holder_slices.find(location)->second;
            pop.holder_users[slice.begin + slice.size++] = g;
        });
    }
}

}  // namespace

void location_visit_counts(std::span<const PrivacyVisit> visits, LocationCounts& out) {
    out.clear();
    for (const PrivacyVisit& v : visits) ++out[v.location];
}

LocationCounts location_visit_counts(std::span<const PrivacyVisit> visits) {
    LocationCounts counts;
    location_visit_counts(visits, counts);
    return counts;
}

void location_time_visit_counts(std::span<const PrivacyVisit> visits, LocationTimeCounts& out) {
    out.clear();
    for (const PrivacyVisit& v : visits) ++out[LocationTime{v.location, v.time_key}];
}

LocationTimeCounts location_time_visit_counts(std::span<const PrivacyVisit> visits) {
    LocationTimeCounts counts;
    location_time_visit_counts(visits, counts);
    return counts;
}

preprocessing::CellCentre location_cell_centre(std::uint64_t location) {
    const h3::CellFault fault = h3::cell_fault(location);
    // A location id that is not a valid H3 cell aborts through panic with the fault's reason
    // instead of throwing.
    if (fault != h3::CellFault::none)
        panic(std::string("privacy location ID must be a valid H3 cell: ") + h3::cell_fault_reason(fault));
    return preprocessing::cell_centre_degrees(location);
}

std::vector<LocationFrequency> user_location_frequencies(std::span<const PrivacyVisit> visits) {
    InsertionOrderedMap<std::uint64_t, std::uint64_t> counts;
    for (const PrivacyVisit& v : visits) ++counts[v.location];
    struct Entry {
        LocationFrequency frequency;
        preprocessing::CellCentre centre;
    };
    std::vector<Entry> entries;
    entries.reserve(counts.size());
    for (const auto& [location, n] : counts) entries.push_back({{location, n}, location_cell_centre(location)});
    // The sort alone decides the final order. Visits come first, ascending, then the centre's
    // latitude and longitude in total order, then the cell index.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.frequency.visits != b.frequency.visits) return a.frequency.visits < b.frequency.visits;
        if (const auto c = total_order_compare(a.centre.lat, b.centre.lat); c != 0) return c < 0;
        if (const auto c = total_order_compare(a.centre.lng, b.centre.lng); c != 0) return c < 0;
        // Distinct cells with one centre: the cell index decides, never the hash order.
        return a.frequency.location < b.frequency.location;
    });
    std::vector<LocationFrequency> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) out.push_back(e.frequency);
    return out;
}

PopulationKnowledge population_knowledge(const PrivacyRiskInputs& in) {
    PopulationKnowledge pop;
    pop.attack = in.attack;
    const std::size_t users = in.ends.size();
    pop.offsets.reserve(users + 1);
    // offsets starts at 0 and gains one entry per user, so user g's elements are [offsets[g],
    // offsets[g+1]) of values or of visits.
    pop.offsets.push_back(0);
    pop.match.resize(users);
    const bool profile = is_profile_attack(in.attack);
    std::vector<PrivacyVisit> scratch;
    for (std::size_t g = 0; g < users; ++g) {
        UserMatchIndex& index = pop.match[g];
        // Profile users keep their elements in pop.values with a location-to-value map. Record
        // users keep their visits in pop.visits with per-location counts.
        if (profile) {
            scratch.clear();
            append_user_visits(in, g, scratch);
            const std::size_t first = pop.values.size();
            append_profile_elements(in.attack, user_location_frequencies(scratch), pop.values);
            const auto elements = std::span<const LocationValue>(pop.values).subspan(first);
            index.values.reserve(elements.size());
            for (const LocationValue& e : elements) index.values.emplace(e.location, e.value);
            pop.offsets.push_back(pop.values.size());
        } else {
            const std::size_t first = pop.visits.size();
            append_user_visits(in, g, pop.visits);
            const auto visits = std::span<const PrivacyVisit>(pop.visits).subspan(first);
            location_visit_counts(visits, index.location_counts);
            if (in.attack == PrivacyAttack::time) location_time_visit_counts(visits, index.location_time_counts);
            pop.offsets.push_back(pop.visits.size());
        }
    }
    index_holders(pop);
    return pop;
}

}  // namespace korvane::privacy
