/*
 * Turns origin-destination tables into maps of directed pairs with summed weights, then compares
 * two maps by the share of pairs they hold in common (links) or by the share of weight they hold
 * in common (commuters). od_flow_map is the one builder; each table function builds a map of a,
 * then of b, then applies a map measure. Every pair records its order of first appearance, which
 * fixes the order of the commuters sum so its bits do not depend on hash iteration. The commuters
 * path builds both maps again with scaled weights when a sum has overflowed.
 */
#include "measures/evaluation/common_part_of_flows.hpp"

#include <algorithm>
#include <cmath>

#include "utils/errors.hpp"
#include "utils/overflow_scale.hpp"

namespace korvane {

template <class Id>
FlowMap<Id> od_flow_map(const FlowTable<Id>& table, std::uint64_t start, std::uint64_t end, double weight_scale) {
    FlowMap<Id> out;
    for (std::uint64_t r = start; r < end; ++r) {
        double weight = 1.0;
        // Without a weight column every row weighs 1.0; a null weight becomes 0.0, passes the
        // check below and is then dropped as a zero-weight row.
        if (table.weight) weight = table.weight_validity.valid(r) ? (*table.weight)[r] : 0.0;
        // Checked before the row can be ignored: a bad weight is an error wherever it stands.
        if (!(std::isfinite(weight) && weight >= 0.0))
            throw InvalidInput("flow weights must be finite and non-negative");
        if (!table.origin_validity.valid(r) || !table.destination_validity.valid(r)) continue;
        const Id origin = table.origin[r], destination = table.destination[r];
        // -0.0 compares equal to 0.0, so a -0.0 weight is dropped here as well.
        if (origin == destination || weight == 0.0) continue;
        // Scaled only after the check, so the check always sees the weight as given.
        weight *= weight_scale;
        FlowKey<Id> key;
        // A 32-bit origin fills the high half of the key and the destination the low half, so (1,
        // 2) and (2, 1) get different keys.
        if constexpr (sizeof(Id) == 4) {
            key = (std::uint64_t{origin} << 32) | destination;
        } else {
            key = {origin, destination};
        }
        // The order argument is evaluated before insertion, so a new pair gets the current count
        // as its order (0, 1, 2, ...) and a pair already present keeps its own. Rows (1→2, w 3),
        // (3→4, w 1), (1→2, w 2) give (1→2) order 0 weight 5, (3→4) order 1 weight 1, total 6.
        const auto [it, inserted] = out.pairs.try_emplace(key, FlowWeight{0.0, out.pairs.size()});
        it->second.weight += weight;
        out.total += weight;
    }
    return out;
}

template <class Id>
double common_part_of_links_maps(const FlowMap<Id>& a, const FlowMap<Id>& b) {
    const std::size_t n = a.pairs.size() + b.pairs.size();
    if (n == 0) return 0.0;
    std::uint64_t common = 0;
    // Example: a holds 3 pairs, b holds 2, and 2 of a's pairs are in b, giving 2·2 / 5 = 0.8.
    for (const auto& entry : a.pairs) common += b.pairs.contains(entry.first);
    return (2.0 * static_cast<double>(common)) / static_cast<double>(n);
}

template <class Id>
double common_part_of_commuters_maps(const FlowMap<Id>& a, const FlowMap<Id>& b) {
    const double total = a.total + b.total;
    if (total == 0.0) return 0.0;
    // Walking the smaller map keeps the lookups few; in_order fixes the order of the additions.
    const bool walk_b = b.pairs.size() < a.pairs.size();
    const auto& other = walk_b ? a.pairs : b.pairs;
    double shared = -0.0;
    for (const auto& [pair, weight] : (walk_b ? b : a).in_order()) {
        const auto there = other.find(pair);
        // Kept weights are positive, so a pair missing from the other map adds min(w, 0.0) = 0.0.
        shared += std::min(weight, there != other.end() ? there->second.weight : 0.0);
    }
    return (2.0 * shared) / total;
}

template <class Id>
double common_part_of_links_tables(const FlowTable<Id>& a, const FlowTable<Id>& b) {
    const FlowMap<Id> map_a = od_flow_map(a, 0, a.origin.size());
    return common_part_of_links_maps(map_a, od_flow_map(b, 0, b.origin.size()));
}

template <class Id>
double common_part_of_commuters_tables(const FlowTable<Id>& a, const FlowTable<Id>& b) {
    // The first attempt uses unscaled weights; the block frees both maps before any rebuild.
    double cpc;
    {
        const FlowMap<Id> map_a = od_flow_map(a, 0, a.origin.size());
        const FlowMap<Id> map_b = od_flow_map(b, 0, b.origin.size());
        cpc = common_part_of_commuters_maps(map_a, map_b);
        // A finite total together with a finite ratio means no sum overflowed, and the unscaled
        // result is returned.
        if (std::isfinite(map_a.total + map_b.total) && std::isfinite(cpc)) return cpc;
    }
    // The weights are finite, so a sum overflowed; twice the rows of both tables,
    // as the shared part is doubled.
    const double scale = overflow_free_scale(2 * (a.origin.size() + b.origin.size()));
    const FlowMap<Id> map_a = od_flow_map(a, 0, a.origin.size(), scale);
    return common_part_of_commuters_maps(map_a, od_flow_map(b, 0, b.origin.size(), scale));
}

// Explicit instantiations for both identifier widths, matching the extern declarations in the
// header, so other translation units link to these copies.
template FlowMap<std::uint32_t> od_flow_map(const FlowTable<std::uint32_t>&, std::uint64_t, std::uint64_t, double);
template FlowMap<std::uint64_t> od_flow_map(const FlowTable<std::uint64_t>&, std::uint64_t, std::uint64_t, double);
template double common_part_of_links_tables(const FlowTable<std::uint32_t>&, const FlowTable<std::uint32_t>&);
template double common_part_of_links_tables(const FlowTable<std::uint64_t>&, const FlowTable<std::uint64_t>&);
template double common_part_of_commuters_tables(const FlowTable<std::uint32_t>&, const FlowTable<std::uint32_t>&);
template double common_part_of_commuters_tables(const FlowTable<std::uint64_t>&, const FlowTable<std::uint64_t>&);
template double common_part_of_links_maps(const FlowMap<std::uint32_t>&, const FlowMap<std::uint32_t>&);
template double common_part_of_links_maps(const FlowMap<std::uint64_t>&, const FlowMap<std::uint64_t>&);
template double common_part_of_commuters_maps(const FlowMap<std::uint32_t>&, const FlowMap<std::uint32_t>&);
template double common_part_of_commuters_maps(const FlowMap<std::uint64_t>&, const FlowMap<std::uint64_t>&);

}  // namespace korvane
