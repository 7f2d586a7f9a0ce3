#include "models/social_graph.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "utils/checked.hpp"
#include "utils/errors.hpp"
#include "utils/random.hpp"

namespace korvane::models {

namespace {

// Offsets for n_nodes lists, charged as result entries.
std::vector<std::uint64_t> zero_offsets(std::uint64_t n_nodes, MemoryBudget& budget,
                                        std::uint64_t result_bytes_per_entry) {
    const std::uint64_t offsets = checked_add<std::uint64_t>(n_nodes, 1);
    budget.charge(offsets, result_bytes_per_entry, "offsets");
    return std::vector<std::uint64_t>(offsets, 0);
}

// The lists the count of a random geometric graph keeps (8 bytes each) so as
// not to find them again.
constexpr std::uint64_t kKeptEntries = std::uint64_t{1} << 24;

// Turns per-node counts (at offsets[v + 1]) into running offsets.
void accumulate_offsets(std::vector<std::uint64_t>& offsets) {
    for (std::size_t v = 1; v < offsets.size(); ++v) offsets[v] += offsets[v - 1];
}

// Points of the unit square binned into k x k cells: ids and coordinates in
// cell order (a cell's members in id order), and each cell's bounding box.
// The boxes decide whole cells exactly: rounding keeps the order of
// differences, squares and sums, so a box whose farthest corner is within the
// radius holds only linked points, and one whose nearest side is beyond it
// none.
class PointGrid {
public:
    PointGrid(std::span<const double> x, std::span<const double> y, double radius, MemoryBudget& budget)
        : reach_(radius * (1.0 + 0x1.0p-20) + 0x1.0p-50) {
        const std::uint64_t n = x.size();
        // Cells about as wide as the radius when nodes have few neighbours;
        // narrower for many, so that whole cells count at once and tests are
        // left to the cells the circle's border crosses. Never more cells
        // than points.
        const double nodes = static_cast<double>(n), by_radius = radius > 0.0 ? 1.0 / radius : INFINITY;
        const double balanced = std::max(by_radius, std::cbrt(0.5 * nodes * by_radius));
        side_ = static_cast<std::uint64_t>(std::clamp(std::floor(std::min(balanced, std::sqrt(nodes))), 1.0, 32768.0));
        const std::uint64_t cells = side_ * side_;
        budget.charge(cells, sizeof(std::uint64_t) + sizeof(Box), "cells");
        budget.charge(n, sizeof(std::uint64_t) + 2 * sizeof(double), "points");
        starts_.assign(cells + 1, 0);
        for (std::uint64_t i = 0; i < n; ++i) ++starts_[cell_of(x[i], y[i]) + 1];
        for (std::uint64_t c = 0; c < cells; ++c) starts_[c + 1] += starts_[c];
        ids_.resize(n);
        x_.resize(n);
        y_.resize(n);
        boxes_.assign(cells, Box{INFINITY, -INFINITY, INFINITY, -INFINITY});
        std::vector<std::uint64_t> fill(starts_.begin(), starts_.end() - 1);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t c = cell_of(x[i], y[i]), at = fill[c]++;
            ids_[at] = i, x_[at] = x[i], y_[at] = y[i];
            Box& b = boxes_[c];
            b.x_low = std::min(b.x_low, x[i]), b.x_high = std::max(b.x_high, x[i]);
            b.y_low = std::min(b.y_low, y[i]), b.y_high = std::max(b.y_high, y[i]);
        }
    }

    std::uint64_t cells() const { return side_ * side_; }
    // The positions [begin, end) of cell c's members.
    std::uint64_t begin(std::uint64_t c) const { return starts_[c]; }
    std::uint64_t end(std::uint64_t c) const { return starts_[c + 1]; }
    std::uint64_t id(std::uint64_t position) const { return ids_[position]; }

    // For the point at `position` of cell `own`, every other point with
    // r2 >= d2, d2 = dx * dx + dy * dy of the rounded differences:
    // whole(begin, end) for member positions all linked, one(position) for
    // each point found by its own test.
    template <class Whole, class One>
    void for_each_linked(std::uint64_t own, std::uint64_t position, double r2, Whole&& whole, One&& one) const {
        visit_cells(own, position, r2, whole, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t k = begin; k < end; ++k) {
                if (linked(position, k, r2) && k != position) one(k);
            }
        });
    }

    // How many points for_each_linked finds, counted without branches.
    std::uint64_t count_linked(std::uint64_t own, std::uint64_t position, double r2) const {
        std::uint64_t count = 0;
        visit_cells(
            own, position, r2, [&](std::uint64_t begin, std::uint64_t end) { count += end - begin; },
            [&](std::uint64_t begin, std::uint64_t end) {
                for (std::uint64_t k = begin; k < end; ++k) count += linked(position, k, r2);
                count -= own_cell_holds(position, begin, end);
            });
        return count;
    }

