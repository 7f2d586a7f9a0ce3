// Common part of links and of commuters between two origin-destination flow
// tables, over identifiers of one width (dense uint32 codes or raw uint64 ids).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "utils/insertion_ordered_map.hpp"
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

// The summed weight of every directed pair that kept a row of non-zero weight,
// in order of first appearance (so no sum over the map depends on hashing),
// and the total weight of the kept rows summed in row order.
template <class Id>
struct FlowMap {
    InsertionOrderedMap<std::pair<Id, Id>, double> pairs;
    double total = 0.0;
};

// The flow map of rows [start, end). A weight that is NaN, infinite or below
// zero throws InvalidInput "flow weights must be finite and non-negative", also
// on a row that would be ignored; -0.0 is accepted. Self-loops and rows of zero
// weight are ignored.
template <class Id>
FlowMap<Id> od_flow_map(const FlowTable<Id>& table, std::uint64_t start, std::uint64_t end);

// 2 c / n: c pairs of `a` that `b` also holds, n pairs in both maps together;
// 0.0 when both maps are empty.
template <class Id>
double common_part_of_links_maps(const FlowMap<Id>& a, const FlowMap<Id>& b);

// 2 S / (total a + total b), S the sum of the smaller weight of every pair,
// walked over the map with fewer pairs (a on a tie) in its first-appearance
// order from -0.0; 0.0 when neither table kept a row.
template <class Id>
double common_part_of_commuters_maps(const FlowMap<Id>& a, const FlowMap<Id>& b);

extern template FlowMap<std::uint32_t> od_flow_map(const FlowTable<std::uint32_t>&, std::uint64_t, std::uint64_t);
extern template FlowMap<std::uint64_t> od_flow_map(const FlowTable<std::uint64_t>&, std::uint64_t, std::uint64_t);
extern template double common_part_of_links_maps(const FlowMap<std::uint32_t>&, const FlowMap<std::uint32_t>&);
extern template double common_part_of_links_maps(const FlowMap<std::uint64_t>&, const FlowMap<std::uint64_t>&);
extern template double common_part_of_commuters_maps(const FlowMap<std::uint32_t>&, const FlowMap<std::uint32_t>&);
extern template double common_part_of_commuters_maps(const FlowMap<std::uint64_t>&, const FlowMap<std::uint64_t>&);

}  // namespace korvane
