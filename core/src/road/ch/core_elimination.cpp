#include "road/ch/core_elimination.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <tuple>
#include <utility>

#include <metis.h>
#include <suitesparse/amd.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "utils/checked.hpp"
#include "utils/errors.hpp"
#include "utils/memory_budget.hpp"
#include "utils/radix_sort.hpp"
#include "utils/uninitialized.hpp"

namespace korvane::road::ch {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The core as an undirected graph in local numbering (the position of a node
// in `core`), each list ascending, for the ordering.
struct UndirectedCore {
    std::vector<idx_t> first, neighbours;
};

UndirectedCore undirected_core(std::span<const std::uint32_t> core, const FlatAdjacency& out, const FlatAdjacency& in,
                               std::span<const std::uint32_t> local) {
    const std::size_t k = core.size();
    UndirectedCore g;
    g.first.assign(k + 1, 0);
    std::vector<std::uint64_t> first(k + 1, 0);
    for (std::size_t i = 0; i < k; ++i) first[i + 1] = first[i] + out.size(core[i]) + in.size(core[i]);
    // The ordering numbers nodes and list positions in 32-bit signed integers.
    if (first[k] >= static_cast<std::uint64_t>(std::numeric_limits<idx_t>::max())) {
        throw SizeOverflow("the road network's core has more arcs than its ordering can number in 31 bits");
    }
    g.neighbours.resize(first[k]);
    std::vector<std::uint32_t> size(k);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, k, 256), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const auto outs = out.list(core[i]), ins = in.list(core[i]);
            idx_t* at = g.neighbours.data() + first[i];
            std::size_t p = 0, q = 0;
            while (p < outs.size() || q < ins.size()) {
                std::uint32_t node;
                if (q == ins.size() || (p < outs.size() && outs[p].node <= ins[q].node)) {
                    node = outs[p++].node;
                    if (q < ins.size() && ins[q].node == node) ++q;
                } else {
                    node = ins[q++].node;
                }
                *at++ = static_cast<idx_t>(local[node]);
            }
            size[i] = static_cast<std::uint32_t>(at - (g.neighbours.data() + first[i]));
        }
    });
    std::size_t at = 0;
    for (std::size_t i = 0; i < k; ++i) {
        std::copy_n(g.neighbours.begin() + static_cast<std::ptrdiff_t>(first[i]), size[i],
                    g.neighbours.begin() + static_cast<std::ptrdiff_t>(at));
        at += size[i];
        g.first[i + 1] = static_cast<idx_t>(at);
    }
    g.neighbours.resize(at);
    return g;
}

// A part of the core: its nodes (local numbers) and the arcs among them in the
// part's own numbering, each list ascending.
struct Part {
    std::vector<idx_t> nodes;
    std::vector<idx_t> first, neighbours;
};

// The nodes of `g` on one side of a separation, with the arcs among them.
Part side_of(const Part& g, std::span<const idx_t> where, idx_t side) {
    const std::size_t n = g.nodes.size();
    std::vector<idx_t> at(n, -1);
    Part part;
    for (std::size_t i = 0; i < n; ++i) {
        if (where[i] == side) {
            at[i] = static_cast<idx_t>(part.nodes.size());
            part.nodes.push_back(g.nodes[i]);
        }
    }
    part.first.push_back(0);
    for (std::size_t i = 0; i < n; ++i) {
        if (where[i] != side) continue;
        for (idx_t a = g.first[i]; a < g.first[i + 1]; ++a) {
            if (const idx_t j = at[static_cast<std::size_t>(g.neighbours[a])]; j >= 0) part.neighbours.push_back(j);
        }
        part.first.push_back(static_cast<idx_t>(part.neighbours.size()));
    }
    return part;
}

// Parts of at most this many nodes are not separated further: smaller parts
// cost more separators, one call at a time, and save little fill (on a grid of
// 10^6 nodes, parts of 1,024 nodes left 7% fewer arcs than parts of 8,192,
// for 0.75 s more of separators).
constexpr std::size_t kLeafNodes = 8192;

// The positions of a part's nodes by approximate minimum degree, into
// `node_at` (local numbers).
void minimum_degree_order(const Part& part, std::span<idx_t> node_at) {
    const auto n = static_cast<idx_t>(part.nodes.size());
    std::vector<idx_t> order(static_cast<std::size_t>(n));
    double control[AMD_CONTROL], info[AMD_INFO];
    amd_defaults(control);
    const int status = amd_order(n, part.first.data(), part.neighbours.data(), order.data(), control, info);
    if (status == AMD_OUT_OF_MEMORY) throw std::bad_alloc();
    check_invariant(status == AMD_OK || status == AMD_OK_BUT_JUMBLED,
                    "the minimum degree order of a part of a road network's core failed");
    for (idx_t i = 0; i < n; ++i) node_at[static_cast<std::size_t>(i)] = part.nodes[static_cast<std::size_t>(order[i])];
}

