#include "models/social_graph.hpp"

#include <algorithm>
#include <cmath>

#include "utils/checked.hpp"
#include "utils/random.hpp"

namespace korvane::models {

namespace {

// Offsets for n_nodes lists, checked: n_nodes + 1 must fit.
std::vector<std::uint64_t> zero_offsets(std::uint64_t n_nodes) {
    return std::vector<std::uint64_t>(checked_add<std::uint64_t>(n_nodes, 1), 0);
}

// Turns per-node counts (at offsets[v + 1]) into running offsets.
void accumulate_offsets(std::vector<std::uint64_t>& offsets) {
    for (std::size_t v = 1; v < offsets.size(); ++v) offsets[v] += offsets[v - 1];
}

}  // namespace

SocialGraphCsr edges_to_csr(std::span<const std::uint64_t> srcs, std::span<const std::uint64_t> dsts,
                            std::uint64_t n_nodes) {
    const std::size_t m = std::min(srcs.size(), dsts.size());
    const auto kept = [&](std::size_t i) { return srcs[i] < n_nodes && dsts[i] < n_nodes && srcs[i] != dsts[i]; };

    // Every kept pair in both directions, first placed by its second node...
    std::vector<std::uint64_t> by_second = zero_offsets(n_nodes);
    for (std::size_t i = 0; i < m; ++i)
        if (kept(i)) ++by_second[srcs[i] + 1], ++by_second[dsts[i] + 1];
    accumulate_offsets(by_second);
    const std::uint64_t directed = by_second.back();
    std::vector<std::uint64_t> firsts(directed), seconds(directed);
    {
        std::vector<std::uint64_t> fill(by_second.begin(), by_second.end() - 1);
        for (std::size_t i = 0; i < m; ++i) {
            if (!kept(i)) continue;
            const std::uint64_t a = srcs[i], b = dsts[i];
            firsts[fill[b]] = a, seconds[fill[b]++] = b;
            firsts[fill[a]] = b, seconds[fill[a]++] = a;
        }
    }
    // ...then stably by its first node, so that each node's list is ascending.
    SocialGraphCsr graph;
    graph.neighbor_starts = std::move(by_second);  // the same counts: every node is first as often as second
    graph.neighbors.resize(directed);
    {
        std::vector<std::uint64_t> fill(graph.neighbor_starts.begin(), graph.neighbor_starts.end() - 1);
        for (std::uint64_t k = 0; k < directed; ++k) graph.neighbors[fill[firsts[k]]++] = seconds[k];
    }
    // Repeated neighbours are adjacent now: keep each once.
    std::uint64_t out = 0, begin = 0;
    for (std::uint64_t v = 0; v < n_nodes; ++v) {
        const std::uint64_t end = graph.neighbor_starts[v + 1];
        graph.neighbor_starts[v] = out;
        for (std::uint64_t k = begin; k < end; ++k)
            if (k == begin || graph.neighbors[k] != graph.neighbors[k - 1]) graph.neighbors[out++] = graph.neighbors[k];
        begin = end;
    }
    graph.neighbor_starts[n_nodes] = out;
    graph.neighbors.resize(out);
    graph.neighbors.shrink_to_fit();
    return graph;
}

SocialGraphCsr random_geometric_graph(std::uint64_t n_nodes, std::uint64_t seed, double radius) {
    SocialGraphCsr graph;
    graph.neighbor_starts = zero_offsets(n_nodes);
    if (n_nodes == 0) return graph;
    checked_mul<std::size_t>(n_nodes, 2 * sizeof(double));
    Xoshiro256pp g(seed);
    std::vector<double> x(n_nodes), y(n_nodes);
    for (double& v : x) v = uniform_unit_f64(g);
    for (double& v : y) v = uniform_unit_f64(g);
    const double r2 = radius * radius;
    if (!(r2 >= 0.0)) return graph;  // NaN links nothing

    // Cells a little wider than the radius (never more per side than about
    // sqrt(n)): linked points lie in the same or neighbouring cells.
    const double side = std::sqrt(r2) * (1.0 + 1e-6);
    const double by_radius = side > 0.0 ? std::floor(1.0 / side) : INFINITY;
    const double by_count = std::ceil(std::sqrt(static_cast<double>(n_nodes)));
    const auto cells = static_cast<std::uint64_t>(std::max(1.0, std::min({by_radius, by_count, 32768.0})));
    const auto cell_of = [cells](double v) {
        return std::min(cells - 1, static_cast<std::uint64_t>(v * static_cast<double>(cells)));
    };
    std::vector<std::uint64_t> cell_starts(cells * cells + 1, 0), members(n_nodes);
    for (std::uint64_t i = 0; i < n_nodes; ++i) ++cell_starts[cell_of(y[i]) * cells + cell_of(x[i]) + 1];
    accumulate_offsets(cell_starts);
    {
        std::vector<std::uint64_t> fill(cell_starts.begin(), cell_starts.end() - 1);
        for (std::uint64_t i = 0; i < n_nodes; ++i) members[fill[cell_of(y[i]) * cells + cell_of(x[i])]++] = i;
    }

    // Each node's list: the linked points of the 3 x 3 cells around it, sorted.
    std::vector<std::uint64_t> list;
    for (std::uint64_t i = 0; i < n_nodes; ++i) {
        list.clear();
        const std::uint64_t cx = cell_of(x[i]), cy = cell_of(y[i]);
        for (std::uint64_t ny = cy == 0 ? 0 : cy - 1; ny <= std::min(cells - 1, cy + 1); ++ny) {
            for (std::uint64_t nx = cx == 0 ? 0 : cx - 1; nx <= std::min(cells - 1, cx + 1); ++nx) {
                const std::uint64_t c = ny * cells + nx;
                for (std::uint64_t k = cell_starts[c]; k < cell_starts[c + 1]; ++k) {
                    const std::uint64_t j = members[k];
                    if (j == i) continue;
                    // The same bits as x[min] - x[max]: negation is exact.
                    const double dx = x[i] - x[j], dy = y[i] - y[j];
                    if (r2 >= dx * dx + dy * dy) list.push_back(j);
                }
            }
        }
        std::sort(list.begin(), list.end());
        graph.neighbors.insert(graph.neighbors.end(), list.begin(), list.end());
        graph.neighbor_starts[i + 1] = graph.neighbors.size();
    }
    return graph;
}

}  // namespace korvane::models
