#include "road/ch/contraction.hpp"

#include <algorithm>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "road/ch/distance_heap.hpp"
#include "utils/checked.hpp"

namespace korvane::road::ch {

namespace {

constexpr std::uint64_t kInfinity = std::numeric_limits<std::uint64_t>::max();
// Limits of the witness searches, in settled nodes and scanned arcs: small
// while a contraction is only estimated, larger when it is carried out. A
// search stopped early keeps the shortcut, so the limits trade surplus
// shortcuts for preparation time; the arc limit keeps searches cheap where
// the remaining graph has grown dense.
struct SearchLimit {
    std::uint32_t settled;
    std::uint32_t scanned;  // arcs; the source's arcs are always scanned
};
constexpr SearchLimit kEstimateLimit{20, 200};
constexpr SearchLimit kContractLimit{300, 3000};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? kInfinity : sum;
}

struct Arc {
    std::uint32_t node;
    std::uint32_t id;
    std::uint64_t weight;
};

// The graph of the nodes not yet contracted: per node its outgoing and
// incoming arcs, at most one per ordered pair (the lighter one).
struct RemainingGraph {
    std::vector<std::vector<Arc>> out, in;
    // Input edges each arc stands for, by arc id.
    std::vector<std::uint32_t> hops;
};

struct Shortcut {
    std::uint32_t from, to;
    std::uint64_t weight;
    std::uint32_t first, second;
};

// Dijkstra over the remaining graph, stopped by a distance bound, by settling
// every target or by the settle limit. Every distance it leaves is the weight
// of a real path, so a target whose distance is at most a shortcut's weight
// has a witness. A blocked node (distance 0 while not touched) is never
// entered: the node being contracted, and every node of the current round.
class WitnessSearch {
public:
    explicit WitnessSearch(std::uint32_t node_count) : dist_(node_count, kInfinity), target_(node_count, 0) {}

    void block(std::uint32_t node) { dist_[node] = 0; }
    void unblock(std::uint32_t node) { dist_[node] = kInfinity; }

    // Leaves the distances for reading until clear().
    void run(const RemainingGraph& g, std::uint32_t source, std::uint64_t bound, const std::vector<Arc>& targets,
             SearchLimit limit) {
        ++stamp_;
        std::uint32_t remaining = 0;
        for (const Arc& t : targets) {
            if (t.node != source && target_[t.node] != stamp_) {
                target_[t.node] = stamp_;
                ++remaining;
            }
        }
        set(source, 0);
        std::uint32_t settled = 0;
        std::size_t scanned = 0;
        while (!heap_.empty()) {
            const auto [d, u] = heap_.pop();
            if (d != dist_[u]) continue;
            if (target_[u] == stamp_ && --remaining == 0) break;
            if (++settled > limit.settled || (settled > 1 && scanned > limit.scanned)) break;
            scanned += g.out[u].size();
            for (const Arc& a : g.out[u]) {
                const std::uint64_t nd = saturating_add(d, a.weight);
                if (nd <= bound && nd < dist_[a.node]) set(a.node, nd);
            }
        }
    }

    std::uint64_t distance(std::uint32_t node) const { return dist_[node]; }

    void clear() {
        for (std::uint32_t v : touched_) dist_[v] = kInfinity;
        touched_.clear();
        heap_.clear();
    }

private:
    std::vector<std::uint64_t> dist_;
    std::vector<std::uint32_t> target_;
    std::uint32_t stamp_ = 0;
    std::vector<std::uint32_t> touched_;
    DistanceHeap heap_;

