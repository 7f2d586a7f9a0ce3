#include "social/clustering.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

namespace korvane {

namespace {

double coefficient(std::uint64_t t, std::uint64_t k) {
    return k < 2 ? 0.0 : 2.0 * static_cast<double>(t) / static_cast<double>(k * (k - 1));
}

// Per node, its neighbours of higher rank, rank being (degree, id); in id
// order, so that the lists stay sorted. for_ranges(n, body) runs
// body(begin, end) over node ranges covering [0, n).
template <class ForRanges>
ContactAdjacency higher_ranked_neighbours(const ContactAdjacency& adj, const ForRanges& for_ranges) {
    const std::uint64_t n = adj.node_count();
    const auto ranks_above = [&](std::uint64_t x, std::uint64_t y) {
        return adj.degree(y) > adj.degree(x) || (adj.degree(y) == adj.degree(x) && y > x);
    };
    ContactAdjacency higher;
    higher.offsets.assign(n + 1, 0);
    for_ranges(n, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t x = begin; x < end; ++x) {
            std::uint64_t count = 0;
            for (const std::uint32_t y : adj.list(x)) count += ranks_above(x, y);
            higher.offsets[x + 1] = count;
        }
    });
    for (std::uint64_t x = 0; x < n; ++x) higher.offsets[x + 1] += higher.offsets[x];
    higher.neighbours.resize(higher.offsets[n]);
    for_ranges(n, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t x = begin; x < end; ++x) {
            std::uint64_t at = higher.offsets[x];
            for (const std::uint32_t y : adj.list(x)) {
                if (ranks_above(x, y)) higher.neighbours[at++] = y;
            }
        }
    });
    return higher;
}

// The edges between neighbours of x in a simple graph: each is found once,
// from its endpoint of lower rank, whose higher-ranked neighbours are tested
// against the marked neighbours of x. The marks (one bit per node, per
// worker) take an eighth of the memory of the adjacency's offsets per worker.
std::uint64_t edges_between_neighbours(const ContactAdjacency& adj, const ContactAdjacency& higher, std::uint64_t x,
                                       NeighbourMarks& marks) {
    const auto list = adj.list(x);
    if (list.size() < 2) return 0;
    std::uint64_t t = 0;
    marks.set(list);
    for (const std::uint32_t v : list) t += marks.count_marked(higher.list(v));
    marks.clear(list);
    return t;
}

// The coefficient of every node, the node ranges run by for_ranges (see
// higher_ranked_neighbours); each worker keeps marks of its own.
template <class ForRanges>
std::vector<double> coefficients(const ContactAdjacency& adj, const ForRanges& for_ranges) {
    const std::uint64_t n = adj.node_count();
    std::vector<double> values(n);
    if (!adj.is_simple()) {
        for_ranges(n, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t x = begin; x < end; ++x) values[x] = local_clustering_coefficient(adj, x);
        });
        return values;
    }
    const ContactAdjacency higher = higher_ranked_neighbours(adj, for_ranges);
    tbb::enumerable_thread_specific<NeighbourMarks> marks([n] { return NeighbourMarks(n); });
    for_ranges(n, [&](std::uint64_t begin, std::uint64_t end) {
        NeighbourMarks& mine = marks.local();
        for (std::uint64_t x = begin; x < end; ++x) {
            values[x] = coefficient(edges_between_neighbours(adj, higher, x, mine), adj.degree(x));
        }
    });
    return values;
}

}  // namespace

double local_clustering_coefficient(const ContactAdjacency& adj, std::uint64_t x) {
    const std::span<const std::uint32_t> list = adj.list(x);
    if (list.size() < 2) return 0.0;
    std::uint64_t t = 0;
    for (const std::uint32_t w : list) {
        const auto above_in = [w](std::span<const std::uint32_t> l) {
            return l.subspan(std::upper_bound(l.begin(), l.end(), w) - l.begin());
        };
        t += count_common_entries(above_in(list), above_in(adj.list(w)));
    }
    return coefficient(t, list.size());
}

std::vector<double> local_clustering_coefficients(const ContactAdjacency& adj) {
    return coefficients(adj, [](std::uint64_t n, const auto& body) {
        tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, 64),
                          [&](const tbb::blocked_range<std::uint64_t>& r) { body(r.begin(), r.end()); });
    });
}

std::vector<double> local_clustering_coefficients_serial(const ContactAdjacency& adj) {
    return coefficients(adj, [](std::uint64_t n, const auto& body) { body(0, n); });
}

std::vector<double> local_clustering_coefficients(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                                                  std::span<const std::uint32_t> edge_to) {
    return local_clustering_coefficients(build_contact_adjacency_parallel(node_count, edge_from, edge_to));
}

}  // namespace korvane
