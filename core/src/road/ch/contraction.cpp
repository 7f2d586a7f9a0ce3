#include "road/ch/contraction.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <tuple>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "road/ch/core_elimination.hpp"
#include "road/ch/flat_adjacency.hpp"
#include "road/ch/witness_search.hpp"
#include "utils/checked.hpp"
#include "utils/random.hpp"

namespace korvane::road::ch {

namespace {
// Small searches while a contraction is only estimated, large ones when it is
// carried out, where they bind only far from a road graph's searches: a
// witness missed there adds a shortcut, and surplus shortcuts make the later
// searches longer still (limits of 500 settled nodes and 5,000 arcs doubled
// the shortcuts and the preparation time of a perturbed grid of 10^5 nodes,
// 50,000 arcs tripled the degree of the last 3,000 nodes of 10^6).
constexpr SearchLimit kEstimateLimit{30, 300};
constexpr SearchLimit kContractLimit{5000, 1000000};
// A node with more pairs of in- and out-arcs than this is not simulated when
// its lists change: its pairs are scaled by the share that needed a shortcut
// when it was last searched (all of them before its first search), so a hub
// waits until its neighbours are gone, and the dense last rounds do not
// search every neighbour of every node they contract again.
constexpr std::uint64_t kSimulatedPairs = 256;
// A node with more arcs than this does not keep its neighbours out of one
// another's rounds: a hub's leaves are contracted together.
constexpr std::uint32_t kHubArcs = 16;
// Searches per task: at most 32, fewer when there are few searches, so that
// the few dense nodes of the last rounds spread their searches over the pool.
constexpr std::uint64_t kSearchBlock = 32;
std::uint64_t search_block(std::uint64_t items) { return std::clamp<std::uint64_t>(items / 256, 1, kSearchBlock); }

enum Status : std::uint8_t { kRemaining = 0, kInRound = 1, kContracted = 2 };

// Pairs u -> v -> x of an in- and an out-arc of a node with u != x (all, or
// those a search left without a witness), and the input edges they stand for
// together.
struct PairCount {
    double pairs, hops;
};

struct Shortcut {
    std::uint32_t from, to;
    std::uint64_t weight;
    std::uint32_t first, second;  // arc ids, in path order
    std::uint32_t via = 0;        // position of the contracted node among the candidates
    std::uint32_t id = 0;         // once kept
    bool inserted = false;        // kept as a new arc rather than in place of a heavier one
};

std::vector<std::uint32_t> degrees(std::uint32_t n, std::span<const std::uint32_t> ends) {
    std::vector<std::uint32_t> d(n, 0);
    for (std::uint32_t v : ends) ++d[v];
    return d;
}

// The contraction in rounds. The candidates of a round are the remaining nodes
// whose priority is below that of each node within two arcs (ties broken by a
// mix of the ids; a hub in the middle does not count), so no two are adjacent.
// Their witness searches read the graph as it stood before the round, each
// passing only through the candidates of smaller id, and give each candidate
// its exact priority; the candidates still below every node within two arcs
// form the round (the others wait, their priorities now exact). The round's
// shortcuts are merged (the lightest per pair) and the lists they touch are
// rewritten node by node. Only the nodes whose lists changed are estimated
// again, the dense ones without a search. Nothing depends on how the pool
// divides the work, so the hierarchy is the same for any number of threads.
class Contraction {
public:
    Contraction(std::uint32_t node_count, std::span<const std::uint32_t> tails, std::span<const std::uint32_t> heads,
                std::span<const std::uint64_t> weights, CoreSwitch core);
    ContractedGraph run();

private:
    std::uint32_t n_;
    std::uint32_t edge_count_;
    CoreSwitch core_;
    FlatAdjacency out_, in_;
    std::vector<std::uint32_t> hops_;  // input edges per arc id
    std::vector<std::uint8_t> status_;
    std::vector<std::uint32_t> round_order_;  // 1 + position in the round, 0 outside it
    std::vector<std::uint32_t> least_of_;
    std::vector<double> priority_;
    // Share of v's pairs of arcs that needed a shortcut when v was last
    // searched: its priority between searches scales its pairs by it.
    std::vector<double> share_;
    std::vector<std::uint32_t> level_, contracted_arcs_;
    tbb::enumerable_thread_specific<WitnessSearch> searches_;
    tbb::enumerable_thread_specific<std::vector<Arc>> merged_;

