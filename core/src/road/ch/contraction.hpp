// Node ordering and contraction of a contraction hierarchy (inside the
// hierarchy's preparation).
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "road/ch/hierarchy.hpp"
#include "utils/uninitialized.hpp"

namespace korvane::road::ch {

// An arc a node keeps when it is contracted, toward a node contracted later.
struct UpArc {
    std::uint32_t head;  // the other end: its node id, its rank once all are ranked
    std::uint32_t id;    // input edge index, or the shortcut's index + the edge count
    std::uint64_t weight;
};

// The contracted graph: nodes by rank, and for each rank the arcs it kept to
// higher ranks (forward: rank -> head; backward: head -> rank) in CSR form.
struct ContractedGraph {
    std::vector<std::uint32_t> rank_of_node;
    std::vector<std::uint64_t> fwd_first, bwd_first;
    UninitVector<UpArc> fwd_arcs, bwd_arcs;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shortcut_children;
    std::uint32_t core_begin = 0xffffffff;  // rank of the first node of the core
    bool core_searched = false;             // the core was left to the searches, not eliminated
};

// Contracts the graph of `node_count` nodes whose edge i is (tails[i],
// heads[i], weights[i]); edge ids are the indices, shortcut k gets id
// edge count + k. Pairs are unique, no self-loops, weights at least 1.
ContractedGraph contract_graph(std::uint32_t node_count, std::span<const std::uint32_t> tails,
                               std::span<const std::uint32_t> heads, std::span<const std::uint64_t> weights,
                               CoreSwitch core);

}  // namespace korvane::road::ch
