// Individual mobility network: per user, the distinct directed moves between
// consecutive usable rows (locations by exact bits), counted and kept in order of
// first occurrence, flattened into one edge list for all users.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "measures/individual/groups.hpp"

namespace korvane {

struct MobilityEdge {
    double from_lat;
    double from_lng;
    double to_lat;
    double to_lng;
    std::uint64_t count;
};

struct MobilityNetworkInput {
    std::span<const double> lat;
    std::span<const double> lng;
    RowMask mask;
    bool self_loops;
};

// Edge lists of every group of a validated grouping, in group order, computed in
// parallel. A row is used when the mask allows it and both coordinates are
// finite; unused rows neither make edges nor break the chain.
std::vector<std::vector<MobilityEdge>> mobility_edges_indexed(const MobilityNetworkInput& in,
                                                              std::span<const std::uint64_t> indices,
                                                              std::span<const std::uint64_t> ends);
std::vector<std::vector<MobilityEdge>> mobility_edges_presorted(const MobilityNetworkInput& in,
                                                                std::span<const std::uint64_t> ends);

struct IndividualMobilityNetwork {
    std::vector<double> from_lat;
    std::vector<double> from_lng;
    std::vector<double> to_lat;
    std::vector<double> to_lng;
    std::vector<std::uint64_t> count;
    std::vector<std::uint64_t> user;
};

// The groups' lists one after the other in group order; user = group number.
IndividualMobilityNetwork compute_individual_mobility_network(std::vector<std::vector<MobilityEdge>>&& lists);

}  // namespace korvane