    // Scratch of the rounds.
    std::vector<std::uint64_t> item_first_;
    std::vector<std::uint32_t> item_added_;
    std::vector<double> item_hops_;
    std::vector<std::vector<Shortcut>> block_shortcuts_;
    std::vector<Shortcut> shortcuts_;
    std::vector<std::uint32_t> by_head_;

    ContractedGraph graph_;
    std::uint32_t rank_ = 0;

    bool before(std::uint32_t a, std::uint32_t b) const {
        // Ties go by a mix of the ids: by the ids themselves, a grid would
        // offer few local minima per round.
        if (priority_[a] != priority_[b]) return priority_[a] < priority_[b];
        return splitmix64_finalize(a) < splitmix64_finalize(b);
    }
    bool simulated(std::uint32_t v) const { return std::uint64_t{in_.size(v)} * out_.size(v) <= kSimulatedPairs; }
    void search_pairs(std::span<const std::uint32_t> nodes, bool all, SearchLimit limit, bool keep);
    PairCount searched(std::size_t i) const;
    void set_searched_priority(std::uint32_t v, std::size_t i, double all_pairs);
    double priority(std::uint32_t v, double added, double added_hops) const;
    PairCount pairs(std::uint32_t v) const;
    void estimate(std::span<const std::uint32_t> nodes);
    std::vector<std::uint32_t> select(std::span<const std::uint32_t> remaining);
    std::vector<std::uint32_t> still_least(std::span<const std::uint32_t> candidates);
    std::vector<std::uint32_t> contract(std::span<const std::uint32_t> candidates);
    void find_shortcuts(std::span<const std::uint32_t> candidates);
    void keep_lightest_shortcuts();
    void rewrite_lists(FlatAdjacency& arcs, std::span<const std::uint32_t> nodes, bool outgoing);
    void rank_with_arcs(std::span<const std::uint32_t> nodes);
    bool dense(std::span<const std::uint32_t> remaining) const;
    void contract_core(std::span<const std::uint32_t> core);
};

Contraction::Contraction(std::uint32_t node_count, std::span<const std::uint32_t> tails,
                         std::span<const std::uint32_t> heads, std::span<const std::uint64_t> weights,
                         CoreSwitch core)
    : n_(node_count),
      edge_count_(static_cast<std::uint32_t>(tails.size())),
      core_(core),
      out_(degrees(node_count, tails)),
      in_(degrees(node_count, heads)),
      hops_(edge_count_, 1),
      status_(node_count, kRemaining),
      round_order_(node_count, 0),
      least_of_(node_count, 0),
      priority_(node_count, 0.0),
      share_(node_count, 1.0),
      level_(node_count, 0),
      contracted_arcs_(node_count, 0) {
    // Edges come in (tail, head) order, so each list is sorted by its other end.
    std::vector<std::uint32_t> filled(node_count, 0);
    for (std::uint32_t e = 0; e < edge_count_; ++e) out_.block(tails[e])[filled[tails[e]]++] = {heads[e], e, weights[e]};
    std::fill(filled.begin(), filled.end(), 0);
    for (std::uint32_t e = 0; e < edge_count_; ++e) in_.block(heads[e])[filled[heads[e]]++] = {tails[e], e, weights[e]};

    graph_.rank_of_node.assign(node_count, 0);
    graph_.fwd_first.assign(std::size_t{node_count} + 1, 0);
    graph_.bwd_first.assign(std::size_t{node_count} + 1, 0);
    // Room (not yet touched) for about as many shortcuts as edges: the lists
    // grow round by round, and moving them whole would take one thread.
    graph_.fwd_arcs.reserve(2 * std::size_t{edge_count_});
    graph_.bwd_arcs.reserve(2 * std::size_t{edge_count_});
}

// Runs one search per in-arc of the listed nodes (all, or only the simulated
// ones), numbered one after another, in blocks of search_block(searches) on
// the pool, and counts per search the paths u -> v -> x left without a witness
// and the input edges they stand for; with `keep`, also records those paths
// as shortcuts, per block. A task runs each search to its end, so no task
// waits while it holds the thread's search.
void Contraction::search_pairs(std::span<const std::uint32_t> nodes, bool all, SearchLimit limit, bool keep) {
    item_first_.resize(nodes.size() + 1);
    item_first_[0] = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        item_first_[i + 1] = item_first_[i] + (all || simulated(nodes[i]) ? in_.size(nodes[i]) : 0);
    }
    const std::uint64_t items = item_first_.back();
    const std::uint64_t block = search_block(items);
    const std::size_t blocks = (items + block - 1) / block;
    item_added_.resize(items);
    item_hops_.resize(items);
    if (keep) {
        block_shortcuts_.resize(blocks);
        for (auto& shortcuts : block_shortcuts_) shortcuts.clear();
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const auto& r) {
        WitnessSearch& search = searches_.local();
        for (std::size_t b = r.begin(); b != r.end(); ++b) {
            const std::uint64_t begin = b * block, end = std::min<std::uint64_t>(items, begin + block);
            auto i = static_cast<std::size_t>(std::upper_bound(item_first_.begin(), item_first_.end(), begin) -
                                              item_first_.begin() - 1);
            for (std::uint64_t item = begin; item < end; ++item) {
                while (item_first_[i + 1] <= item) ++i;
                const std::uint32_t v = nodes[i];
                const Arc in = in_.list(v)[item - item_first_[i]];
                const auto outs = out_.list(v);
                search.run(out_, round_order_, v, in, outs, limit);
                std::uint32_t added = 0;
                double hops = 0;
                for (const Arc& a : outs) {
                    if (search.witnessed(a.node)) continue;
                    ++added;
                    hops += static_cast<double>(hops_[in.id]) + hops_[a.id];
                    if (keep) {
                        block_shortcuts_[b].push_back({in.node, a.node, saturating_add(in.weight, a.weight), in.id,
                                                       a.id, static_cast<std::uint32_t>(i)});
                    }
                }
                item_added_[item] = added;
                item_hops_[item] = hops;
            }
        }
    });
}