private:
    struct Box {
        double x_low, x_high, y_low, y_high;
    };

    // The cell index along one side of a coordinate, clamped to the grid; it
    // never decreases as the coordinate grows.
    std::uint64_t index_of(double v) const {
        if (!(v > 0.0)) return 0;
        return std::min(side_ - 1, static_cast<std::uint64_t>(std::min(v, 1.0) * static_cast<double>(side_)));
    }
    std::uint64_t cell_of(double x, double y) const { return index_of(y) * side_ + index_of(x); }

    // The rule of the definition between the points at two positions; the
    // same bits as x[min] - x[max], as negation is exact.
    bool linked(std::uint64_t a, std::uint64_t b, double r2) const {
        const double dx = x_[a] - x_[b], dy = y_[a] - y_[b];
        return r2 >= dx * dx + dy * dy;
    }
    static bool own_cell_holds(std::uint64_t position, std::uint64_t begin, std::uint64_t end) {
        return begin <= position && position < end;
    }

    // The cells that may hold a point within reach of the one at `position`
    // (in cell `own`): whole(begin, end) for member positions its box proves
    // linked (the point itself left out), partial(begin, end) for a cell
    // whose members need their own test; cells the box proves out of reach
    // are skipped.
    template <class Whole, class Partial>
    void visit_cells(std::uint64_t own, std::uint64_t position, double r2, Whole&& whole, Partial&& partial) const {
        const double xi = x_[position], yi = y_[position];
        const std::uint64_t cx_low = index_of(xi - reach_), cx_high = index_of(xi + reach_);
        const std::uint64_t cy_low = index_of(yi - reach_), cy_high = index_of(yi + reach_);
        for (std::uint64_t cy = cy_low; cy <= cy_high; ++cy) {
            for (std::uint64_t c = cy * side_ + cx_low, last = cy * side_ + cx_high; c <= last; ++c) {
                const std::uint64_t begin = starts_[c], end = starts_[c + 1];
                if (begin == end) continue;
                const Box& b = boxes_[c];
                const double near_x = xi < b.x_low ? b.x_low - xi : xi > b.x_high ? xi - b.x_high : 0.0;
                const double near_y = yi < b.y_low ? b.y_low - yi : yi > b.y_high ? yi - b.y_high : 0.0;
                if (near_x * near_x + near_y * near_y > r2) continue;
                const double far_x = std::max(std::abs(xi - b.x_low), std::abs(xi - b.x_high));
                const double far_y = std::max(std::abs(yi - b.y_low), std::abs(yi - b.y_high));
                if (!(r2 >= far_x * far_x + far_y * far_y)) {
                    partial(begin, end);
                } else if (c != own) {
                    whole(begin, end);
                } else {
                    if (position > begin) whole(begin, position);
                    if (position + 1 < end) whole(position + 1, end);
                }
            }
        }
    }

    // Beyond any rounding of |dx| <= radius: every linked point lies within
    // reach_ of a point along each axis.
    double reach_;
    std::uint64_t side_ = 1;
    std::vector<std::uint64_t> starts_, ids_;
    std::vector<double> x_, y_;
    std::vector<Box> boxes_;
};

}  // namespace

