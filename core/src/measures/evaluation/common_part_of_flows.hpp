// Common part of links and of commuters between two origin-destination flow
// tables, over identifiers of one width (dense uint32 codes or raw uint64 ids).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "utils/validity_bitmap.hpp"

namespace korvane {

// One row per flow record. A null origin or destination removes the row; an
// absent weight column weighs every row 1.0, a null weight counts as 0.0.
template <class Id>
struct FlowTable {
    std::span<const Id> origin;
    ValidityBitmap origin_validity;
    std::span<const Id> destination;
    ValidityBitmap destination_validity;
    std::optional<std::span<const double>> weight;
    ValidityBitmap weight_validity;
};

// A directed pair (origin, destination): packed into one 64-bit key for
// uint32 codes.
template <class Id>
using FlowKey = std::conditional_t<sizeof(Id) == 4, std::uint64_t, std::pair<Id, Id>>;

struct FlowWeight {
    double weight = 0.0;      // summed in row order
    std::uint64_t order = 0;  // the pair's place in order of first appearance
};

// The summed weight of every directed pair that kept a row of non-zero weight,
// and the total weight of the kept rows summed in row order. The weight is
// stored beside the key, so a row costs one probe of the table; the order of
// first appearance, through which every sum over the pairs runs (so that none
// depends on hashing), is laid out only when it is needed.
template <class Id>
struct FlowMap {
    boost::unordered_flat_map<FlowKey<Id>, FlowWeight, boost::hash<FlowKey<Id>>> pairs;
    double total = 0.0;

    // The pairs and their weights in order of first appearance.
    std::vector<std::pair<FlowKey<Id>, double>> in_order() const {
        std::vector<std::pair<FlowKey<Id>, double>> out(pairs.size());
        for (const auto& [key, entry] : pairs) out[entry.order] = {key, entry.weight};
        return out;
    }
};

// The flow map of rows [start, end). A weight that is NaN, infinite or below
// zero throws InvalidInput "flow weights must be finite and non-negative", also
// on a row that would be ignored; -0.0 is accepted. Self-loops and rows of zero
// weight are ignored. Every kept weight is multiplied by `weight_scale` (a power
// of two) once it has passed the checks.
template <class Id>
FlowMap<Id> od_flow_map(const FlowTable<Id>& table, std::uint64_t start, std::uint64_t end,
                        double weight_scale = 1.0);

// 2 c / n: c pairs of `a` that `b` also holds, n pairs in both maps together;
// 0.0 when both maps are empty.
template <class Id>
double common_part_of_links_maps(const FlowMap<Id>& a, const FlowMap<Id>& b);

// 2 S / (total a + total b), S the sum of the smaller weight of every pair,
// walked over the map with fewer pairs (a on a tie) in its order of first
// appearance from -0.0; 0.0 when neither table kept a row.
template <class Id>
double common_part_of_commuters_maps(const FlowMap<Id>& a, const FlowMap<Id>& b);

// The two measures over whole tables: the flow map of a, then of b, then the
// measure. CPC is a ratio of weight sums: when a sum of finite weights overflows,
// the maps are built again over weights scaled by a power of two that keeps every
// sum finite, so the result stays a share rather than NaN.
template <class Id>
double common_part_of_links_tables(const FlowTable<Id>& a, const FlowTable<Id>& b);
template <class Id>
double common_part_of_commuters_tables(const FlowTable<Id>& a, const FlowTable<Id>& b);

extern template FlowMap<std::uint32_t> od_flow_map(const FlowTable<std::uint32_t>&, std::uint64_t, std::uint64_t,
                                                   double);
extern template FlowMap<std::uint64_t> od_flow_map(const FlowTable<std::uint64_t>&, std::uint64_t, std::uint64_t,
                                                   double);
extern template double common_part_of_links_maps(const FlowMap<std::uint32_t>&, const FlowMap<std::uint32_t>&);
extern template double common_part_of_links_maps(const FlowMap<std::uint64_t>&, const FlowMap<std::uint64_t>&);
extern template double common_part_of_commuters_maps(const FlowMap<std::uint32_t>&, const FlowMap<std::uint32_t>&);
extern template double common_part_of_commuters_maps(const FlowMap<std::uint64_t>&, const FlowMap<std::uint64_t>&);
extern template double common_part_of_links_tables(const FlowTable<std::uint32_t>&, const FlowTable<std::uint32_t>&);
extern template double common_part_of_links_tables(const FlowTable<std::uint64_t>&, const FlowTable<std::uint64_t>&);
extern template double common_part_of_commuters_tables(const FlowTable<std::uint32_t>&,
                                                       const FlowTable<std::uint32_t>&);
extern template double common_part_of_commuters_tables(const FlowTable<std::uint64_t>&,
                                                       const FlowTable<std::uint64_t>&);

}  // namespace korvane