// After search_pairs: the counts of the searches of nodes[i], summed.
PairCount Contraction::searched(std::size_t i) const {
    PairCount sum{0, 0};
    for (std::uint64_t item = item_first_[i]; item < item_first_[i + 1]; ++item) {
        sum.pairs += item_added_[item];
        sum.hops += item_hops_[item];
    }
    return sum;
}

// After search_pairs: v = nodes[i] takes the priority its searches found and
// the share of its `all_pairs` pairs of arcs that needed a shortcut.
void Contraction::set_searched_priority(std::uint32_t v, std::size_t i, double all_pairs) {
    const PairCount added = searched(i);
    share_[v] = all_pairs == 0 ? 1.0 : added.pairs / all_pairs;
    priority_[v] = priority(v, added.pairs, added.hops);
}

// Twice the edge difference of contracting v now (shortcuts added minus arcs
// removed), plus the input edges the new shortcuts stand for per removed one,
// plus a quarter of the arcs v lost to contracted neighbours and its level
// (one more than the highest contracted neighbour): the last two spread the
// contraction and keep the hierarchy shallow.
double Contraction::priority(std::uint32_t v, double added, double added_hops) const {
    const auto removed = static_cast<double>(in_.size(v) + out_.size(v));
    double removed_hops = 0;
    for (const FlatAdjacency* arcs : {&in_, &out_}) {
        for (const Arc& a : arcs->list(v)) removed_hops += hops_[a.id];
    }
    const double hop_quotient = removed_hops == 0 ? 0.0 : added_hops / removed_hops;
    return 2 * (added - removed) + hop_quotient + 0.25 * contracted_arcs_[v] + level_[v];
}