    void set(std::uint32_t node, std::uint64_t d) {
        if (dist_[node] == kInfinity) touched_.push_back(node);
        dist_[node] = d;
        heap_.push(d, node);
    }
};

// Calls emit(shortcut) for every pair of arcs u -> v -> x (u != x) whose path
// has no witness; v must be blocked in the search.
template <class Emit>
void find_shortcuts(const RemainingGraph& g, WitnessSearch& search, std::uint32_t v, SearchLimit limit,
                    Emit&& emit) {
    const auto& outs = g.out[v];
    if (outs.empty()) return;
    for (const Arc& in : g.in[v]) {
        std::uint64_t bound = 0;
        for (const Arc& out : outs) {
            if (out.node != in.node) bound = std::max(bound, saturating_add(in.weight, out.weight));
        }
        if (bound == 0) continue;
        search.run(g, in.node, bound, outs, limit);
        for (const Arc& out : outs) {
            if (out.node == in.node) continue;
            const std::uint64_t w = saturating_add(in.weight, out.weight);
            if (search.distance(out.node) > w) emit(Shortcut{in.node, out.node, w, in.id, out.id});
        }
        search.clear();
    }
}

// Twice the edge difference of contracting v now (shortcuts added minus arcs
// removed), plus the input edges the new shortcuts stand for per removed one,
// plus v's level (one more than the highest contracted neighbour), which
// keeps the hierarchy shallow.
double priority(const RemainingGraph& g, WitnessSearch& search, std::uint32_t level, std::uint32_t v) {
    std::int64_t added = 0, added_hops = 0;
    search.block(v);
    find_shortcuts(g, search, v, kEstimateLimit, [&](const Shortcut& s) {
        ++added;
        added_hops += g.hops[s.first] + g.hops[s.second];
    });
    search.unblock(v);
    const auto removed = static_cast<std::int64_t>(g.in[v].size() + g.out[v].size());
    std::int64_t removed_hops = 0;
    for (const auto* arcs : {&g.in[v], &g.out[v]}) {
        for (const Arc& a : *arcs) removed_hops += g.hops[a.id];
    }
    const double hop_quotient = removed_hops == 0 ? 0.0 : static_cast<double>(added_hops) / removed_hops;
    return static_cast<double>(2 * (added - removed)) + hop_quotient + level;
}

Arc* find_arc(std::vector<Arc>& arcs, std::uint32_t node) {
    for (Arc& a : arcs) {
        if (a.node == node) return &a;
    }
    return nullptr;
}

}  // namespace

