// A road network prepared once for routing: the contraction hierarchy of its
// kept directed edges, the node coordinates and each kept edge's weight and
// length.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "road/ch/hierarchy.hpp"
#include "utils/uninitialized.hpp"

namespace korvane::road {

struct RoadGraph {
    ch::Hierarchy hierarchy;
    // Coordinates of node id i at position i, degrees, as given; their length
    // is independent of the hierarchy's node count.
    std::vector<double> node_lat, node_lng;
    // The kept directed edges in increasing (tail, head) order, one per
    // ordered pair; the edge indices of a path point here.
    UninitVector<std::uint64_t> edge_tails, edge_heads;
    UninitVector<std::uint64_t> edge_weights;  // deciseconds, at least 1
    UninitVector<double> edge_lengths;         // metres, as given
};

// The values of a signed column as unsigned ids (or weights); InvalidInput
// "{name} must be non-negative" at the first negative value.
std::vector<std::uint64_t> node_ids_to_u64(std::span<const std::int64_t> values, const char* name);

// Prepares the network of the directed edges (edge_from[i], edge_to[i]):
// self-loops are dropped, a weight of 0 counts as 1, and of the edges of one
// ordered pair the lightest is kept (the earliest among equals, with its own
// length). The hierarchy's node count is the largest endpoint of a kept edge
// plus one. Throws InvalidInput when the kept weights sum beyond the largest
// signed 64-bit integer, so that no path's total can overflow.
RoadGraph build_road_graph(std::span<const std::uint64_t> edge_from, std::span<const std::uint64_t> edge_to,
                           std::span<const std::uint64_t> edge_weight_ds, std::span<const double> edge_length_m,
                           std::span<const double> node_lat, std::span<const double> node_lng);

}  // namespace korvane::road
