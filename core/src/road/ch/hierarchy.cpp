#include "road/ch/hierarchy.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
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
constexpr std::uint32_t kNoCoreNode = std::numeric_limits<std::uint32_t>::max();

}  // namespace

void refuse_arcs_past_32_bits() {
    throw SizeOverflow("the road network's edges and shortcuts cannot be numbered in 32 bits");
}

Hierarchy Hierarchy::prepare(std::span<const std::uint64_t> tails, std::span<const std::uint64_t> heads,
                             std::span<const std::uint64_t> weights, CoreSwitch core) {
    const std::size_t m = tails.size();
    check_invariant(heads.size() == m && weights.size() == m, "edge columns of unequal length");
    // Arc ids (edges and shortcuts) and positions are 32-bit.
    if (m >= std::numeric_limits<std::uint32_t>::max() / 2) refuse_arcs_past_32_bits();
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
    h.take_arcs(c);
    h.shortcut_children_ = std::move(c.shortcut_children);
    h.core_begin_ = std::min(c.core_begin, h.ranked_node_count());
    h.core_searched_ = c.core_searched;
    return h;
}

// The queries' form of the arcs: both lists of a rank side by side, heads and
// 32-bit weights together, the ids apart, weights that need more bits listed
// by position.
void Hierarchy::take_arcs(ContractedGraph& graph) {
    const auto n = static_cast<std::uint32_t>(graph.fwd_first.size() - 1);
    blocks_.resize(n);
    for_each_chunk(n, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            blocks_[r] = {graph.fwd_first[r] + graph.bwd_first[r],
                          static_cast<std::uint32_t>(graph.fwd_first[r + 1] - graph.fwd_first[r]),
                          static_cast<std::uint32_t>(graph.bwd_first[r + 1] - graph.bwd_first[r])};
        }
    });
    const std::uint64_t count = graph.fwd_arcs.size() + graph.bwd_arcs.size();
    arcs_.resize(count);
    arc_ids_.resize(count);
    // Where rank r's arcs of one direction are in the graph's lists.
    const auto list = [&](bool forward, std::uint64_t r) {
        return forward ? std::span<const UpArc>(graph.fwd_arcs).subspan(graph.fwd_first[r], blocks_[r].forward)
                       : std::span<const UpArc>(graph.bwd_arcs).subspan(graph.bwd_first[r], blocks_[r].backward);
    };
    for_each_chunk(n, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            std::uint64_t at = blocks_[r].first;
            for (const bool forward : {true, false}) {
                for (const UpArc& a : list(forward, r)) {
                    arcs_[at] = {a.head, a.weight < kHeavyArc ? static_cast<std::uint32_t>(a.weight) : kHeavyArc};
                    arc_ids_[at++] = a.id;
                }
            }
        }
    });
    heavy_ = select_in_order<std::pair<std::uint64_t, std::uint64_t>>(
        count, [&](std::size_t j) { return arcs_[j].weight == kHeavyArc; },
        [&](std::size_t j) {
            const auto r = static_cast<std::uint64_t>(
                std::upper_bound(blocks_.begin(), blocks_.end(), j,
                                 [](std::uint64_t p, const Block& b) { return p < b.first; }) -
                blocks_.begin() - 1);
            const std::uint64_t k = j - blocks_[r].first;
            const bool forward = k < blocks_[r].forward;
            return std::pair<std::uint64_t, std::uint64_t>(j, list(forward, r)[forward ? k : k - blocks_[r].forward].weight);
        });
    UninitVector<UpArc>().swap(graph.fwd_arcs);
    UninitVector<UpArc>().swap(graph.bwd_arcs);
}

std::uint64_t Hierarchy::heavy_weight(std::uint64_t position) const {
    const auto it = std::lower_bound(heavy_.begin(), heavy_.end(), std::pair(position, std::uint64_t{0}));
    check_invariant(it != heavy_.end() && it->first == position, "an arc marked heavy has no weight");
    return it->second;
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
            // The second is unpacked after the first's edges: its children
            // can be on their way meanwhile.
            if (second >= edge_count_) __builtin_prefetch(&shortcut_children_[second - edge_count_]);
            stack.push_back(second);
            stack.push_back(first);
        }
    }
}

