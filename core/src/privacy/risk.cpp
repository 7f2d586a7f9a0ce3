#include "privacy/risk.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "grouping/grouping.hpp"
#include "privacy/attack_instances.hpp"
#include "privacy/knowledge.hpp"
#include "privacy/matching.hpp"
#include "utils/errors.hpp"

namespace korvane::privacy {

namespace {

void check_inputs(const PrivacyRiskInputs& in) {
    const std::size_t n = in.latitudes.size();
    if (in.knowledge_length == 0) throw InvalidInput("knowledge_length must be greater than zero");
    if (in.longitudes.size() != n) throw InvalidInput("latitudes and longitudes must have the same length");
    if (in.time_keys && in.time_keys->size() != n)
        throw InvalidInput("time_keys and coordinates must have the same length");
    if (in.valid_rows.size() != n) throw InvalidInput("valid_rows and coordinates must have the same length");
    if (in.location_ids.size() != n) throw InvalidInput("location_ids and coordinates must have the same length");
    validate_input_ends(in.indices ? in.indices->size() : n, in.ends);
    if (in.indices) validate_indices_below(n, *in.indices);
}

// Counts of the instances already met within one target, keyed by what the
// rule of a record attack reads of them (sorted locations, locations in order,
// or sorted location-and-time pairs): instances with equal keys have equal
// counts, and a target that returns to few places has few distinct keys among
// its many instances. Bounded, so that its memory does not grow with C(n, k);
// profile instances are all distinct within a target and are not kept.
class InstanceCountCache {
public:
    static constexpr std::size_t kMaxEntries = std::size_t{1} << 16;

    explicit InstanceCountCache(PrivacyAttack attack) : attack_(attack) {}

    void clear() { counts_.clear(); }

    // The count kept for the instance, or null; builds the instance's key.
    const std::uint64_t* find(const AttackInstance& instance) {
        if (is_profile_attack(attack_)) return nullptr;
        key_.clear();
        if (attack_ == PrivacyAttack::time) {
            pairs_.clear();
            for (const PrivacyVisit& v : instance.visits) pairs_.emplace_back(v.location, v.time_key);
            std::sort(pairs_.begin(), pairs_.end());
            for (const auto& [location, time_key] : pairs_) {
                key_.push_back(location);
                key_.push_back(time_key);
            }
        } else {
            for (const PrivacyVisit& v : instance.visits) key_.push_back(v.location);
            if (attack_ == PrivacyAttack::location) std::sort(key_.begin(), key_.end());
        }
        const auto it = counts_.find(key_);
        return it == counts_.end() ? nullptr : &it->second;
    }

    // Keeps the count under the key of the last find.
    void remember(std::uint64_t count) {
        if (!is_profile_attack(attack_) && counts_.size() < kMaxEntries) counts_.emplace(key_, count);
    }

private:
    PrivacyAttack attack_;
    std::vector<std::uint64_t> key_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs_;
    boost::unordered_flat_map<std::vector<std::uint64_t>, std::uint64_t, boost::hash<std::vector<std::uint64_t>>>
        counts_;
};

// The elements reported in forced mode, before their locations become centres.
struct ForcedRecords {
    std::vector<std::uint64_t> locations;
    PrivacyRiskRecord record;

    void append(const PopulationKnowledge& pop, std::uint64_t target, std::uint64_t instance_number,
                const AttackInstance& instance, double p) {
        auto add = [&](std::uint64_t location, std::uint64_t row, std::uint64_t element, double probability) {
            locations.push_back(location);
            record.row_indices.push_back(row);
            record.force_user_indices.push_back(target);
            record.instances.push_back(instance_number);
            record.elems.push_back(element);
            record.probs.push_back(probability);
        };
        std::uint64_t element = 0;
        for (const PrivacyVisit& v : instance.visits) add(v.location, v.row, ++element, p);
        // Under `probability` an element reports the target's own share of visits there.
        const bool own_value = pop.attack == PrivacyAttack::probability;
        for (const LocationValue& e : instance.values) add(e.location, kNoRow, ++element, own_value ? e.value : p);
    }

    // Every location must be a cell; centres are computed once per location.
    PrivacyRiskRecord finish() && {
        boost::unordered_flat_map<std::uint64_t, preprocessing::CellCentre> centres;
        record.force_lats.reserve(locations.size());
        record.force_lngs.reserve(locations.size());
        for (const std::uint64_t location : locations) {
            auto it = centres.find(location);
            if (it == centres.end()) it = centres.emplace(location, location_cell_centre(location)).first;
            record.force_lats.push_back(it->second.lat);
            record.force_lngs.push_back(it->second.lng);
        }
        return std::move(record);
    }
};

}  // namespace

PrivacyRiskRecord assess_privacy_risk(const PrivacyRiskInputs& in) {
    check_inputs(in);
    const PopulationKnowledge pop = population_knowledge(in);
    const ToleranceBand band = tolerance_band(in.tolerance);
    constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

    PrivacyRiskRecord normal;
    ForcedRecords forced;
    AttackInstance instance;
    InstanceCountCache cache(in.attack);
    for (const std::uint64_t target : in.target_user_indices) {
        if (target >= pop.users() || pop.element_count(target) == 0) continue;
        cache.clear();
        const std::uint64_t n = pop.element_count(target);
        AttackInstances instances(n, instance_size(in.attack, in.knowledge_length, n));
        double risk = 0.0;
        // The smallest count so far: a count at or above it cannot raise the
        // risk, so counting stops there; once it is 1 no instance can.
        std::uint64_t fewest = kUnbounded;
        std::uint64_t number = 0;
        do {
            ++number;
            build_attack_instance(pop, target, instances.positions(), instance);
            // A count kept while counting stopped at an earlier `fewest` is still
            // at least the present one, which only decreases.
            std::uint64_t count;
            if (const std::uint64_t* kept = cache.find(instance)) {
                count = *kept;
            } else {
                count = count_matching_users(pop, instance, band, in.force_instances ? kUnbounded : fewest);
                cache.remember(count);
            }
            if (count == 0) continue;
            const double p = 1.0 / static_cast<double>(count);
            if (in.force_instances) {
                forced.append(pop, target, number, instance, p);
                continue;
            }
            if (p > risk) risk = p;
            if (count < fewest) fewest = count;
            if (fewest == 1) break;
        } while (instances.next());
        if (!in.force_instances && risk > 0.0) {
            normal.user_indices.push_back(target);
            normal.risks.push_back(risk);
        }
    }
    return in.force_instances ? std::move(forced).finish() : normal;
}

}  // namespace korvane::privacy
