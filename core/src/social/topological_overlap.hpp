// Topological overlap of the edges of an undirected contact graph: the share
// of the endpoints' neighbour lists they have in common.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "social/contact_adjacency.hpp"

namespace korvane {

// Bitmaps of the neighbour lists of high-degree nodes, so that the common
// neighbours of two hubs are counted word by word. Only nodes of degree at
// least max(64, 2 × words_per_row) get a row, in id order, while the rows
// fit in kBitRowBudgetWords words.
struct NeighbourBitRows {
    static constexpr std::uint64_t kNoRow = ~std::uint64_t{0};
    static constexpr std::uint64_t kBitRowBudgetWords = std::uint64_t{1} << 29;

    std::uint64_t words_per_row = 0;
    std::vector<std::uint64_t> row_start;  // per node, kNoRow for none; empty when no node has a row
    std::vector<std::uint64_t> bits;

    const std::uint64_t* row(std::uint32_t x) const {
        if (row_start.empty() || row_start[x] == kNoRow) return nullptr;
        return bits.data() + row_start[x];
    }
};

NeighbourBitRows build_neighbour_bit_rows(const ContactAdjacency& adj);

// The overlap of edge i, (u, v) = (edge_from[i], edge_to[i]): c / (deg(u) +
// deg(v) - c) in 32-bit arithmetic, c being the entries the two lists share
// (0.0 when the denominator is 0). The endpoints are not excluded: an edge
// whose endpoints share no neighbour has overlap 0, a triangle edge 1/3. With
// repeated entries the way c is counted follows the rows: a merge takes per
// value the smaller multiplicity, a list tested against a row counts each of
// its entries, two rows count distinct values.
float edge_overlap(const ContactAdjacency& adj, const NeighbourBitRows& rows, std::span<const std::uint32_t> edge_from,
                   std::span<const std::uint32_t> edge_to, std::size_t i);

// The overlap of every edge, in edge order, as edge_overlap gives it. On a
// simple graph (ContactAdjacency::is_simple) the common neighbours of each
// edge are counted against marks of one endpoint's list instead, which gives
// the same c without rows or merges. Endpoints must be below node_count.
std::vector<float> topological_overlaps(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                                        std::span<const std::uint32_t> edge_to);

}  // namespace korvane