PathCalculator::PathCalculator(const Hierarchy& hierarchy)
    : hierarchy_(&hierarchy), forward_{0, {}, {}}, backward_{1, {}, {}} {
    const std::uint32_t n = hierarchy.ranked_node_count();
    labels_.resize(n);
    for (Label& l : labels_) l.dist[0] = l.dist[1] = kInfinity;
    core_marks_.assign((n - hierarchy.core_begin()) / 64 + 1, 0);
    core_lowest_ = kNoCoreNode;
    core_highest_ = 0;
    queued_below_ = hierarchy.core_begin();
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
        for (std::uint32_t u = *top; u != *s; u = labels_[u].via[0].parent) arcs_.push_back(h.arc_id(labels_[u].via[0].arc));
        std::reverse(arcs_.begin(), arcs_.end());
        for (std::uint32_t u = *top; u != *t; u = labels_[u].via[1].parent) arcs_.push_back(h.arc_id(labels_[u].via[1].arc));
        for (std::uint32_t a : arcs_) h.unpack(a, edges, stack_);
    }
    reset();
    if (!top) return std::nullopt;
    return best;
}

// Gives `node` the distance d through the arc at position `arc` from
// `parent`: a node below queued_below_ joins the side's queue, a core node is
// marked for the core's turn.
void PathCalculator::reach(Side& side, std::uint32_t node, std::uint64_t d, std::uint32_t parent, std::uint32_t arc) {
    Label& l = labels_[node];
    if (l.dist[side.index] == kInfinity) side.touched.push_back(node);
    l.dist[side.index] = d;
    l.via[side.index] = {parent, arc};
    if (node < queued_below_) {
        side.heap.push(d, node);
        hierarchy_->prefetch_block(node);
        return;
    }
    const std::uint32_t c = node - hierarchy_->core_begin();
    core_marks_[c / 64] |= std::uint64_t{1} << (c % 64);
    core_lowest_ = std::min(core_lowest_, c);
    core_highest_ = std::max(core_highest_, c);
}

// Offers the paths through u's arcs on one side, u at distance d; only those
// lighter than `best` can matter. With `meet_on_arcs`, a node the other side
// has reached also offers the path through it.
void PathCalculator::relax(Side& side, std::uint32_t u, std::uint64_t d, std::uint64_t& best,
                           std::optional<std::uint32_t>& top, bool meet_on_arcs) {
    const Hierarchy& h = *hierarchy_;
    const auto arcs = h.arcs(side.forward(), u);
    const std::uint64_t first = h.arcs_begin(side.forward(), u);
    space_.relaxed += arcs.size();
    for (std::size_t k = 0; k < arcs.size(); ++k) {
        const SearchArc a = arcs[k];
        const std::uint64_t w = a.weight != kHeavyArc ? a.weight : h.heavy_weight(first + k);
        const std::uint64_t nd = saturating_add(d, w);
        if (nd >= best || nd >= dist(side, a.head)) continue;
        reach(side, a.head, nd, u, static_cast<std::uint32_t>(first + k));
        const std::uint64_t other = labels_[a.head].dist[1 - side.index];
        if (meet_on_arcs && other != kInfinity && saturating_add(nd, other) < best) {
            best = saturating_add(nd, other);
            top = a.head;
        }
    }
}

