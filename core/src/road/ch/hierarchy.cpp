#include "road/ch/hierarchy.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>

#include "road/ch/contraction.hpp"
#include "utils/checked.hpp"
#include "utils/chunks.hpp"
#include "utils/errors.hpp"
#include "utils/radix_sort.hpp"

namespace korvane::road::ch {

namespace {

constexpr std::uint64_t kInfinity = std::numeric_limits<std::uint64_t>::max();

}  // namespace

Hierarchy Hierarchy::prepare(std::span<const std::uint64_t> tails, std::span<const std::uint64_t> heads,
                             std::span<const std::uint64_t> weights, CoreSwitch core) {
    const std::size_t m = tails.size();
    check_invariant(heads.size() == m && weights.size() == m, "edge columns of unequal length");
    // Arc ids (edges and shortcuts) and positions are 32-bit.
    if (m >= std::numeric_limits<std::uint32_t>::max() / 2) throw SizeOverflow();
    std::atomic<bool> valid = true;
    for_each_chunk(m, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t e = begin; e < end; ++e) {
            if (tails[e] == heads[e] || weights[e] == 0 ||
                (e > 0 && std::pair(tails[e - 1], heads[e - 1]) >= std::pair(tails[e], heads[e]))) {
                valid.store(false, std::memory_order_relaxed);
                return;
            }
        }
    });
    check_invariant(valid, "self-loop, zero weight or edges out of strictly increasing (tail, head) order");

    Hierarchy h;
    h.edge_count_ = m;
    if (m == 0) return h;

    // The node ids: the tails come sorted, the heads are sorted here.
    UninitVector<std::uint64_t> sorted_heads(heads.begin(), heads.end());
    parallel_radix_sort(sorted_heads);
    sorted_heads.erase(std::unique(sorted_heads.begin(), sorted_heads.end()), sorted_heads.end());
    std::vector<std::uint64_t> distinct_tails;
    std::unique_copy(tails.begin(), tails.end(), std::back_inserter(distinct_tails));
    h.ids_.reserve(distinct_tails.size() + sorted_heads.size());
    std::set_union(distinct_tails.begin(), distinct_tails.end(), sorted_heads.begin(), sorted_heads.end(),
                   std::back_inserter(h.ids_));
    h.ids_.shrink_to_fit();
    h.node_count_ = h.ids_.back() + 1;
    const auto n = static_cast<std::uint32_t>(h.ids_.size());

    auto position = [&](std::uint64_t id) {
        return static_cast<std::uint32_t>(std::lower_bound(h.ids_.begin(), h.ids_.end(), id) - h.ids_.begin());
    };
    UninitVector<std::uint32_t> tail_pos(m), head_pos(m);
    for_each_chunk(m, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t e = begin; e < end; ++e) {
            tail_pos[e] = position(tails[e]);
            head_pos[e] = position(heads[e]);
        }
    });

    ContractedGraph c = contract_graph(n, tail_pos, head_pos, weights, core);
    h.rank_by_position_ = std::move(c.rank_of_node);
    h.fwd_first_ = std::move(c.fwd_first);
    h.bwd_first_ = std::move(c.bwd_first);
    h.fwd_arcs_ = std::move(c.fwd_arcs);
    h.bwd_arcs_ = std::move(c.bwd_arcs);
    h.shortcut_children_ = std::move(c.shortcut_children);
    h.core_begin_ = std::min(c.core_begin, h.ranked_node_count());
    return h;
}

std::optional<std::uint32_t> Hierarchy::rank_of(std::uint64_t id) const {
    if (id >= node_count_) return std::nullopt;
    if (ids_.size() == node_count_) return rank_by_position_[id];
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (it == ids_.end() || *it != id) return std::nullopt;
    return rank_by_position_[it - ids_.begin()];
}

void Hierarchy::unpack(std::uint32_t id, std::vector<std::uint32_t>& edges, std::vector<std::uint32_t>& stack) const {
    stack.clear();
    stack.push_back(id);
    while (!stack.empty()) {
        const std::uint32_t a = stack.back();
        stack.pop_back();
        if (a < edge_count_) {
            edges.push_back(a);
        } else {
            const auto [first, second] = shortcut_children_[a - edge_count_];
            stack.push_back(second);
            stack.push_back(first);
        }
    }
}