// The pairs of v's arcs: both lists are sorted by node, so a merge finds the
// two-way neighbours, which make no pair.
PairCount Contraction::pairs(std::uint32_t v) const {
    const auto ins = in_.list(v), outs = out_.list(v);
    double in_hops = 0, out_hops = 0, both = 0, both_hops = 0;
    for (const Arc& a : ins) in_hops += hops_[a.id];
    for (const Arc& a : outs) out_hops += hops_[a.id];
    for (std::size_t p = 0, q = 0; p < ins.size() && q < outs.size();) {
        if (ins[p].node < outs[q].node) {
            ++p;
        } else if (outs[q].node < ins[p].node) {
            ++q;
        } else {
            ++both;
            both_hops += static_cast<double>(hops_[ins[p++].id]) + hops_[outs[q++].id];
        }
    }
    return {static_cast<double>(ins.size()) * outs.size() - both,
            in_hops * static_cast<double>(outs.size()) + out_hops * static_cast<double>(ins.size()) - both_hops};
}

// Sets the priority of each listed node: from a simulation of its contraction
// with small searches, or for a node with too many pairs of arcs from its
// pairs scaled by its share.
void Contraction::estimate(std::span<const std::uint32_t> nodes) {
    search_pairs(nodes, false, kEstimateLimit, false);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nodes.size(), 256), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint32_t v = nodes[i];
            const PairCount all = pairs(v);
            if (!simulated(v)) {
                priority_[v] = priority(v, share_[v] * all.pairs, share_[v] * all.hops);
                continue;
            }
            set_searched_priority(v, i, all.pairs);
        }
    });
}

// The remaining nodes below every node within two arcs, where the middle node
// of two arcs is not a hub, in id order.
std::vector<std::uint32_t> Contraction::select(std::span<const std::uint32_t> remaining) {
    // least_of_[w]: the least of w and its neighbours.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, remaining.size(), 1024), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint32_t w = remaining[i];
            std::uint32_t least = w;
            for (const FlatAdjacency* arcs : {&out_, &in_}) {
                for (const Arc& a : arcs->list(w)) {
                    if (before(a.node, least)) least = a.node;
                }
            }
            least_of_[w] = least;
        }
    });
    std::vector<std::uint8_t> chosen(remaining.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, remaining.size(), 1024), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint32_t v = remaining[i];
            bool least = least_of_[v] == v;
            for (const FlatAdjacency* arcs : {&out_, &in_}) {
                for (const Arc& a : arcs->list(v)) {
                    if (!least) break;
                    least = least_of_[a.node] == v || in_.size(a.node) + out_.size(a.node) > kHubArcs;
                }
            }
            chosen[i] = least;
        }
    });
    std::vector<std::uint32_t> round;
    for (std::size_t i = 0; i < remaining.size(); ++i) {
        if (chosen[i]) round.push_back(remaining[i]);
    }
    return round;
}

// The positions of the candidates below every node within two arcs (the
// middle one not a hub) now that their own priorities are exact.
std::vector<std::uint32_t> Contraction::still_least(std::span<const std::uint32_t> candidates) {
    std::vector<std::uint8_t> least(candidates.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size(), 16), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint32_t v = candidates[i];
            auto below = [&](std::uint32_t w) {
                for (const FlatAdjacency* arcs : {&out_, &in_}) {
                    for (const Arc& a : arcs->list(w)) {
                        if (a.node != v && before(a.node, v)) return false;
                    }
                }
                return true;
            };
            bool is_least = true;
            for (const FlatAdjacency* arcs : {&out_, &in_}) {
                for (const Arc& a : arcs->list(v)) {
                    if (!is_least) break;
                    is_least = !before(a.node, v) && (in_.size(a.node) + out_.size(a.node) > kHubArcs || below(a.node));
                }
            }
            least[i] = is_least;
        }
    });
    std::vector<std::uint32_t> round;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (least[i]) round.push_back(static_cast<std::uint32_t>(i));
    }
    if (round.empty() && !candidates.empty()) {
        // A candidate's searches depend on the candidates before it, so the
        // priorities could take turns rising above each other: the least
        // candidate goes alone, and every round contracts a node.
        std::uint32_t least_at = 0;
        for (std::uint32_t i = 1; i < candidates.size(); ++i) {
            if (before(candidates[i], candidates[least_at])) least_at = i;
        }
        round.push_back(least_at);
    }
    return round;
}