// Elimination position of each local node (and the node at each position):
// nested dissection, so that the separators of the core come last and the
// arcs the elimination adds stay few. The separators come from METIS, which
// keeps its random state in the process, so they are found one call at a time
// (handles prepared in two threads would otherwise draw from one sequence),
// each from a fixed seed. The small parts left are ordered by minimum degree
// on the pool; nearly all the fill lies in the separators above them.
void dissection_order(const UndirectedCore& g, std::vector<idx_t>& node_at, std::vector<idx_t>& position_of) {
    const std::size_t k = g.first.size() - 1;
    node_at.resize(k);
    position_of.resize(k);
    // In elimination order: parts to order by minimum degree, and separators.
    struct Piece {
        Part part;
        bool separator;
    };
    std::vector<Piece> pieces;
    {
        Part whole{std::vector<idx_t>(k), g.first, g.neighbours};
        for (std::size_t i = 0; i < k; ++i) whole.nodes[i] = static_cast<idx_t>(i);
        // Depth first, the part below before the part above and the separator
        // after both: a stack of parts to separate, or of separators to place.
        std::vector<Piece> stack;
        stack.push_back({std::move(whole), false});
        idx_t options[METIS_NOPTIONS];
        METIS_SetDefaultOptions(options);
        options[METIS_OPTION_NUMBERING] = 0;
        options[METIS_OPTION_SEED] = 1;
        static std::mutex one_at_a_time;
        const std::lock_guard lock(one_at_a_time);
        std::vector<idx_t> where;
        while (!stack.empty()) {
            Piece top = std::move(stack.back());
            stack.pop_back();
            const std::size_t n = top.part.nodes.size();
            if (top.separator) {
                pieces.push_back(std::move(top));
                continue;
            }
            if (n <= kLeafNodes || top.part.neighbours.empty()) {
                pieces.push_back({std::move(top.part), false});
                continue;
            }
            auto count = static_cast<idx_t>(n);
            idx_t separator_size = 0;
            where.resize(n);
            const int status = METIS_ComputeVertexSeparator(&count, top.part.first.data(), top.part.neighbours.data(),
                                                            nullptr, options, &separator_size, where.data());
            if (status == METIS_ERROR_MEMORY) throw std::bad_alloc();
            check_invariant(status == METIS_OK, "the nested dissection of a road network's core failed");
            Part below = side_of(top.part, where, 0), above = side_of(top.part, where, 1);
            if (below.nodes.size() == n || above.nodes.size() == n) {  // no separation
                pieces.push_back({std::move(top.part), false});
                continue;
            }
            Part separator;
            for (std::size_t i = 0; i < n; ++i) {
                if (where[i] == 2) separator.nodes.push_back(top.part.nodes[i]);
            }
            Piece next[] = {{std::move(separator), true}, {std::move(above), false}, {std::move(below), false}};
            for (Piece& piece : next) {
                if (!piece.part.nodes.empty()) stack.push_back(std::move(piece));
            }
        }
    }
    std::vector<std::size_t> start(pieces.size() + 1, 0);
    for (std::size_t i = 0; i < pieces.size(); ++i) start[i + 1] = start[i] + pieces[i].part.nodes.size();
    check_invariant(start.back() == k, "the nested dissection of a road network's core lost nodes");
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::span<idx_t> at(node_at.data() + start[i], pieces[i].part.nodes.size());
            if (!pieces[i].separator && !pieces[i].part.neighbours.empty()) {
                minimum_degree_order(pieces[i].part, at);
            } else {
                std::copy(pieces[i].part.nodes.begin(), pieces[i].part.nodes.end(), at.begin());
            }
        }
    });
    for (std::size_t p = 0; p < k; ++p) position_of[static_cast<std::size_t>(node_at[p])] = static_cast<idx_t>(p);
}

// The graph the elimination leaves: for each position, the positions of its
// higher neighbours (ascending); the lowest is its parent in the elimination
// tree.
struct Filled {
    std::vector<std::uint64_t> first;
    UninitVector<std::uint32_t> up;
    std::uint64_t begin(std::uint32_t p) const { return first[p]; }
    std::uint64_t end(std::uint32_t p) const { return first[p + 1]; }
    // Index of the arc from p to its higher neighbour x.
    std::uint64_t arc(std::uint32_t p, std::uint32_t x) const {
        return static_cast<std::uint64_t>(std::lower_bound(up.begin() + static_cast<std::ptrdiff_t>(first[p]),
                                                           up.begin() + static_cast<std::ptrdiff_t>(first[p + 1]), x) -
                                          up.begin());
    }
};

// The indices grouped by their level, each group ascending, lowest level first.
std::vector<std::vector<std::uint32_t>> by_level(std::span<const std::uint32_t> level) {
    std::uint32_t top = 0;
    for (std::uint32_t l : level) top = std::max(top, l);
    std::vector<std::vector<std::uint32_t>> groups(level.empty() ? 0 : std::size_t{top} + 1);
    for (std::uint32_t p = 0; p < level.size(); ++p) groups[level[p]].push_back(p);
    return groups;
}

// The elimination tree cut into chains: paths on which every node but the
// lowest is the parent of that one node alone. The nodes of a chain then have
// the same nodes below its lowest and the same above its highest, so their
// paths through those are found for all of them at once, and only the paths
// within the chain are left to be taken in order. Chains of one height (for
// the lower paths) or one depth (for the exact distances) share no arc.
struct Chains {
    std::vector<std::uint32_t> first;   // chain c holds member[first[c]] .. member[first[c + 1] - 1]
    std::vector<std::uint32_t> member;  // positions, lowest first
    std::vector<std::uint32_t> height;  // 0 when the lowest member is a leaf
    std::vector<std::uint32_t> depth;   // 0 when the highest member is a root
    std::span<const std::uint32_t> members(std::uint32_t c) const {
        return std::span(member).subspan(first[c], first[c + 1] - first[c]);
    }
};