// Bidirectional search; returns the rank where the best path turns, with its
// weight in `best`. Below the core, upward Dijkstra with stall-on-demand: a
// node reached more cheaply through a higher neighbour is not expanded. The
// core nodes reached are marked, and taken once the searches below are done
// (their labels from below are then final).
std::optional<std::uint32_t> PathCalculator::meet(std::uint32_t s, std::uint32_t t, std::uint64_t& best) {
    const Hierarchy& h = *hierarchy_;
    reach(forward_, s, 0, s, 0);
    reach(backward_, t, 0, t, 0);
    std::optional<std::uint32_t> top;
    for (;;) {
        const std::uint64_t f = forward_.heap.empty() ? kInfinity : forward_.heap.min();
        const std::uint64_t b = backward_.heap.empty() ? kInfinity : backward_.heap.min();
        if (std::min(f, b) >= best) break;
        Side& side = f <= b ? forward_ : backward_;
        const auto [d, u] = side.heap.pop();
        const Label& l = labels_[u];
        if (d != l.dist[side.index]) continue;
        ++space_.settled;
        if (!side.heap.empty()) h.prefetch_arcs(side.heap.min_node());
        const std::uint64_t other = l.dist[1 - side.index];
        if (other != kInfinity && saturating_add(d, other) < best) {
            best = saturating_add(d, other);
            top = u;
        }
        bool stalled = false;
        const auto down = h.arcs(!side.forward(), u);
        const std::uint64_t first = h.arcs_begin(!side.forward(), u);
        for (std::size_t k = 0; k < down.size() && !stalled; ++k) {
            ++space_.stall_scanned;
            const std::uint64_t via = dist(side, down[k].head);
            if (via == kInfinity) continue;
            const SearchArc a = down[k];
            stalled = saturating_add(via, a.weight != kHeavyArc ? a.weight : h.heavy_weight(first + k)) < d;
        }
        if (!stalled) relax(side, u, d, best, top, false);
    }
    for (Side* side : {&forward_, &backward_}) side->heap.clear();  // what is left weighs at least `best`
    if (core_lowest_ == kNoCoreNode) return top;
    if (h.core_searched()) {
        search_core(best, top);
    } else {
        scan_eliminated_core(best, top);
    }
    return top;
}

// Calls visit(rank) for each marked core node in rank order, unmarking it;
// visit may mark nodes above it.
template <class Visit>
void PathCalculator::take_core_marks(Visit&& visit) {
    const std::uint32_t core = hierarchy_->core_begin();
    for (std::uint32_t w = core_lowest_ / 64; w <= core_highest_ / 64; ++w) {
        while (core_marks_[w] != 0) {
            const auto bit = static_cast<std::uint32_t>(std::countr_zero(core_marks_[w]));
            core_marks_[w] &= core_marks_[w] - 1;
            visit(core + w * 64 + bit);
        }
    }
    core_lowest_ = kNoCoreNode;
    core_highest_ = 0;
}

// An eliminated core in rank order: every arc climbs, so a node's distances
// are final when it comes up, and no queue is needed where the lists are long
// (every arc there is a shortest path, so stall checks cost more than they
// save).
void PathCalculator::scan_eliminated_core(std::uint64_t& best, std::optional<std::uint32_t>& top) {
    take_core_marks([&](std::uint32_t u) {
        ++space_.settled;
        const std::uint64_t df = labels_[u].dist[0], db = labels_[u].dist[1];
        if (df != kInfinity && db != kInfinity && saturating_add(df, db) < best) {
            best = saturating_add(df, db);
            top = u;
        }
        if (df < best) relax(forward_, u, df, best, top, false);
        if (db < best) relax(backward_, u, db, best, top, false);
    });
}

// A core left to the searches: bidirectional Dijkstra among its nodes, from
// the distances the searches below gave them, over all its arcs; it stops
// once the two queues' least distances together reach the best path.
void PathCalculator::search_core(std::uint64_t& best, std::optional<std::uint32_t>& top) {
    const Hierarchy& h = *hierarchy_;
    take_core_marks([&](std::uint32_t u) {
        const std::uint64_t df = labels_[u].dist[0], db = labels_[u].dist[1];
        if (df != kInfinity && db != kInfinity && saturating_add(df, db) < best) {
            best = saturating_add(df, db);
            top = u;
        }
        if (df < best) forward_.heap.push(df, u);
        if (db < best) backward_.heap.push(db, u);
    });
    queued_below_ = h.ranked_node_count();
    for (;;) {
        const std::uint64_t f = forward_.heap.empty() ? kInfinity : forward_.heap.min();
        const std::uint64_t b = backward_.heap.empty() ? kInfinity : backward_.heap.min();
        if (saturating_add(f, b) >= best) break;
        Side& side = f <= b ? forward_ : backward_;
        const auto [d, u] = side.heap.pop();
        if (d != dist(side, u)) continue;
        ++space_.settled;
        relax(side, u, d, best, top, true);
    }
    queued_below_ = h.core_begin();
}

void PathCalculator::reset() {
    for (Side* side : {&forward_, &backward_}) {
        for (std::uint32_t v : side->touched) labels_[v].dist[side->index] = kInfinity;
        side->touched.clear();
        side->heap.clear();
    }
}

}  // namespace korvane::road::ch
