// Neighbour lists of an undirected contact graph, and the count of entries
// two sorted lists have in common that the overlap and clustering measures
// share.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

// Compressed rows of an undirected multigraph over nodes 0..node_count-1: the
// list of node x is neighbours[offsets[x] .. offsets[x + 1]), sorted
// ascending. An edge (u, v) puts v into the list of u and u into the list of
// v; repeated edges stay repeated and a self loop puts u twice into its own
// list.
struct ContactAdjacency {
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> neighbours;

    std::uint64_t node_count() const { return offsets.size() - 1; }
    std::uint64_t degree(std::uint64_t x) const { return offsets[x + 1] - offsets[x]; }
    std::span<const std::uint32_t> list(std::uint64_t x) const {
        return std::span(neighbours).subspan(offsets[x], offsets[x + 1] - offsets[x]);
    }
    // No list holds its own node or a value twice: no self loop, no repeated
    // edge. On such graphs every way of counting common entries agrees.
    bool is_simple() const;
};

// One bit per node id, set for the neighbours of the node at hand: a worker's
// own scratch for testing many lists against one.
class NeighbourMarks {
public:
    explicit NeighbourMarks(std::uint64_t node_count) : bits_(node_count / 64 + 1) {}
    void set(std::span<const std::uint32_t> list) {
        for (const std::uint32_t y : list) bits_[y >> 6] |= std::uint64_t{1} << (y & 63);
    }
    // Clears what set(list) marked.
    void clear(std::span<const std::uint32_t> list) {
        for (const std::uint32_t y : list) bits_[y >> 6] = 0;
    }
    std::uint64_t count_marked(std::span<const std::uint32_t> list) const {
        std::uint64_t c = 0;
        for (const std::uint32_t y : list) c += (bits_[y >> 6] >> (y & 63)) & 1;
        return c;
    }

private:
    std::vector<std::uint64_t> bits_;
};

// Every endpoint must be below node_count (a broken requirement is a panic).
// A node_count too large for the per-node vectors is a MemoryError-kind
// exception (SizeOverflow or std::bad_alloc), never a wrapped size.
ContactAdjacency build_contact_adjacency(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                                         std::span<const std::uint32_t> edge_to);

// The same value, built on the current arena: the (node, neighbour) entries
// of both directions are sorted as packed 64-bit keys, which puts every list
// in place and in order at once.
ContactAdjacency build_contact_adjacency_parallel(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                                                  std::span<const std::uint32_t> edge_to);

// The number of matched pairs of a two-cursor merge of two ascending lists:
// per value, the smaller of its two multiplicities.
std::uint64_t count_common_entries(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

inline constexpr const char* kEndpointBeyondNodes = "edge endpoints must be smaller than node_count";

// InvalidInput "edge_from and edge_to must have the same length" unless equal.
void check_edge_column_lengths(std::size_t edge_from, std::size_t edge_to);

// The checks of an edge list given by a caller, each throwing InvalidInput:
// equal lengths, then every endpoint (edge_from first) below node_count.
void validate_contact_edges(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                            std::span<const std::uint32_t> edge_to);

}  // namespace korvane