// The chains of the elimination tree given by each node's parent.
Chains chains_of(std::span<const std::uint32_t> parent) {
    const auto k = static_cast<std::uint32_t>(parent.size());
    std::vector<std::uint32_t> children(k, 0), only_child(k, kNone), chain_of(k);
    for (std::uint32_t p = 0; p < k; ++p) {
        if (const std::uint32_t q = parent[p]; q != kNone) {
            ++children[q];
            only_child[q] = p;
        }
    }
    Chains chains;
    std::vector<std::uint32_t> below(k, 0);  // one more than the highest chain under a node
    std::vector<std::uint32_t> size;
    for (std::uint32_t p = 0; p < k; ++p) {
        if (children[p] == 1) {
            chain_of[p] = chain_of[only_child[p]];
        } else {
            chain_of[p] = static_cast<std::uint32_t>(size.size());
            size.push_back(0);
            chains.height.push_back(below[p]);
        }
        ++size[chain_of[p]];
        const std::uint32_t q = parent[p];
        if (q != kNone && children[q] > 1) below[q] = std::max(below[q], chains.height[chain_of[p]] + 1);
    }
    const std::size_t count = size.size();
    chains.first.assign(count + 1, 0);
    for (std::size_t c = 0; c < count; ++c) chains.first[c + 1] = chains.first[c] + size[c];
    chains.member.resize(k);
    std::vector<std::uint32_t> at(chains.first.begin(), chains.first.end() - 1);
    for (std::uint32_t p = 0; p < k; ++p) chains.member[at[chain_of[p]]++] = p;
    // A chain's parent chain holds the parent of its highest member, which
    // is higher, so the chains are taken from the highest down.
    chains.depth.assign(count, 0);
    for (std::size_t c = count; c-- > 0;) {
        const std::uint32_t q = parent[chains.member[chains.first[c + 1] - 1]];
        if (q != kNone) chains.depth[c] = chains.depth[chain_of[q]] + 1;
    }
    return chains;
}

// What the elimination holds per arc it adds: the arc, its weights, lower
// nodes and ids both ways, its flags, its place among the lower neighbours,
// and its share of the output.
constexpr std::uint64_t kBytesPerFilledArc = 96;

// A node's higher neighbours after the elimination are its own higher
// neighbours and those of its children in the elimination tree, which are
// eliminated before it. The tree comes first, from the core's own arcs; then
// the chains of one height find their members' neighbours at once, each chain
// upwards. The arcs are charged to a budget as they are found, and so is the
// elimination's work, a node's triangles (the square of its higher
// neighbours): a core without small separators fills towards a clique. None
// when the arcs would not fit in memory or the work would pass `most_work`.
std::optional<std::pair<Filled, Chains>> fill(const UndirectedCore& g, std::span<const idx_t> node_at,
                                              std::span<const idx_t> position_of, double most_work) {
    const auto k = static_cast<std::uint32_t>(node_at.size());
    const auto position = [&](idx_t local) {
        return static_cast<std::uint32_t>(position_of[static_cast<std::size_t>(local)]);
    };
    // The tree: each lower neighbour's path to its root is pointed at p,
    // which becomes that root's parent.
    std::vector<std::uint32_t> parent(k, kNone), ancestor(k, kNone);
    for (std::uint32_t p = 0; p < k; ++p) {
        const auto l = static_cast<std::size_t>(node_at[p]);
        for (idx_t a = g.first[l]; a < g.first[l + 1]; ++a) {
            std::uint32_t r = position(g.neighbours[a]);
            if (r >= p) continue;
            while (ancestor[r] != kNone && ancestor[r] != p) r = std::exchange(ancestor[r], p);
            if (ancestor[r] == kNone) {
                ancestor[r] = p;
                parent[r] = p;
            }
        }
    }
    std::vector<std::uint32_t>().swap(ancestor);
    std::vector<std::uint32_t> child_first(std::size_t{k} + 1, 0), child(k);
    for (std::uint32_t p = 0; p < k; ++p) {
        if (parent[p] != kNone) ++child_first[parent[p] + 1];
    }
    for (std::uint32_t p = 0; p < k; ++p) child_first[p + 1] += child_first[p];
    {
        std::vector<std::uint32_t> at(child_first.begin(), child_first.end() - 1);
        for (std::uint32_t p = 0; p < k; ++p) {
            if (parent[p] != kNone) child[at[parent[p]]++] = p;
        }
    }
    Chains chains = chains_of(parent);

    MemoryBudget budget;
    std::atomic<double> work = 0;
    std::vector<std::vector<std::uint32_t>> up(k);
    struct Scratch {
        std::vector<std::uint32_t> mark, gathered;
    };
    tbb::enumerable_thread_specific<Scratch> scratch(Scratch{std::vector<std::uint32_t>(k, kNone), {}});
    try {
        for (const auto& level : by_level(chains.height)) {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, level.size(), 1), [&](const auto& r) {
                auto& [mark, gathered] = scratch.local();
                for (std::size_t i = r.begin(); i != r.end(); ++i) {
                    for (const std::uint32_t p : chains.members(level[i])) {
                        gathered.clear();
                        const auto l = static_cast<std::size_t>(node_at[p]);
                        for (idx_t a = g.first[l]; a < g.first[l + 1]; ++a) {
                            const std::uint32_t q = position(g.neighbours[a]);
                            if (q > p && mark[q] != p) {
                                mark[q] = p;
                                gathered.push_back(q);
                            }
                        }
                        for (std::uint32_t c = child_first[p]; c < child_first[p + 1]; ++c) {
                            for (const std::uint32_t q : up[child[c]]) {
                                if (q != p && mark[q] != p) {
                                    mark[q] = p;
                                    gathered.push_back(q);
                                }
                            }
                        }
                        budget.charge(gathered.size(), kBytesPerFilledArc, "arcs");
                        const auto d = static_cast<double>(gathered.size());
                        if (work.fetch_add(d * d, std::memory_order_relaxed) + d * d > most_work) throw SizeOverflow();
                        std::sort(gathered.begin(), gathered.end());
                        up[p].assign(gathered.begin(), gathered.end());
                    }
                }
            });
        }
    } catch (const SizeOverflow&) {
        return std::nullopt;
    }
    Filled f;
    f.first.assign(std::size_t{k} + 1, 0);
    for (std::uint32_t p = 0; p < k; ++p) f.first[p + 1] = f.first[p] + up[p].size();
    f.up.resize(f.first[k]);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, k, 1024), [&](const auto& r) {
        for (std::uint32_t p = r.begin(); p != r.end(); ++p) {
            std::copy(up[p].begin(), up[p].end(), f.up.begin() + static_cast<std::ptrdiff_t>(f.first[p]));
            std::vector<std::uint32_t>().swap(up[p]);
        }
    });
    return std::pair(std::move(f), std::move(chains));
}