// Runs the witness searches of every candidate, each passing only through the
// candidates before it; keeps their shortcuts and sets their exact priorities.
void Contraction::find_shortcuts(std::span<const std::uint32_t> candidates) {
    search_pairs(candidates, true, kContractLimit, true);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size(), 64), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint32_t v = candidates[i];
            set_searched_priority(v, i, pairs(v).pairs);
        }
    });
}

// Of the round's shortcuts between one ordered pair the lightest is kept (the
// first by arc ids among equals), and only when it is lighter than an arc
// already there, which it then replaces. Kept shortcuts get their ids in
// (from, to) order; by_head_ lists them in (to, from) order.
void Contraction::keep_lightest_shortcuts() {
    auto key = [](const Shortcut& s) { return std::tuple(s.from, s.to, s.weight, s.first); };
    tbb::parallel_sort(shortcuts_.begin(), shortcuts_.end(),
                       [&](const Shortcut& a, const Shortcut& b) { return key(a) < key(b); });
    std::vector<std::uint8_t> keep(shortcuts_.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, shortcuts_.size(), 1024), [&](const auto& r) {
        for (std::size_t j = r.begin(); j != r.end(); ++j) {
            Shortcut& s = shortcuts_[j];
            if (j > 0 && shortcuts_[j - 1].from == s.from && shortcuts_[j - 1].to == s.to) {
                keep[j] = 0;
                continue;
            }
            const auto arcs = out_.list(s.from);
            const auto it = std::lower_bound(arcs.begin(), arcs.end(), s.to,
                                             [](const Arc& a, std::uint32_t node) { return a.node < node; });
            const bool existing = it != arcs.end() && it->node == s.to;
            keep[j] = !existing || it->weight > s.weight;
            s.inserted = !existing;
        }
    });
    std::size_t kept = 0;
    for (std::size_t j = 0; j < shortcuts_.size(); ++j) {
        if (keep[j]) shortcuts_[kept++] = shortcuts_[j];
    }
    shortcuts_.resize(kept);
    const std::size_t first = graph_.shortcut_children.size();
    if (std::uint64_t{edge_count_} + first + kept >= std::numeric_limits<std::uint32_t>::max()) {
        refuse_arcs_past_32_bits();
    }
    graph_.shortcut_children.resize(first + kept);
    hops_.resize(edge_count_ + first + kept);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kept, 1024), [&](const auto& r) {
        for (std::size_t j = r.begin(); j != r.end(); ++j) {
            Shortcut& s = shortcuts_[j];
            s.id = static_cast<std::uint32_t>(edge_count_ + first + j);
            graph_.shortcut_children[first + j] = {s.first, s.second};
            hops_[s.id] = saturating_add(hops_[s.first], hops_[s.second]);
        }
    });
    by_head_.resize(kept);
    for (std::size_t j = 0; j < kept; ++j) by_head_[j] = static_cast<std::uint32_t>(j);
    tbb::parallel_sort(by_head_.begin(), by_head_.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::pair(shortcuts_[a].to, shortcuts_[a].from) < std::pair(shortcuts_[b].to, shortcuts_[b].from);
    });
}

// The sorted, distinct other ends of the round nodes' arcs in `arcs`.
std::vector<std::uint32_t> round_neighbours(std::span<const std::uint32_t> round, const FlatAdjacency& arcs) {
    std::vector<std::uint64_t> first(round.size() + 1, 0);
    for (std::size_t i = 0; i < round.size(); ++i) first[i + 1] = first[i] + arcs.size(round[i]);
    std::vector<std::uint32_t> nodes(first.back());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, round.size(), 256), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            std::uint64_t at = first[i];
            for (const Arc& a : arcs.list(round[i])) nodes[at++] = a.node;
        }
    });
    tbb::parallel_sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    return nodes;
}