PathCalculator::PathCalculator(const Hierarchy& hierarchy) : hierarchy_(&hierarchy) {
    const Label unreached{kInfinity, 0, 0};
    forward_.labels.assign(hierarchy.ranked_node_count(), unreached);
    backward_.labels.assign(hierarchy.ranked_node_count(), unreached);
}

std::optional<std::uint64_t> PathCalculator::shortest_path(std::uint64_t source, std::uint64_t target,
                                                           std::vector<std::uint32_t>& edges) {
    edges.clear();
    const Hierarchy& h = *hierarchy_;
    if (source >= h.node_count() || target >= h.node_count()) return std::nullopt;
    if (source == target) return 0;
    const auto s = h.rank_of(source), t = h.rank_of(target);
    if (!s || !t) return std::nullopt;

    std::uint64_t best = kInfinity;
    const auto top = meet(*s, *t, best);
    if (top) {
        arcs_.clear();
        for (std::uint32_t u = *top; u != *s; u = forward_.labels[u].parent) arcs_.push_back(forward_.labels[u].arc);
        std::reverse(arcs_.begin(), arcs_.end());
        for (std::uint32_t u = *top; u != *t; u = backward_.labels[u].parent) arcs_.push_back(backward_.labels[u].arc);
        for (std::uint32_t a : arcs_) h.unpack(a, edges, stack_);
    }
    reset();
    if (!top) return std::nullopt;
    return best;
}

// Bidirectional upward search with stall-on-demand below the core: a node
// reached more cheaply through a higher neighbour is not expanded. Returns the rank where
// the best path turns, with its weight in `best`.
std::optional<std::uint32_t> PathCalculator::meet(std::uint32_t s, std::uint32_t t, std::uint64_t& best) {
    const Hierarchy& h = *hierarchy_;
    auto reach = [](Side& side, std::uint32_t node, std::uint64_t d, std::uint32_t parent, std::uint32_t arc) {
        Label& l = side.labels[node];
        if (l.dist == kInfinity) side.touched.push_back(node);
        l = {d, parent, arc};
        side.heap.push(d, node);
    };
    reach(forward_, s, 0, s, 0);
    reach(backward_, t, 0, t, 0);
    std::optional<std::uint32_t> top;
    for (;;) {
        const std::uint64_t f = forward_.heap.empty() ? kInfinity : forward_.heap.min();
        const std::uint64_t b = backward_.heap.empty() ? kInfinity : backward_.heap.min();
        if (std::min(f, b) >= best) break;
        const bool is_forward = f <= b;
        Side& side = is_forward ? forward_ : backward_;
        const Side& other = is_forward ? backward_ : forward_;
        const auto [d, u] = side.heap.pop();
        if (d != side.labels[u].dist) continue;

        const std::uint64_t other_d = other.labels[u].dist;
        if (other_d != kInfinity) {
            const std::uint64_t total = saturating_add(d, other_d);
            if (total < best) {
                best = total;
                top = u;
            }
        }
        // In the eliminated core every arc is a shortest path and the lists
        // are long: looking for a stall there costs more than it saves.
        bool stalled = false;
        const auto down = u >= h.core_begin() ? std::span<const UpArc>{}
                          : is_forward        ? h.backward_arcs(u)
                                              : h.forward_arcs(u);
        for (const UpArc& a : down) {
            const std::uint64_t via = side.labels[a.head].dist;
            if (via != kInfinity && saturating_add(via, a.weight) < d) {
                stalled = true;
                break;
            }
        }
        if (stalled) continue;
        for (const UpArc& a : is_forward ? h.forward_arcs(u) : h.backward_arcs(u)) {
            const std::uint64_t nd = saturating_add(d, a.weight);
            if (nd < side.labels[a.head].dist) reach(side, a.head, nd, u, a.id);
        }
    }
    return top;
}

void PathCalculator::reset() {
    for (Side* side : {&forward_, &backward_}) {
        for (std::uint32_t v : side->touched) side->labels[v].dist = kInfinity;
        side->touched.clear();
        side->heap.clear();
    }
}

}  // namespace korvane::road::ch