// The core's elimination order and the arcs it leaves.
struct Ordering {
    std::vector<std::uint32_t> local;  // by node id: the position in `core`
    std::vector<idx_t> node_at, position_of;
    Filled filled;
    Chains chains;
};

// Weights of each arc of the filled graph in both directions: up from its
// lower end to its higher end, and down.
template <class W>
struct ArcWeights {
    struct Pair {
        W up, down;
    };
    UninitVector<Pair> weight;
    UninitVector<std::uint32_t> via_up, via_down;  // the lower node of the lightest path, kNone for an input arc
    UninitVector<std::uint32_t> id_up, id_down;    // input arc ids, then final ids
};

// The weight of a path of two arcs: 32-bit weights add in 64 bits, where no
// sum wraps, so that no branch is needed; 64-bit weights saturate.
template <class W>
auto path_weight(W x, W y) {
    if constexpr (sizeof(W) < sizeof(std::uint64_t)) {
        return std::uint64_t{x} + y;
    } else {
        return saturating_add(x, y);
    }
}

// The lighter of `best` and the path of x and y.
template <class W>
W lighter(W best, W x, W y) {
    return static_cast<W>(std::min<decltype(path_weight(x, y))>(best, path_weight(x, y)));
}

template <class W>
class CoreElimination {
public:
    CoreElimination(std::span<const std::uint32_t> core, const FlatAdjacency& out, Ordering ordering,
                    std::uint32_t first_id);
    void run(ContractedGraph& graph, std::uint32_t first_rank);

private:
    std::span<const std::uint32_t> core_;
    const FlatAdjacency& out_;
    std::uint32_t first_id_;
    std::vector<std::uint32_t> local_;
    std::vector<idx_t> node_at_, position_of_;
    Filled f_;
    Chains chains_;
    // Per thread, by higher neighbour: the arc of the node being updated.
    tbb::enumerable_thread_specific<std::vector<std::uint32_t>> slots_;
    std::vector<std::uint64_t> down_first_;
    UninitVector<std::uint32_t> down_node_;
    UninitVector<std::uint64_t> down_arc_;
    static constexpr W kUnreached = std::numeric_limits<W>::max();
    ArcWeights<W> w_;
    UninitVector<std::uint8_t> keep_up_, keep_down_;

    std::uint32_t node(std::uint32_t p) const { return core_[static_cast<std::size_t>(node_at_[p])]; }
    std::uint32_t position(std::uint32_t node) const {
        return static_cast<std::uint32_t>(position_of_[local_[node]]);
    }
    void set_input_weights();
    // The first of p's lower neighbours at or above position `lowest`.
    std::uint64_t lower_from(std::uint32_t p, std::uint32_t lowest) const {
        const std::uint32_t* lower = down_node_.data();
        return static_cast<std::uint64_t>(std::lower_bound(lower + down_first_[p], lower + down_first_[p + 1], lowest) -
                                          lower);
    }
    // Arcs [arc_begin, arc_end) of a node (counted from its first) and a
    // range of its lower neighbours, to find the paths through those.
    struct LowerPiece {
        std::uint32_t node;
        std::uint64_t arc_begin, arc_end, lower_begin, lower_end;
    };
    void add_lower_pieces(std::uint32_t p, std::uint64_t db, std::uint64_t de, std::vector<LowerPiece>& pieces) const;
    void lower_triangles(std::span<const LowerPiece> pieces);
    void lightest_lower_paths();
    // Per arc of a node: the lightest paths through a higher neighbour that
    // lies between the arc's ends (middle) or above both (upper).
    struct Minima {
        W *middle_up, *middle_down, *upper_up, *upper_down;
    };
    void exact_distances(std::uint32_t p, std::uint64_t ab, std::uint64_t ae, Minima minima) const;
    void exact_upper_paths();
    // Pairs of a node's higher neighbours: those of the arcs [begin, end) with
    // the node's later arcs, with their minima at `buffer`.
    struct UpperPiece {
        std::uint32_t node;
        std::uint64_t begin, end;
        std::uint64_t buffer;  // up, then down, one per arc of the node
    };
    void set_exact_distances(std::uint32_t p, std::span<const UpperPiece> pieces, const W* minima);
    void number_and_list(ContractedGraph& graph, std::uint32_t first_rank);
};

template <class W>
CoreElimination<W>::CoreElimination(std::span<const std::uint32_t> core, const FlatAdjacency& out, Ordering ordering,
                                    std::uint32_t first_id)
    : core_(core),
      out_(out),
      first_id_(first_id),
      local_(std::move(ordering.local)),
      node_at_(std::move(ordering.node_at)),
      position_of_(std::move(ordering.position_of)),
      f_(std::move(ordering.filled)),
      chains_(std::move(ordering.chains)),
      slots_(std::vector<std::uint32_t>(core.size())) {}

template <class W>
void CoreElimination<W>::set_input_weights() {
    const std::size_t arcs = f_.up.size();
    w_.weight.resize(arcs);
    w_.via_up.resize(arcs);
    w_.via_down.resize(arcs);
    w_.id_up.resize(arcs);
    w_.id_down.resize(arcs);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, arcs, 1 << 14), [&](const auto& r) {
        for (std::size_t j = r.begin(); j != r.end(); ++j) {
            w_.weight[j] = {kUnreached, kUnreached};
            w_.via_up[j] = w_.via_down[j] = w_.id_up[j] = w_.id_down[j] = kNone;
        }
    });
    // Each input arc has its own slot, so the nodes fill theirs in parallel.
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, static_cast<std::uint32_t>(core_.size()), 256),
                      [&](const auto& r) {
                          for (std::uint32_t p = r.begin(); p != r.end(); ++p) {
                              for (const Arc& a : out_.list(node(p))) {
                                  const std::uint32_t q = position(a.node);
                                  if (q > p) {
                                      const std::uint64_t j = f_.arc(p, q);
                                      w_.weight[j].up = static_cast<W>(a.weight);
                                      w_.id_up[j] = a.id;
                                  } else {
                                      const std::uint64_t j = f_.arc(q, p);
                                      w_.weight[j].down = static_cast<W>(a.weight);
                                      w_.id_down[j] = a.id;
                                  }
                              }
                          }
                      });
}