// Rewrites the lists of the listed nodes (outgoing: out-lists, merged with the
// kept shortcuts from each node; else in-lists, with those to each node):
// arcs to round nodes leave, shortcuts replace heavier arcs or join in order.
void Contraction::rewrite_lists(FlatAdjacency& arcs, std::span<const std::uint32_t> nodes, bool outgoing) {
    auto shortcut = [&](std::uint32_t j) -> const Shortcut& { return outgoing ? shortcuts_[j] : shortcuts_[by_head_[j]]; };
    auto near_end = [&](std::uint32_t j) { return outgoing ? shortcut(j).from : shortcut(j).to; };
    auto far_end = [&](std::uint32_t j) { return outgoing ? shortcut(j).to : shortcut(j).from; };
    const auto kept = static_cast<std::uint32_t>(shortcuts_.size());
    std::vector<std::uint32_t> group_begin(nodes.size()), group_end(nodes.size()), sizes(nodes.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nodes.size(), 256), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint32_t x = nodes[i];
            std::uint32_t lo = 0, hi = kept;
            while (lo < hi) {
                const std::uint32_t mid = lo + (hi - lo) / 2;
                if (near_end(mid) < x) {
                    lo = mid + 1;
                } else {
                    hi = mid;
                }
            }
            std::uint32_t size = arcs.size(x);
            for (const Arc& a : arcs.list(x)) size -= status_[a.node] == kInRound;
            group_begin[i] = lo;
            for (; lo < kept && near_end(lo) == x; ++lo) size += shortcut(lo).inserted;
            group_end[i] = lo;
            sizes[i] = size;
        }
    });
    arcs.resize_lists(nodes, sizes);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nodes.size(), 64), [&](const auto& r) {
        std::vector<Arc>& merged = merged_.local();
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint32_t x = nodes[i];
            const auto list = arcs.list(x);
            merged.clear();
            std::uint32_t removed = 0;
            std::size_t p = 0;
            std::uint32_t j = group_begin[i];
            const std::uint32_t end = group_end[i];
            while (p < list.size() || j < end) {
                if (p < list.size() && status_[list[p].node] == kInRound) {
                    ++removed;
                    level_[x] = std::max(level_[x], level_[list[p].node] + 1);
                    ++p;
                } else if (j == end || (p < list.size() && list[p].node < far_end(j))) {
                    merged.push_back(list[p++]);
                } else {
                    const Shortcut& s = shortcut(j++);
                    if (p < list.size() && list[p].node == far_end(j - 1)) ++p;  // a heavier arc gives way
                    merged.push_back({outgoing ? s.to : s.from, s.id, s.weight});
                }
            }
            std::copy(merged.begin(), merged.end(), arcs.block(x));
            arcs.set_size(x, static_cast<std::uint32_t>(merged.size()));
            contracted_arcs_[x] += removed;
        }
    });
}

// Contracts the round among the candidates; returns the nodes whose lists
// changed, whose priorities are now stale.
std::vector<std::uint32_t> Contraction::contract(std::span<const std::uint32_t> candidates) {
    for (std::size_t i = 0; i < candidates.size(); ++i) round_order_[candidates[i]] = static_cast<std::uint32_t>(i + 1);
    find_shortcuts(candidates);
    const auto kept = still_least(candidates);
    std::vector<std::uint8_t> in_round(candidates.size(), 0);
    std::vector<std::uint32_t> round(kept.size());
    for (std::size_t j = 0; j < kept.size(); ++j) {
        in_round[kept[j]] = 1;
        round[j] = candidates[kept[j]];
        status_[round[j]] = kInRound;
    }
    shortcuts_.clear();
    for (std::size_t b = 0; b < block_shortcuts_.size(); ++b) {
        for (const Shortcut& s : block_shortcuts_[b]) {
            if (in_round[s.via]) shortcuts_.push_back(s);
        }
    }
    for (std::uint32_t v : candidates) round_order_[v] = 0;

    // Ranks in round order (ids close together get ranks close together,
    // which the queries' labels read); the round nodes' arcs all lead to
    // higher ranks.
    rank_with_arcs(round);
    keep_lightest_shortcuts();
    // Tails of arcs into the round lose an out-arc, heads of arcs out of it an
    // in-arc; the kept shortcuts run between exactly such nodes.
    const auto tails = round_neighbours(round, in_);
    const auto heads = round_neighbours(round, out_);
    rewrite_lists(out_, tails, true);
    rewrite_lists(in_, heads, false);
    for (std::uint32_t v : round) {
        out_.release(v);
        in_.release(v);
        status_[v] = kContracted;
    }
    out_.compact_if_sparse();
    in_.compact_if_sparse();

    std::vector<std::uint32_t> touched;
    touched.reserve(tails.size() + heads.size());
    std::set_union(tails.begin(), tails.end(), heads.begin(), heads.end(), std::back_inserter(touched));
    return touched;
}

