/*
 * Computes, for each edge of an undirected contact graph, the share of neighbours its two
 * endpoints have in common. topological_overlaps builds the adjacency once and then takes one of
 * two paths. On a simple graph, edges are bucketed under their higher-ranked endpoint, whose list
 * is marked once per thread while each bucketed edge's other list is counted against the marks.
 * Otherwise hub nodes get bitmap rows, and edge_overlap picks per edge a merge, a list-against-row
 * test or a word-wise AND. On both paths each edge's result is written to its own slot only, so
 * the parallel loops need no locks.
 */
#include "social/topological_overlap.hpp"

#include <algorithm>
#include <bit>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

namespace korvane {

namespace {

// Node x sits in word x >> 6 at bit x & 63, so x = 70 is bit 6 of word 1; a value repeated in the
// list is counted once per occurrence.
std::uint64_t entries_in_row(std::span<const std::uint32_t> list, const std::uint64_t* row) {
    std::uint64_t c = 0;
    for (const std::uint32_t x : list) c += (row[x >> 6] >> (x & 63)) & 1;
    return c;
}

// c / (deg(u) + deg(v) - c) in 32-bit arithmetic, 0.0 for a zero denominator.
float overlap(std::uint64_t c, std::uint64_t degrees) {
    // Degrees equal to c means the denominator is zero. Otherwise, a triangle edge has c = 1 and
    // degrees 2 + 2, giving 1 / (4 - 1) = 1/3.
    if (degrees == c) return 0.0f;
    return static_cast<float>(c) / static_cast<float>(degrees - c);
}

// On a simple graph c is the number of common neighbours however it is
// counted. Each edge goes to its endpoint of higher rank (degree, then id),
// whose list is marked once for all its edges; only the other endpoint's
// shorter list is read per edge.
std::vector<float> simple_graph_overlaps(const ContactAdjacency& adj, std::span<const std::uint32_t> edge_from,
                                         std::span<const std::uint32_t> edge_to) {
    const std::uint64_t n = adj.node_count();
    const std::size_t edges = edge_from.size();
    const auto marker = [&](std::size_t i) {
        const std::uint32_t u = edge_from[i], v = edge_to[i];
        // Ties in degree go to the larger id, so every edge has exactly one marker: with equal
        // degrees, u = 5 and v = 2 give u.
        const bool v_ranks_higher = adj.degree(v) > adj.degree(u) || (adj.degree(v) == adj.degree(u) && v > u);
        return v_ranks_higher ? v : u;
    };
    // Counting sort by marker: first[x + 1] counts node x's edges, and the prefix sums then turn
    // the counts into start offsets.
    std::vector<std::uint64_t> first(n + 1, 0);
    for (std::size_t i = 0; i < edges; ++i) ++first[marker(i) + std::uint64_t{1}];
    for (std::uint64_t x = 1; x <= n; ++x) first[x] += first[x - 1];
    std::vector<std::uint64_t> cursor(first.begin(), first.end() - 1);
    std::vector<std::size_t> marked_edges(edges);
    // Each node's bucket keeps its edges in edge order.
    for (std::size_t i = 0; i < edges; ++i) marked_edges[cursor[marker(i)]++] = i;
    // Frees the cursor's memory before the parallel pass.
    std::vector<std::uint64_t>().swap(cursor);

    std::vector<float> overlaps(edges);
    // One mark array per thread, reused for every node that thread handles; it must be back to
    // all-clear after each node, which is why the list is cleared below.
    tbb::enumerable_thread_specific<NeighbourMarks> marks([n] { return NeighbourMarks(n); });
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, 64), [&](const tbb::blocked_range<std::uint64_t>& r) {
        NeighbourMarks& mine = marks.local();
        for (std::uint64_t x = r.begin(); x != r.end(); ++x) {
            if (first[x] == first[x + 1]) continue;
            mine.set(adj.list(x));
            for (std::uint64_t k = first[x]; k < first[x + 1]; ++k) {
                const std::size_t i = marked_edges[k];
                // For a self-loop both ends are x, so other is x itself.
                const std::uint32_t other = edge_from[i] == x ? edge_to[i] : edge_from[i];
                overlaps[i] = overlap(mine.count_marked(adj.list(other)), adj.degree(x) + adj.degree(other));
            }
            mine.clear(adj.list(x));
        }
    });
    return overlaps;
}

}  // namespace