// Pieces of at most about kPieceWork paths, none of fewer than
// kLeastPieceArcs arcs unless the node has fewer: each piece updates only its
// own arcs, so the pieces of a node run at once.
constexpr std::uint64_t kPieceWork = 1 << 16;
constexpr std::uint64_t kLeastPieceArcs = 64;

template <class W>
void CoreElimination<W>::add_lower_pieces(std::uint32_t p, std::uint64_t db, std::uint64_t de,
                                          std::vector<LowerPiece>& pieces) const {
    const std::uint64_t arcs = f_.end(p) - f_.begin(p);
    if (arcs == 0 || db == de) return;
    const std::uint64_t most = std::max<std::uint64_t>(arcs / kLeastPieceArcs, 1);
    const std::uint64_t count = std::clamp<std::uint64_t>((arcs * (de - db) + kPieceWork - 1) / kPieceWork, 1, most);
    const std::uint64_t per_piece = (arcs + count - 1) / count;
    for (std::uint64_t t = 0; t < arcs; t += per_piece) pieces.push_back({p, t, std::min(arcs, t + per_piece), db, de});
}

// The lightest paths through lower nodes between each piece's node p and its
// higher neighbours at the piece's arcs, in place: each lower neighbour u of
// the piece, in ascending order, offers p -> u -> x and x -> u -> p for every
// higher neighbour x of both, and only a lighter path replaces (the input
// arc's weight first). Runs the pieces at once: no two may share an arc.
template <class W>
void CoreElimination<W>::lower_triangles(std::span<const LowerPiece> pieces) {
    const auto run = [&](const LowerPiece& piece, std::vector<std::uint32_t>& slot) {
        const std::uint32_t p = piece.node;
        const std::uint64_t pb = f_.begin(p);
        for (std::uint64_t t = piece.arc_begin; t < piece.arc_end; ++t) {
            slot[f_.up[pb + t]] = static_cast<std::uint32_t>(t);
        }
        const std::uint32_t first = f_.up[pb + piece.arc_begin], last = f_.up[pb + piece.arc_end - 1];
        const std::uint32_t* up = f_.up.data();
        for (std::uint64_t d = piece.lower_begin; d < piece.lower_end; ++d) {
            const std::uint32_t u = down_node_[d];
            const std::uint64_t jp = down_arc_[d];  // the arc between u and p
            const W p_to_u = w_.weight[jp].down, u_to_p = w_.weight[jp].up;
            if (p_to_u == kUnreached && u_to_p == kUnreached) continue;
            // u's higher neighbours above p are all neighbours of p.
            const std::uint64_t ue = f_.end(u);
            std::uint64_t j = jp + 1;
            if (piece.arc_begin > 0) j = static_cast<std::uint64_t>(std::lower_bound(up + j, up + ue, first) - up);
            for (; j < ue && up[j] <= last; ++j) {
                const std::uint64_t at = pb + slot[up[j]];
                const auto there = path_weight(p_to_u, w_.weight[j].up);
                if (there < w_.weight[at].up) {
                    w_.weight[at].up = static_cast<W>(there);
                    w_.via_up[at] = u;
                }
                const auto back = path_weight(w_.weight[j].down, u_to_p);
                if (back < w_.weight[at].down) {
                    w_.weight[at].down = static_cast<W>(back);
                    w_.via_down[at] = u;
                }
            }
        }
    };
    if (pieces.size() == 1) {
        run(pieces[0], slots_.local());
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1), [&](const auto& r) {
        auto& slot = slots_.local();
        for (std::size_t i = r.begin(); i != r.end(); ++i) run(pieces[i], slot);
    });
}

// Exact distances between p and its higher neighbours through the neighbours
// a at arcs [ab, ae), into `minima` (one entry per arc of p): a
// shortest path from p first climbs to some higher neighbour a, by the
// lightest path through lower nodes, and goes on from there exactly; the arcs
// among p's higher neighbours already carry their exact distances.
template <class W>
void CoreElimination<W>::exact_distances(std::uint32_t p, std::uint64_t ab, std::uint64_t ae, Minima minima) const {
    const std::uint64_t pb = f_.begin(p), pe = f_.end(p);
    const std::uint32_t* up = f_.up.data();
    const auto* weight = w_.weight.data();
    W* __restrict middle_up = minima.middle_up;
    W* __restrict middle_down = minima.middle_down;
    for (std::uint64_t ja = ab; ja < ae; ++ja) {
        const std::uint32_t a = up[ja];
        const W p_to_a = weight[ja].up, a_to_p = weight[ja].down;
        W upper_up = minima.upper_up[ja - pb], upper_down = minima.upper_down[ja - pb];
        std::uint64_t kb = f_.begin(a);
        for (std::uint64_t jb = ja + 1; jb < pe; ++jb) {
            const std::uint32_t b = up[jb];
            while (up[kb] != b) ++kb;  // the arc between a and b
            const W a_to_b = weight[kb].up, b_to_a = weight[kb].down;
            const std::size_t ib = jb - pb;
            middle_up[ib] = lighter(middle_up[ib], p_to_a, a_to_b);
            middle_down[ib] = lighter(middle_down[ib], b_to_a, a_to_p);
            upper_up = lighter(upper_up, weight[jb].up, b_to_a);
            upper_down = lighter(upper_down, a_to_b, weight[jb].down);
        }
        minima.upper_up[ja - pb] = upper_up;
        minima.upper_down[ja - pb] = upper_down;
    }
}