// The next ranks for `nodes`, in their order, with their lists as they stand.
void Contraction::rank_with_arcs(std::span<const std::uint32_t> nodes) {
    const std::uint32_t first_rank = rank_;
    for (std::uint32_t v : nodes) {
        graph_.rank_of_node[v] = rank_;
        graph_.fwd_first[rank_ + 1] = graph_.fwd_first[rank_] + out_.size(v);
        graph_.bwd_first[rank_ + 1] = graph_.bwd_first[rank_] + in_.size(v);
        ++rank_;
    }
    graph_.fwd_arcs.resize(graph_.fwd_first[rank_]);
    graph_.bwd_arcs.resize(graph_.bwd_first[rank_]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nodes.size(), 256), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint32_t v = nodes[i];
            const std::uint32_t rank = first_rank + static_cast<std::uint32_t>(i);
            std::uint64_t at = graph_.fwd_first[rank];
            for (const Arc& a : out_.list(v)) graph_.fwd_arcs[at++] = {a.node, a.id, a.weight};
            at = graph_.bwd_first[rank];
            for (const Arc& a : in_.list(v)) graph_.bwd_arcs[at++] = {a.node, a.id, a.weight};
        }
    });
}

bool Contraction::dense(std::span<const std::uint32_t> remaining) const {
    if (remaining.size() < std::min(core_.min_nodes, core_.dense_min_nodes)) return false;
    std::uint64_t arcs = 0;
    for (std::uint32_t v : remaining) arcs += out_.size(v);
    const double nodes = static_cast<double>(remaining.size()), per_node = static_cast<double>(arcs) / nodes;
    if (remaining.size() >= core_.dense_min_nodes && per_node >= core_.dense_arcs_per_node) return true;
    return remaining.size() >= core_.min_nodes && per_node >= core_.arcs_per_node && nodes >= core_.share * n_;
}

// The remaining nodes take the highest ranks: in their elimination order, or,
// when the elimination declines them, in id order with all their arcs, for
// the queries to search.
void Contraction::contract_core(std::span<const std::uint32_t> core) {
    graph_.core_begin = rank_;
    if (eliminate_core(core, out_, in_, n_, edge_count_, rank_, core_.work_per_arc, graph_)) {
        rank_ += static_cast<std::uint32_t>(core.size());
        return;
    }
    graph_.core_searched = true;
    rank_with_arcs(core);
}

ContractedGraph Contraction::run() {
    std::vector<std::uint32_t> remaining(n_);
    for (std::uint32_t v = 0; v < n_; ++v) remaining[v] = v;
    // Priorities are estimated once the core is not to take the remaining
    // nodes, which it orders without them.
    std::vector<std::uint32_t> stale = remaining;
    while (!remaining.empty()) {
        if (dense(remaining)) {
            contract_core(remaining);
            break;
        }
        estimate(stale);
        stale = contract(select(remaining));
        std::erase_if(remaining, [&](std::uint32_t v) { return status_[v] == kContracted; });
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, graph_.fwd_arcs.size(), 4096), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) graph_.fwd_arcs[i].head = graph_.rank_of_node[graph_.fwd_arcs[i].head];
    });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, graph_.bwd_arcs.size(), 4096), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) graph_.bwd_arcs[i].head = graph_.rank_of_node[graph_.bwd_arcs[i].head];
    });
    return std::move(graph_);
}

}  // namespace

ContractedGraph contract_graph(std::uint32_t node_count, std::span<const std::uint32_t> tails,
                               std::span<const std::uint32_t> heads, std::span<const std::uint64_t> weights,
                               CoreSwitch core) {
    return Contraction(node_count, tails, heads, weights, core).run();
}

}  // namespace korvane::road::ch