// Only nodes with at least max(64, 2 × words) neighbours get a row. For node_count = 10000 that is
// words = 157 and a threshold of 314. Rows are handed out in id order until the budget runs out.
NeighbourBitRows build_neighbour_bit_rows(const ContactAdjacency& adj) {
    const std::uint64_t node_count = adj.node_count();
    NeighbourBitRows rows;
    // Written so that no step wraps, whatever node_count is.
    const std::uint64_t words = node_count / 64 + (node_count % 64 != 0 ? 1 : 0);
    rows.words_per_row = words;
    // Saturates instead of doubling when 2 × words would overflow.
    const std::uint64_t threshold = std::max<std::uint64_t>(64, words > (~std::uint64_t{0}) / 2 ? ~std::uint64_t{0} : 2 * words);
    std::uint64_t used = 0;
    for (std::uint64_t x = 0; x < node_count; ++x) {
        if (adj.degree(x) < threshold) continue;
        // Every row has the same width, so once one row exceeds the budget no later node can fit.
        if (used + words > NeighbourBitRows::kBitRowBudgetWords) break;  // no later node fits either
        // Allocated only when the first row is granted, which keeps row_start empty when no node
        // qualifies; row() depends on that.
        if (rows.row_start.empty()) rows.row_start.assign(node_count, NeighbourBitRows::kNoRow);
        rows.row_start[x] = used;
        used += words;
    }
    if (used == 0) return rows;
    rows.bits.assign(used, 0);
    // Each node's row is a disjoint word range, so tasks set bits without interfering.
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, node_count, 1024),
                      [&](const tbb::blocked_range<std::uint64_t>& r) {
                          for (std::uint64_t x = r.begin(); x != r.end(); ++x) {
                              if (rows.row_start[x] == NeighbourBitRows::kNoRow) continue;
                              std::uint64_t* row = rows.bits.data() + rows.row_start[x];
                              for (const std::uint32_t y : adj.list(x)) {
                                  row[y >> 6] |= std::uint64_t{1} << (y & 63);
                              }
                          }
                      });
    return rows;
}

// Avoids a merge whenever one endpoint has a bitmap, testing the other list against it instead.
float edge_overlap(const ContactAdjacency& adj, const NeighbourBitRows& rows, std::span<const std::uint32_t> edge_from,
                   std::span<const std::uint32_t> edge_to, std::size_t i) {
    const std::uint32_t u = edge_from[i], v = edge_to[i];
    const std::uint64_t* row_u = rows.row(u);
    const std::uint64_t* row_v = rows.row(v);
    std::uint64_t c = 0;
    if (row_u == nullptr && row_v == nullptr) {
        c = count_common_entries(adj.list(u), adj.list(v));
    } else if (row_u == nullptr) {
        c = entries_in_row(adj.list(u), row_v);
    } else if (row_v == nullptr) {
        c = entries_in_row(adj.list(v), row_u);
    } else {
        // The AND of the two rows counts each common value once.
        for (std::uint64_t w = 0; w < rows.words_per_row; ++w) c += std::popcount(row_u[w] & row_v[w]);
    }
    return overlap(c, adj.degree(u) + adj.degree(v));
}

std::vector<float> topological_overlaps(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                                        std::span<const std::uint32_t> edge_to) {
    const ContactAdjacency adj = build_contact_adjacency_parallel(node_count, edge_from, edge_to);
    // The simple path needs neither bitmap rows nor merges.
    if (adj.is_simple()) return simple_graph_overlaps(adj, edge_from, edge_to);
    const NeighbourBitRows rows = build_neighbour_bit_rows(adj);
    std::vector<float> overlaps(edge_from.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, edge_from.size(), 256),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              overlaps[i] = edge_overlap(adj, rows, edge_from, edge_to, i);
                          }
                      });
    return overlaps;
}

}  // namespace korvane