SocialGraphCsr edges_to_csr(std::span<const std::uint64_t> srcs, std::span<const std::uint64_t> dsts,
                            std::uint64_t n_nodes, MemoryBudget& budget, std::uint64_t result_bytes_per_entry) {
    const std::size_t m = std::min(srcs.size(), dsts.size());
    const auto kept = [&](std::size_t i) { return srcs[i] < n_nodes && dsts[i] < n_nodes && srcs[i] != dsts[i]; };

    // Every kept pair in both directions, first placed by its second node...
    std::vector<std::uint64_t> by_second = zero_offsets(n_nodes, budget, result_bytes_per_entry);
    for (std::size_t i = 0; i < m; ++i)
        if (kept(i)) ++by_second[srcs[i] + 1], ++by_second[dsts[i] + 1];
    accumulate_offsets(by_second);
    const std::uint64_t directed = by_second.back();
    budget.charge(directed, result_bytes_per_entry + 2 * sizeof(std::uint64_t), "neighbours");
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

SocialGraphCsr random_geometric_graph(std::uint64_t n_nodes, std::uint64_t seed, double radius, MemoryBudget& budget,
                                      std::uint64_t result_bytes_per_entry) {
    SocialGraphCsr graph;
    graph.neighbor_starts = zero_offsets(n_nodes, budget, result_bytes_per_entry);
    if (n_nodes == 0) return graph;
    budget.charge(n_nodes, 2 * sizeof(double), "points");
    Xoshiro256pp g(seed);
    std::vector<double> x(n_nodes), y(n_nodes);
    for (double& v : x) v = uniform_unit_f64(g);
    for (double& v : y) v = uniform_unit_f64(g);
    const double r2 = radius * radius;
    if (!(r2 >= 0.0)) return graph;  // NaN links nothing

    // A radius that reaches across the points' bounding box links every pair:
    // rounding keeps the order of differences, squares and sums, so no pair's
    // d2 passes the box's.
    const auto [x_low, x_high] = std::minmax_element(x.begin(), x.end());
    const auto [y_low, y_high] = std::minmax_element(y.begin(), y.end());
    const double box_x = *x_high - *x_low, box_y = *y_high - *y_low;
    if (r2 >= box_x * box_x + box_y * box_y) {
        budget.charge(checked_mul(n_nodes, n_nodes - 1), result_bytes_per_entry, "neighbours");
        graph.neighbors.resize(n_nodes * (n_nodes - 1));
        std::uint64_t at = 0;
        for (std::uint64_t i = 0; i < n_nodes; ++i) {
            for (std::uint64_t j = 0; j < n_nodes; ++j) {
                if (j != i) graph.neighbors[at++] = j;
            }
            graph.neighbor_starts[i + 1] = at;
        }
        return graph;
    }

    // Every list is counted and charged before the graph is allocated: a graph
    // too large to hold fails once the count passes the budget, before
    // filling memory (whole cells within the radius count without a test).
    // The count also keeps the lists it finds, in the order of the walk,
    // while they stay few; then they are only moved into place, else found
    // again. Points are visited cell by cell, so that neighbouring cells stay
    // in cache.
    const PointGrid grid(x, y, std::abs(radius), budget);
    std::vector<std::uint64_t>& starts = graph.neighbor_starts;
    std::vector<std::uint64_t> found;
    bool keep_found = true;
    for (std::uint64_t c = 0; c < grid.cells(); ++c) {
        for (std::uint64_t k = grid.begin(c); k < grid.end(c); ++k) {
            const std::uint64_t before = found.size();
            if (keep_found) {
                grid.for_each_linked(
                    c, k, r2,
                    [&](std::uint64_t begin, std::uint64_t end) {
                        for (std::uint64_t m = begin; m < end; ++m) found.push_back(grid.id(m));
                    },
                    [&](std::uint64_t m) { found.push_back(grid.id(m)); });
            }
            const std::uint64_t linked = keep_found ? found.size() - before : grid.count_linked(c, k, r2);
            budget.charge(linked, result_bytes_per_entry, "neighbours");
            starts[grid.id(k) + 1] = linked;
            if (keep_found && found.size() > kKeptEntries) {
                keep_found = false;
                std::vector<std::uint64_t>().swap(found);
            }
        }
    }
    accumulate_offsets(starts);
    graph.neighbors.resize(starts[n_nodes]);
    std::uint64_t from = 0;
    for (std::uint64_t c = 0; c < grid.cells(); ++c) {
        for (std::uint64_t k = grid.begin(c); k < grid.end(c); ++k) {
            const std::uint64_t i = grid.id(k);
            std::uint64_t* const list = graph.neighbors.data() + starts[i];
            std::uint64_t* out = list;
            if (keep_found) {
                out = std::copy_n(found.begin() + static_cast<std::ptrdiff_t>(from), starts[i + 1] - starts[i], out);
                from += starts[i + 1] - starts[i];
            } else {
                grid.for_each_linked(
                    c, k, r2,
                    [&](std::uint64_t begin, std::uint64_t end) {
                        for (std::uint64_t m = begin; m < end; ++m) *out++ = grid.id(m);
                    },
                    [&](std::uint64_t m) { *out++ = grid.id(m); });
            }
            check_invariant(out == graph.neighbors.data() + starts[i + 1], "a list differs from its count");
            std::sort(list, out);
        }
    }
    return graph;
}

}  // namespace korvane::models