// Lower chains first, each reading only arcs of lower nodes. The paths
// through the nodes below a chain come first, for all its members at once.
// Then the chain is taken upwards: once a member's paths are all found, those
// through it are offered to each higher member joined to it, for all of them
// at once. Each arc thus sees its lower neighbours in ascending order.
template <class W>
void CoreElimination<W>::lightest_lower_paths() {
    std::vector<LowerPiece> pieces;
    for (const auto& level : by_level(chains_.height)) {
        pieces.clear();
        for (std::uint32_t c : level) {
            const std::uint32_t lowest = chains_.members(c).front();
            for (std::uint32_t p : chains_.members(c)) {
                add_lower_pieces(p, down_first_[p], lower_from(p, lowest), pieces);
            }
        }
        lower_triangles(pieces);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, level.size(), 1), [&](const auto& r) {
            std::vector<LowerPiece> through;
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const auto chain = chains_.members(level[i]);
                for (std::uint32_t u : chain) {
                    through.clear();
                    for (std::uint64_t j = f_.begin(u); j < f_.end(u) && f_.up[j] <= chain.back(); ++j) {
                        const std::uint32_t p = f_.up[j];
                        if (f_.end(p) == f_.begin(p)) continue;
                        const std::uint64_t d = lower_from(p, u);
                        through.push_back({p, 0, f_.end(p) - f_.begin(p), d, d + 1});
                    }
                    lower_triangles(through);
                }
            }
        });
    }
}

// Higher chains first, each reading only the arcs among its members' higher
// neighbours (their ancestors in the elimination tree). A member's pairs of
// higher neighbours above its chain come first, for all members at once, in
// pieces of about kPiecePairs, each with its own minima. Then the chain is
// taken downwards: once a member's exact distances replace its weights, its
// pairs with the higher neighbours of each lower member are added to that
// member's own minima, for all of them at once. Unpacking later reads only the
// choice of lower nodes.
template <class W>
void CoreElimination<W>::exact_upper_paths() {
    constexpr std::uint64_t kPiecePairs = 1 << 15;
    // A member's pieces: first that of its pairs with a higher member, then
    // those above the chain.
    struct Member {
        std::uint64_t first, last;
    };
    keep_up_.resize(f_.up.size());  // each written once below
    keep_down_.resize(f_.up.size());
    std::vector<UpperPiece> pieces;
    std::vector<Member> members;
    std::vector<std::uint64_t> chain_member;
    UninitVector<W> minima;  // each piece fills its own part
    for (const auto& level : by_level(chains_.depth)) {
        pieces.clear();
        members.clear();
        chain_member.assign(1, 0);
        std::uint64_t buffer = 0;
        const auto add_piece = [&](std::uint32_t p, std::uint64_t jb, std::uint64_t je) {
            pieces.push_back({p, jb, je, buffer});
            buffer += 4 * (f_.end(p) - f_.begin(p));
        };
        for (std::uint32_t c : level) {
            const std::uint32_t highest = chains_.members(c).back();
            for (std::uint32_t p : chains_.members(c)) {
                const std::uint64_t pb = f_.begin(p), pe = f_.end(p);
                const auto above = static_cast<std::uint64_t>(
                    std::upper_bound(f_.up.begin() + static_cast<std::ptrdiff_t>(pb),
                                     f_.up.begin() + static_cast<std::ptrdiff_t>(pe), highest) -
                    f_.up.begin());
                const std::uint64_t first = pieces.size();
                add_piece(p, pb, above);
                std::uint64_t ab = above, pairs = 0;
                for (std::uint64_t ja = above; ja < pe; ++ja) {
                    pairs += pe - ja - 1;
                    if (pairs >= kPiecePairs || ja + 1 == pe) {
                        add_piece(p, ab, ja + 1);
                        ab = ja + 1;
                        pairs = 0;
                    }
                }
                members.push_back({first, pieces.size()});
            }
            chain_member.push_back(members.size());
        }
        minima.resize(buffer);
        const auto minima_of = [&](const UpperPiece& piece) -> Minima {
            const std::uint64_t d = f_.end(piece.node) - f_.begin(piece.node);
            W* at = minima.data() + piece.buffer;
            return {at, at + d, at + 2 * d, at + 3 * d};
        };
        const auto clear = [&](const UpperPiece& piece) {
            W* at = minima.data() + piece.buffer;
            std::fill(at, at + 4 * (f_.end(piece.node) - f_.begin(piece.node)), kUnreached);
        };
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, members.size(), 1), [&](const auto& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                clear(pieces[members[i].first]);  // filled member by member below
                tbb::parallel_for(tbb::blocked_range<std::uint64_t>(members[i].first + 1, members[i].last, 1),
                                  [&](const auto& ps) {
                                      for (std::uint64_t q = ps.begin(); q != ps.end(); ++q) {
                                          clear(pieces[q]);
                                          exact_distances(pieces[q].node, pieces[q].begin, pieces[q].end,
                                                          minima_of(pieces[q]));
                                      }
                                  });
            }
        });
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, level.size(), 1), [&](const auto& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const auto chain = chains_.members(level[i]);
                const Member* member = members.data() + chain_member[i];
                for (std::size_t j = chain.size(); j-- > 0;) {
                    const std::uint32_t a = chain[j];
                    const auto own = std::span(pieces).subspan(member[j].first, member[j].last - member[j].first);
                    set_exact_distances(a, own, minima.data());
                    // The lower members joined to a, each at its arc to a.
                    const tbb::blocked_range<std::uint64_t> lower(lower_from(a, chain.front()), down_first_[a + 1], 1);
                    tbb::parallel_for(lower, [&](const auto& ds) {
                        for (std::uint64_t d = ds.begin(); d != ds.end(); ++d) {
                            const std::uint32_t p = down_node_[d];
                            const auto at = std::lower_bound(chain.begin(), chain.end(), p) - chain.begin();
                            exact_distances(p, down_arc_[d], down_arc_[d] + 1, minima_of(pieces[member[at].first]));
                        }
                    });
                }
            }
        });
    }
}

