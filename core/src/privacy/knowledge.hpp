// What an attacker may know of each user: the user's usable rows (record
// attacks) or its list of distinct locations with their visits (profile
// attacks), and the lookup structures that match attack instances against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "preprocessing/h3.hpp"
#include "privacy/inputs.hpp"

namespace korvane::privacy {

// One usable row of a user.
struct PrivacyVisit {
    std::uint64_t location;
    std::uint64_t row;  // position in the coordinate columns
    std::uint32_t time_key;
};

struct LocationFrequency {
    std::uint64_t location;
    std::uint64_t visits;
};

// An element of the profile attacks: a location and its visit count (as f64)
// or, under `probability`, its share of the user's visits.
struct LocationValue {
    std::uint64_t location;
    double value;
};

struct LocationTime {
    std::uint64_t location;
    std::uint32_t time_key;
    friend bool operator==(const LocationTime&, const LocationTime&) = default;
};

struct LocationTimeHash {
    std::size_t operator()(const LocationTime& key) const noexcept {
        std::size_t seed = boost::hash<std::uint64_t>()(key.location);
        boost::hash_combine(seed, key.time_key);
        return seed;
    }
};

using LocationCounts = boost::unordered_flat_map<std::uint64_t, std::uint64_t>;
using LocationTimeCounts = boost::unordered_flat_map<LocationTime, std::uint64_t, LocationTimeHash>;
using LocationValues = boost::unordered_flat_map<std::uint64_t, double>;

// Number of the visits at each location. The filling forms clear `out` first
// and keep its storage, for structures rebuilt once per attack instance.
LocationCounts location_visit_counts(std::span<const PrivacyVisit> visits);
void location_visit_counts(std::span<const PrivacyVisit> visits, LocationCounts& out);
// Number of the visits at each (location, time key).
LocationTimeCounts location_time_visit_counts(std::span<const PrivacyVisit> visits);
void location_time_visit_counts(std::span<const PrivacyVisit> visits, LocationTimeCounts& out);

// Centre of a location that must be an H3 cell; any other value is a panic
// "privacy location ID must be a valid H3 cell: " and the reason.
preprocessing::CellCentre location_cell_centre(std::uint64_t location);

// A user's distinct locations by visits ascending, then centre latitude and
// longitude ascending (total order of doubles), then cell index ascending, so
// the list never depends on hashing. Every location must be an H3 cell
// (checked in order of first visit).
std::vector<LocationFrequency> user_location_frequencies(std::span<const PrivacyVisit> visits);

// One user's lookup structures; only those its attack reads are filled.
struct UserMatchIndex {
    LocationCounts location_counts;           // location, sequence
    LocationTimeCounts location_time_counts;  // time
    LocationValues values;                    // profile attacks: element location -> value
};

// Every user's elements and match index, in group order, and for each location
// the users whose elements hold it, ascending: the only users that can match an
// instance holding that location.
struct PopulationKnowledge {
    struct Slice {
        std::uint64_t begin = 0;
        std::uint64_t size = 0;
    };

    PrivacyAttack attack = PrivacyAttack::location;
    std::vector<std::size_t> offsets;   // user g's elements: [offsets[g], offsets[g + 1])
    std::vector<PrivacyVisit> visits;   // the elements of the record attacks
    std::vector<LocationValue> values;  // the elements of the profile attacks
    std::vector<UserMatchIndex> match;
    // The holders of each location: a slice of holder_users.
    boost::unordered_flat_map<std::uint64_t, Slice> holder_slices;
    std::vector<std::uint64_t> holder_users;

    std::size_t users() const { return match.size(); }
    // Empty for a location that no user holds.
    std::span<const std::uint64_t> holders(std::uint64_t location) const {
        const auto it = holder_slices.find(location);
        if (it == holder_slices.end()) return {};
        return std::span<const std::uint64_t>(holder_users).subspan(it->second.begin, it->second.size);
    }
    std::size_t element_count(std::size_t user) const { return offsets[user + 1] - offsets[user]; }
    std::span<const PrivacyVisit> visits_of(std::size_t user) const {
        return std::span<const PrivacyVisit>(visits).subspan(offsets[user], element_count(user));
    }
    std::span<const LocationValue> values_of(std::size_t user) const {
        return std::span<const LocationValue>(values).subspan(offsets[user], element_count(user));
    }
};

// Groups the usable rows into users and builds their knowledge. The inputs
// must have passed the checks of assess_privacy_risk.
PopulationKnowledge population_knowledge(const PrivacyRiskInputs& in);

}  // namespace korvane::privacy