// Contraction in rounds: every remaining node whose (priority, id) is smaller
// than that of each node within two arcs is contracted in the same round.
// Such nodes share no neighbour, so each one's shortcuts and arc removals
// touch only its own neighbours; their witness searches avoid one another and
// read the graph as it stood before the round. A round's outcome, like the
// whole hierarchy, therefore does not depend on how many threads carry it out.
ContractedGraph contract_graph(std::uint32_t node_count, std::span<const std::uint32_t> tails,
                               std::span<const std::uint32_t> heads, std::span<const std::uint64_t> weights) {
    const auto edge_count = static_cast<std::uint32_t>(tails.size());
    RemainingGraph g;
    g.out.resize(node_count);
    g.in.resize(node_count);
    g.hops.assign(edge_count, 1);
    for (std::uint32_t e = 0; e < edge_count; ++e) {
        g.out[tails[e]].push_back({heads[e], e, weights[e]});
        g.in[heads[e]].push_back({tails[e], e, weights[e]});
    }

    std::vector<std::uint32_t> round, next, remaining(node_count);
    for (std::uint32_t v = 0; v < node_count; ++v) remaining[v] = v;
    tbb::enumerable_thread_specific<WitnessSearch> searches([&] {
        WitnessSearch search(node_count);
        for (std::uint32_t v : round) search.block(v);
        return search;
    });
    std::vector<std::uint32_t> level(node_count, 0);
    std::vector<double> prio(node_count);
    auto estimate = [&](std::span<const std::uint32_t> nodes) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nodes.size(), 16), [&](const auto& r) {
            WitnessSearch& search = searches.local();
            for (std::size_t i = r.begin(); i != r.end(); ++i) prio[nodes[i]] = priority(g, search, level[nodes[i]], nodes[i]);
        });
    };
    estimate(remaining);

    ContractedGraph out;
    out.rank_of_node.assign(node_count, 0);
    out.fwd_first.assign(std::size_t{node_count} + 1, 0);
    out.bwd_first.assign(std::size_t{node_count} + 1, 0);

    std::vector<std::uint8_t> selected(node_count, 0);
    std::vector<std::vector<Shortcut>> found;
    std::vector<std::uint64_t> first_new;  // per round node: its first shortcut's index
    std::vector<std::uint32_t> neighbours;
    std::vector<std::uint64_t> neighbour_first;
    std::uint32_t rank = 0;
    while (!remaining.empty()) {
        auto before = [&](std::uint32_t a, std::uint32_t b) { return std::pair(prio[a], a) < std::pair(prio[b], b); };
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, remaining.size(), 256), [&](const auto& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const std::uint32_t v = remaining[i];
                bool least = true;
                for (const auto* arcs : {&g.out[v], &g.in[v]}) {
                    for (const Arc& a : *arcs) {
                        least = least && before(v, a.node);
                        for (const Arc& b : g.out[a.node]) least = least && (b.node == v || before(v, b.node));
                        for (const Arc& b : g.in[a.node]) least = least && (b.node == v || before(v, b.node));
                        if (!least) break;
                    }
                }
                selected[v] = least;
            }
        });
        round.clear();
        next.clear();
        for (std::uint32_t v : remaining) (selected[v] ? round : next).push_back(v);
        for (WitnessSearch& search : searches) {
            for (std::uint32_t v : round) search.block(v);
        }

        found.resize(round.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, round.size(), 4), [&](const auto& r) {
            WitnessSearch& search = searches.local();
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                found[i].clear();
                find_shortcuts(g, search, round[i], kContractLimit,
                               [&](const Shortcut& s) { found[i].push_back(s); });
                // Only shortcuts lighter than an arc already there are added.
                std::erase_if(found[i], [&](const Shortcut& s) {
                    const Arc* existing = find_arc(g.out[s.from], s.to);
                    return existing != nullptr && existing->weight <= s.weight;
                });
            }
        });

        // Ranks, arc positions, shortcut ids and neighbour lists in round order.
        first_new.resize(round.size() + 1);
        neighbour_first.resize(round.size() + 1);
        first_new[0] = out.shortcut_children.size();
        neighbour_first[0] = 0;
        for (std::size_t i = 0; i < round.size(); ++i) {
            const std::uint32_t v = round[i];
            out.rank_of_node[v] = rank;
            out.fwd_first[rank + 1] = out.fwd_first[rank] + g.out[v].size();
            out.bwd_first[rank + 1] = out.bwd_first[rank] + g.in[v].size();
            ++rank;
            first_new[i + 1] = first_new[i] + found[i].size();
            neighbour_first[i + 1] = neighbour_first[i] + g.out[v].size() + g.in[v].size();
        }
        if (first_new.back() + edge_count >= std::numeric_limits<std::uint32_t>::max()) throw SizeOverflow();
        out.shortcut_children.resize(first_new.back());
        g.hops.resize(edge_count + first_new.back());
        out.fwd_arcs.resize(out.fwd_first[rank]);
        out.bwd_arcs.resize(out.bwd_first[rank]);
        neighbours.resize(neighbour_first.back());

        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, round.size(), 16), [&](const auto& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const std::uint32_t v = round[i];
                const std::uint32_t rv = out.rank_of_node[v];
                std::uint64_t at = out.fwd_first[rv];
                for (const Arc& a : g.out[v]) out.fwd_arcs[at++] = {a.node, a.id, a.weight};
                at = out.bwd_first[rv];
                for (const Arc& a : g.in[v]) out.bwd_arcs[at++] = {a.node, a.id, a.weight};
                at = neighbour_first[i];
                for (const auto* arcs : {&g.out[v], &g.in[v]}) {
                    for (const Arc& a : *arcs) {
                        neighbours[at++] = a.node;
                        level[a.node] = std::max(level[a.node], level[v] + 1);
                    }
                }
                for (const Arc& a : g.out[v]) std::erase_if(g.in[a.node], [&](const Arc& b) { return b.node == v; });
                for (const Arc& a : g.in[v]) std::erase_if(g.out[a.node], [&](const Arc& b) { return b.node == v; });
                std::vector<Arc>().swap(g.out[v]);
                std::vector<Arc>().swap(g.in[v]);

                std::uint64_t id = edge_count + first_new[i];
                for (const Shortcut& s : found[i]) {
                    out.shortcut_children[id - edge_count] = {s.first, s.second};
                    g.hops[id] = g.hops[s.first] + g.hops[s.second];
                    const Arc forward{s.to, static_cast<std::uint32_t>(id), s.weight};
                    const Arc backward{s.from, static_cast<std::uint32_t>(id), s.weight};
                    if (Arc* existing = find_arc(g.out[s.from], s.to)) {
                        *existing = forward;
                        *find_arc(g.in[s.to], s.from) = backward;
                    } else {
                        g.out[s.from].push_back(forward);
                        g.in[s.to].push_back(backward);
                    }
                    ++id;
                }
            }
        });

        for (WitnessSearch& search : searches) {
            for (std::uint32_t v : round) search.unblock(v);
        }
        round.clear();
        // A neighbour with arcs both ways is listed twice.
        std::sort(neighbours.begin(), neighbours.end());
        neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
        estimate(neighbours);
        remaining.swap(next);
    }

    for (UpArc& a : out.fwd_arcs) a.head = out.rank_of_node[a.head];
    for (UpArc& a : out.bwd_arcs) a.head = out.rank_of_node[a.head];
    return out;
}

}  // namespace korvane::road::ch