// The exact distances of p's arcs from the minima of its pieces: the lightest
// of the arc and the paths through a higher neighbour, and which directions
// stay searchable.
template <class W>
void CoreElimination<W>::set_exact_distances(std::uint32_t p, std::span<const UpperPiece> pieces, const W* minima) {
    const std::uint64_t pb = f_.begin(p), d = f_.end(p) - pb;
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, d, 256), [&](const auto& ts) {
        for (std::uint64_t t = ts.begin(); t != ts.end(); ++t) {
            W middle_up = kUnreached, middle_down = kUnreached;
            W upper_up = kUnreached, upper_down = kUnreached;
            for (const UpperPiece& piece : pieces) {
                const W* at = minima + piece.buffer + t;
                middle_up = std::min(middle_up, at[0]);
                middle_down = std::min(middle_down, at[d]);
                upper_up = std::min(upper_up, at[2 * d]);
                upper_down = std::min(upper_down, at[3 * d]);
            }
            const W w_up = w_.weight[pb + t].up, w_down = w_.weight[pb + t].down;
            const W up = std::min({w_up, middle_up, upper_up});
            const W down = std::min({w_down, middle_down, upper_down});
            // A direction lighter through a higher node is on no shortest
            // path that climbs and then descends; one as light through a node
            // between its ends is replaced by the two lighter arcs of that
            // path, which climb the same way.
            keep_up_[pb + t] = w_up != kUnreached && w_up == up && w_up < middle_up;
            keep_down_[pb + t] = w_down != kUnreached && w_down == down && w_down < middle_down;
            w_.weight[pb + t].up = up;
            w_.weight[pb + t].down = down;
        }
    });
}

// Numbers the arcs some shortest path needs, directly or as part of another
// shortcut, in the order of their lower ends, and adds the nodes with their
// kept arcs to `graph` from rank first_rank.
template <class W>
void CoreElimination<W>::number_and_list(ContractedGraph& graph, std::uint32_t first_rank) {
    const auto k = static_cast<std::uint32_t>(core_.size());
    // Needed arcs, from the top: a needed shortcut needs its two arcs, which
    // belong to a lower node.
    UninitVector<std::uint8_t> needed_up(keep_up_.size()), needed_down(keep_down_.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keep_up_.size(), 1 << 14), [&](const auto& r) {
        std::copy(keep_up_.data() + r.begin(), keep_up_.data() + r.end(), needed_up.data() + r.begin());
        std::copy(keep_down_.data() + r.begin(), keep_down_.data() + r.end(), needed_down.data() + r.begin());
    });
    // A member's arcs are marked only by higher nodes: those above its chain
    // and the chain's higher members.
    for (const auto& level : by_level(chains_.depth)) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, level.size(), 1), [&](const auto& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const auto chain = chains_.members(level[i]);
                for (std::size_t m = chain.size(); m-- > 0;) {
                    const std::uint32_t p = chain[m];
                    const tbb::blocked_range<std::uint64_t> range(f_.begin(p), f_.end(p), 256);
                    tbb::parallel_for(range, [&](const auto& arcs) {
                        for (std::uint64_t j = arcs.begin(); j != arcs.end(); ++j) {
                            const std::uint32_t x = f_.up[j];
                            for (const bool upward : {true, false}) {
                                const std::uint32_t u = upward ? w_.via_up[j] : w_.via_down[j];
                                if (!(upward ? needed_up[j] : needed_down[j]) || u == kNone) continue;
                                const std::uint64_t jp = f_.arc(u, p), jx = f_.arc(u, x);
                                // p -> u -> x, or x -> u -> p; other arcs may mark the same ones.
                                std::atomic_ref<std::uint8_t>(upward ? needed_down[jp] : needed_up[jp])
                                    .store(1, std::memory_order_relaxed);
                                std::atomic_ref<std::uint8_t>(upward ? needed_up[jx] : needed_down[jx])
                                    .store(1, std::memory_order_relaxed);
                            }
                        }
                    });
                }
            }
        });
    }

    // Shortcut ids by position, then by arc, up before down.
    std::vector<std::uint64_t> first_new(std::size_t{k} + 1, 0), fwd(std::size_t{k} + 1, 0), bwd(std::size_t{k} + 1, 0);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, k, 256), [&](const auto& r) {
        for (std::uint32_t p = r.begin(); p != r.end(); ++p) {
            for (std::uint64_t j = f_.begin(p); j < f_.end(p); ++j) {
                first_new[p + 1] +=
                    (needed_up[j] && w_.via_up[j] != kNone) + (needed_down[j] && w_.via_down[j] != kNone);
                fwd[p + 1] += keep_up_[j];
                bwd[p + 1] += keep_down_[j];
            }
        }
    });
    for (std::uint32_t p = 0; p < k; ++p) {
        first_new[p + 1] += first_new[p];
        fwd[p + 1] += fwd[p];
        bwd[p + 1] += bwd[p];
    }
    if (std::uint64_t{first_id_} + first_new[k] >= std::numeric_limits<std::uint32_t>::max()) {
        refuse_arcs_past_32_bits();
    }
    const std::size_t first_child = graph.shortcut_children.size();
    graph.shortcut_children.resize(first_child + first_new[k]);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, k, 256), [&](const auto& r) {
        for (std::uint32_t p = r.begin(); p != r.end(); ++p) {
            std::uint64_t at = first_new[p];
            for (std::uint64_t j = f_.begin(p); j < f_.end(p); ++j) {
                const auto next = [&] { return static_cast<std::uint32_t>(first_id_ + at++); };
                if (needed_up[j] && w_.via_up[j] != kNone) w_.id_up[j] = next();
                if (needed_down[j] && w_.via_down[j] != kNone) w_.id_down[j] = next();
            }
        }
    });
    auto children = [&](std::uint32_t id) -> auto& { return graph.shortcut_children[first_child + (id - first_id_)]; };
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, k, 256), [&](const auto& r) {
        for (std::uint32_t p = r.begin(); p != r.end(); ++p) {
            for (std::uint64_t j = f_.begin(p); j < f_.end(p); ++j) {
                const std::uint32_t x = f_.up[j];
                if (needed_up[j] && w_.via_up[j] != kNone) {
                    const std::uint32_t u = w_.via_up[j];
                    children(w_.id_up[j]) = {w_.id_down[f_.arc(u, p)], w_.id_up[f_.arc(u, x)]};
                }
                if (needed_down[j] && w_.via_down[j] != kNone) {
                    const std::uint32_t u = w_.via_down[j];
                    children(w_.id_down[j]) = {w_.id_down[f_.arc(u, x)], w_.id_up[f_.arc(u, p)]};
                }
            }
        }
    });

    // Ranks from first_rank in elimination order; the kept arcs join the
    // graph's lists where they end.
    const std::uint64_t fwd_base = graph.fwd_arcs.size(), bwd_base = graph.bwd_arcs.size();
    for (std::uint32_t p = 0; p < k; ++p) {
        graph.fwd_first[first_rank + p + 1] = fwd_base + fwd[p + 1];
        graph.bwd_first[first_rank + p + 1] = bwd_base + bwd[p + 1];
    }
    graph.fwd_arcs.resize(fwd_base + fwd[k]);
    graph.bwd_arcs.resize(bwd_base + bwd[k]);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, k, 256), [&](const auto& r) {
        for (std::uint32_t p = r.begin(); p != r.end(); ++p) {
            graph.rank_of_node[node(p)] = first_rank + p;
            std::uint64_t f = fwd_base + fwd[p], b = bwd_base + bwd[p];
            for (std::uint64_t j = f_.begin(p); j < f_.end(p); ++j) {
                if (keep_up_[j]) graph.fwd_arcs[f++] = {node(f_.up[j]), w_.id_up[j], w_.weight[j].up};
                if (keep_down_[j]) graph.bwd_arcs[b++] = {node(f_.up[j]), w_.id_down[j], w_.weight[j].down};
            }
        }
    });
}

template <class W>
void CoreElimination<W>::run(ContractedGraph& graph, std::uint32_t first_rank) {
    const auto k = static_cast<std::uint32_t>(core_.size());
    set_input_weights();

    // Lower neighbours of each position, ascending, with the arc to them:
    // the arcs sorted by (higher end, lower end).
    UninitVector<std::uint64_t> keys(f_.up.size());
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, k, 256), [&](const auto& r) {
        for (std::uint32_t u = r.begin(); u != r.end(); ++u) {
            for (std::uint64_t j = f_.begin(u); j < f_.end(u); ++j) keys[j] = std::uint64_t{f_.up[j]} << 32 | u;
        }
    });
    parallel_radix_sort(keys);
    down_first_.resize(std::size_t{k} + 1);
    down_node_.resize(keys.size());
    down_arc_.resize(keys.size());
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, k + 1, 1024), [&](const auto& r) {
        for (std::uint32_t x = r.begin(); x != r.end(); ++x) {
            down_first_[x] = static_cast<std::uint64_t>(
                std::lower_bound(keys.begin(), keys.end(), std::uint64_t{x} << 32) - keys.begin());
        }
    });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keys.size(), 4096), [&](const auto& r) {
        for (std::size_t d = r.begin(); d != r.end(); ++d) {
            down_node_[d] = static_cast<std::uint32_t>(keys[d]);
            down_arc_[d] = f_.arc(down_node_[d], static_cast<std::uint32_t>(keys[d] >> 32));
        }
    });
    lightest_lower_paths();
    exact_upper_paths();
    number_and_list(graph, first_rank);
}

}  // namespace

bool eliminate_core(std::span<const std::uint32_t> core, const FlatAdjacency& out, const FlatAdjacency& in,
                    std::uint32_t node_count, std::uint32_t edge_count, std::uint32_t first_rank, double work_per_arc,
                    ContractedGraph& graph) {
    const std::uint64_t first_id = std::uint64_t{edge_count} + graph.shortcut_children.size();
    if (first_id >= std::numeric_limits<std::uint32_t>::max()) refuse_arcs_past_32_bits();
    Ordering ordering;
    ordering.local.assign(node_count, kNone);
    for (std::uint32_t i = 0; i < core.size(); ++i) ordering.local[core[i]] = i;
    // Weights of 32 bits halve what the triangles read, where no path can
    // weigh more: none is heavier than all the core's arcs together.
    std::uint64_t arcs = 0, total = 0;
    for (std::uint32_t v : core) {
        arcs += out.size(v);
        for (const Arc& a : out.list(v)) total = saturating_add(total, a.weight);
    }
    UndirectedCore g = undirected_core(core, out, in, ordering.local);
    dissection_order(g, ordering.node_at, ordering.position_of);
    auto filled = fill(g, ordering.node_at, ordering.position_of, work_per_arc * static_cast<double>(arcs));
    if (!filled) return false;
    ordering.filled = std::move(filled->first);
    ordering.chains = std::move(filled->second);

    const auto id = static_cast<std::uint32_t>(first_id);
    if (total < std::numeric_limits<std::uint32_t>::max()) {
        CoreElimination<std::uint32_t>(core, out, std::move(ordering), id).run(graph, first_rank);
    } else {
        CoreElimination<std::uint64_t>(core, out, std::move(ordering), id).run(graph, first_rank);
    }
    return true;
}

}  // namespace korvane::road::ch
