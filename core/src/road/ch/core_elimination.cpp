#include "road/ch/core_elimination.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <tuple>

#include <metis.h>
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
    if (first[k] >= static_cast<std::uint64_t>(std::numeric_limits<idx_t>::max())) throw SizeOverflow();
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

// Elimination position of each local node (and the node at each position):
// nested dissection, so that the separators of the core come last and the
// arcs the elimination adds stay few. The ordering keeps its random state in
// the process, so it runs once at a time (handles prepared in two threads
// would otherwise draw from one sequence), from a fixed seed.
void dissection_order(UndirectedCore& g, std::vector<idx_t>& node_at, std::vector<idx_t>& position_of) {
    auto k = static_cast<idx_t>(g.first.size() - 1);
    node_at.resize(static_cast<std::size_t>(k));
    position_of.resize(static_cast<std::size_t>(k));
    if (g.neighbours.empty()) {
        for (idx_t i = 0; i < k; ++i) node_at[i] = position_of[i] = i;
        return;
    }
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_NUMBERING] = 0;
    options[METIS_OPTION_SEED] = 1;
    static std::mutex one_at_a_time;
    const std::lock_guard lock(one_at_a_time);
    const int status =
        METIS_NodeND(&k, g.first.data(), g.neighbours.data(), nullptr, options, node_at.data(), position_of.data());
    if (status == METIS_ERROR_MEMORY) throw std::bad_alloc();
    check_invariant(status == METIS_OK, "the nested dissection of a road network's core failed");
}

// The graph the elimination leaves: for each position, the positions of its
// higher neighbours (ascending), with the elimination tree's levels.
struct Filled {
    std::vector<std::uint64_t> first;
    std::vector<std::uint32_t> up;
    std::vector<std::uint32_t> height;  // 0 for a leaf of the elimination tree
    std::vector<std::uint32_t> depth;   // 0 for a root
    std::uint64_t begin(std::uint32_t p) const { return first[p]; }
    std::uint64_t end(std::uint32_t p) const { return first[p + 1]; }
    // Index of the arc from p to its higher neighbour x.
    std::uint64_t arc(std::uint32_t p, std::uint32_t x) const {
        return static_cast<std::uint64_t>(std::lower_bound(up.begin() + static_cast<std::ptrdiff_t>(first[p]),
                                                           up.begin() + static_cast<std::ptrdiff_t>(first[p + 1]), x) -
                                          up.begin());
    }
};

// What the elimination holds per arc it adds: the arc, its weights, lower
// nodes and ids both ways, its flags, its place among the lower neighbours,
// and its share of the output.
constexpr std::uint64_t kBytesPerFilledArc = 96;

// A node's higher neighbours after the elimination are its own higher
// neighbours and those of its children in the elimination tree, which are
// eliminated before it. The arcs are charged to a budget as they are found:
// a core without small separators fills towards a clique. None when they
// would not fit in memory.
std::optional<Filled> fill(const UndirectedCore& g, std::span<const idx_t> node_at,
                           std::span<const idx_t> position_of) {
    MemoryBudget budget;
    const auto k = static_cast<std::uint32_t>(node_at.size());
    Filled f;
    f.first.assign(std::size_t{k} + 1, 0);
    f.height.assign(k, 0);
    f.depth.assign(k, 0);
    std::vector<std::uint32_t> parent(k, kNone), first_child(k, kNone), sibling(k, kNone), mark(k, kNone), gathered;
    for (std::uint32_t p = 0; p < k; ++p) {
        gathered.clear();
        const auto l = static_cast<std::size_t>(node_at[p]);
        for (idx_t a = g.first[l]; a < g.first[l + 1]; ++a) {
            const auto q = static_cast<std::uint32_t>(position_of[static_cast<std::size_t>(g.neighbours[a])]);
            if (q > p && mark[q] != p) {
                mark[q] = p;
                gathered.push_back(q);
            }
        }
        for (std::uint32_t c = first_child[p]; c != kNone; c = sibling[c]) {
            f.height[p] = std::max(f.height[p], f.height[c] + 1);
            for (std::uint64_t j = f.first[c]; j < f.first[c + 1]; ++j) {
                const std::uint32_t q = f.up[j];
                if (q != p && mark[q] != p) {
                    mark[q] = p;
                    gathered.push_back(q);
                }
            }
        }
        try {
            budget.charge(gathered.size(), kBytesPerFilledArc);
        } catch (const SizeOverflow&) {
            return std::nullopt;
        }
        std::sort(gathered.begin(), gathered.end());
        f.up.insert(f.up.end(), gathered.begin(), gathered.end());
        f.first[p + 1] = f.up.size();
        if (!gathered.empty()) {
            parent[p] = gathered.front();
            sibling[p] = first_child[parent[p]];
            first_child[parent[p]] = p;
        }
    }
    for (std::uint32_t p = k; p-- > 0;) {
        if (parent[p] != kNone) f.depth[p] = f.depth[parent[p]] + 1;
    }
    return f;
}

// The positions grouped by a level, each group ascending, lowest level first.
std::vector<std::vector<std::uint32_t>> by_level(std::span<const std::uint32_t> level) {
    std::uint32_t top = 0;
    for (std::uint32_t l : level) top = std::max(top, l);
    std::vector<std::vector<std::uint32_t>> groups(level.empty() ? 0 : std::size_t{top} + 1);
    for (std::uint32_t p = 0; p < level.size(); ++p) groups[level[p]].push_back(p);
    return groups;
}

// The core's elimination order and the arcs it leaves.
struct Ordering {
    std::vector<std::uint32_t> local;  // by node id: the position in `core`
    std::vector<idx_t> node_at, position_of;
    Filled filled;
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
    // The lightest path found so far through lower nodes, both ways.
    struct Lightest {
        W up, down;
        std::uint32_t via_up, via_down;
    };
    void lower_triangles(std::uint64_t db, std::uint64_t de, Lightest* best, const std::uint32_t* slot) const;
    void lightest_lower_paths();
    // Per arc of a node: the lightest paths through a higher neighbour that
    // lies between the arc's ends (middle) or above both (upper).
    struct Minima {
        W *middle_up, *middle_down, *upper_up, *upper_down;
    };
    void exact_distances(std::uint32_t p, std::uint64_t ab, std::uint64_t ae, Minima minima) const;
    void exact_upper_paths();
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
      f_(std::move(ordering.filled)) {}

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

// The lightest paths through the lower neighbours [db, de) of p between p and
// its higher neighbours, into `best` (one entry per arc of p): each lower
// neighbour u offers p -> u -> x and x -> u -> p for every higher neighbour x
// of both. `slot` gives the arc of p to each of its higher neighbours. Lower
// neighbours go in ascending order and only a lighter path replaces.
template <class W>
void CoreElimination<W>::lower_triangles(std::uint64_t db, std::uint64_t de, Lightest* best,
                                         const std::uint32_t* slot) const {
    for (std::uint64_t d = db; d < de; ++d) {
        const std::uint32_t u = down_node_[d];
        const std::uint64_t jp = down_arc_[d];  // the arc between u and p
        const W p_to_u = w_.weight[jp].down, u_to_p = w_.weight[jp].up;
        if (p_to_u == kUnreached && u_to_p == kUnreached) continue;
        // u's higher neighbours above p are all neighbours of p.
        for (std::uint64_t j = jp + 1; j < f_.end(u); ++j) {
            Lightest& at = best[slot[f_.up[j]]];
            const W there = saturating_add(p_to_u, w_.weight[j].up);
            if (there < at.up) {
                at.up = there;
                at.via_up = u;
            }
            const W back = saturating_add(w_.weight[j].down, u_to_p);
            if (back < at.down) {
                at.down = back;
                at.via_down = u;
            }
        }
    }
}

// Exact distances between p and its higher neighbours through the neighbours
// a at arcs [ab, ae), into up[] and down[] (one entry per arc of p): a
// shortest path from p first climbs to some higher neighbour a, by the
// lightest path through lower nodes, and goes on from there exactly; the arcs
// among p's higher neighbours already carry their exact distances.
template <class W>
void CoreElimination<W>::exact_distances(std::uint32_t p, std::uint64_t ab, std::uint64_t ae, Minima minima) const {
    const std::uint64_t pb = f_.begin(p), pe = f_.end(p);
    for (std::uint64_t ja = ab; ja < ae; ++ja) {
        const std::uint32_t a = f_.up[ja];
        const W p_to_a = w_.weight[ja].up, a_to_p = w_.weight[ja].down;
        std::uint64_t kb = f_.begin(a);
        for (std::uint64_t jb = ja + 1; jb < pe; ++jb) {
            const std::uint32_t b = f_.up[jb];
            while (f_.up[kb] != b) ++kb;  // the arc between a and b
            const W a_to_b = w_.weight[kb].up, b_to_a = w_.weight[kb].down;
            const std::size_t ia = ja - pb, ib = jb - pb;
            minima.middle_up[ib] = std::min(minima.middle_up[ib], saturating_add(p_to_a, a_to_b));
            minima.middle_down[ib] = std::min(minima.middle_down[ib], saturating_add(b_to_a, a_to_p));
            minima.upper_up[ia] = std::min(minima.upper_up[ia], saturating_add(w_.weight[jb].up, b_to_a));
            minima.upper_down[ia] = std::min(minima.upper_down[ia], saturating_add(a_to_b, w_.weight[jb].down));
        }
    }
}

// Lower nodes first: the nodes of one height of the elimination tree share no
// arc, and each reads only arcs of lower nodes.
template <class W>
void CoreElimination<W>::lightest_lower_paths() {
    // Pieces of a node's lower neighbours of about kPieceWork paths, each
    // with its own lightest paths, taken in order afterwards, so that a
    // lighter path replaces only across pieces too and the outcome is that
    // of one pass. kPieceWork bounds the scratch of a level as well.
    constexpr std::uint64_t kPieceWork = 1 << 16;
    struct Piece {
        std::uint32_t node;
        std::uint64_t begin, end;  // lower neighbours
        std::uint64_t buffer;      // its lightest paths, one per arc of the node
    };
    std::vector<Piece> pieces;
    std::vector<std::uint64_t> node_piece;
    UninitVector<Lightest> lightest;  // each piece fills its own part
    tbb::enumerable_thread_specific<std::pair<std::uint32_t, std::vector<std::uint32_t>>> slots(
        std::pair(kNone, std::vector<std::uint32_t>(core_.size())));
    for (const auto& level : by_level(f_.height)) {
        pieces.clear();
        node_piece.assign(1, 0);
        std::uint64_t buffer = 0;
        for (std::uint32_t p : level) {
            const std::uint64_t arcs = f_.end(p) - f_.begin(p), db = down_first_[p], de = down_first_[p + 1];
            const std::uint64_t per_piece = std::max<std::uint64_t>(kPieceWork / std::max<std::uint64_t>(arcs, 1), 16);
            for (std::uint64_t d = db; d < de; d += per_piece) {
                pieces.push_back({p, d, std::min(de, d + per_piece), buffer});
                buffer += arcs;
            }
            node_piece.push_back(pieces.size());
        }
        lightest.resize(buffer);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1), [&](const auto& r) {
            auto& [slot_node, slot] = slots.local();
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const Piece& piece = pieces[i];
                if (slot_node != piece.node) {
                    slot_node = piece.node;
                    for (std::uint64_t k = f_.begin(piece.node); k < f_.end(piece.node); ++k) {
                        slot[f_.up[k]] = static_cast<std::uint32_t>(k - f_.begin(piece.node));
                    }
                }
                Lightest* found = lightest.data() + piece.buffer;
                std::fill(found, found + (f_.end(piece.node) - f_.begin(piece.node)),
                          Lightest{kUnreached, kUnreached, kNone, kNone});
                lower_triangles(piece.begin, piece.end, found, slot.data());
            }
        });
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, level.size(), 1), [&](const auto& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const std::uint32_t p = level[i];
                const std::uint64_t pb = f_.begin(p), arcs = f_.end(p) - pb;
                tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, arcs, 256), [&](const auto& ts) {
                    for (std::uint64_t q = node_piece[i]; q < node_piece[i + 1]; ++q) {
                        const Lightest* found = lightest.data() + pieces[q].buffer;
                        for (std::uint64_t t = ts.begin(); t != ts.end(); ++t) {
                            if (found[t].up < w_.weight[pb + t].up) {
                                w_.weight[pb + t].up = found[t].up;
                                w_.via_up[pb + t] = found[t].via_up;
                            }
                            if (found[t].down < w_.weight[pb + t].down) {
                                w_.weight[pb + t].down = found[t].down;
                                w_.via_down[pb + t] = found[t].via_down;
                            }
                        }
                    }
                });
            }
        });
    }
}

// Higher nodes first, each reading only the arcs among its higher neighbours
// (its ancestors in the elimination tree). A node's pairs of higher
// neighbours are divided into pieces of about kPiecePairs, each with its own
// minima, merged afterwards; the exact distances then replace the weights for
// the levels below (unpacking reads only the choice of lower nodes).
template <class W>
void CoreElimination<W>::exact_upper_paths() {
    constexpr std::uint64_t kPiecePairs = 1 << 15;
    struct Piece {
        std::uint32_t node;
        std::uint64_t begin, end;  // arcs of the node whose pairs with later arcs it covers
        std::uint64_t buffer;      // its minima: up, then down, one per arc of the node
    };
    keep_up_.resize(f_.up.size());  // each written once below
    keep_down_.resize(f_.up.size());
    std::vector<Piece> pieces;
    std::vector<std::uint64_t> node_piece;
    UninitVector<W> minima;  // each piece fills its own part
    for (const auto& level : by_level(f_.depth)) {
        pieces.clear();
        node_piece.assign(1, 0);
        std::uint64_t buffer = 0;
        for (std::uint32_t p : level) {
            const std::uint64_t pb = f_.begin(p), pe = f_.end(p), d = pe - pb;
            std::uint64_t ab = pb, pairs = 0;
            for (std::uint64_t ja = pb; ja < pe; ++ja) {
                pairs += pe - ja - 1;
                if (pairs >= kPiecePairs || ja + 1 == pe) {
                    pieces.push_back({p, ab, ja + 1, buffer});
                    buffer += 4 * d;
                    ab = ja + 1;
                    pairs = 0;
                }
            }
            node_piece.push_back(pieces.size());
        }
        minima.resize(buffer);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1), [&](const auto& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const Piece& piece = pieces[i];
                const std::uint64_t d = f_.end(piece.node) - f_.begin(piece.node);
                W* at = minima.data() + piece.buffer;
                std::fill(at, at + 4 * d, kUnreached);
                exact_distances(piece.node, piece.begin, piece.end, {at, at + d, at + 2 * d, at + 3 * d});
            }
        });
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, level.size(), 1), [&](const auto& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const std::uint32_t p = level[i];
                const std::uint64_t pb = f_.begin(p), d = f_.end(p) - pb;
                tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, d, 256), [&](const auto& ts) {
                    for (std::uint64_t t = ts.begin(); t != ts.end(); ++t) {
                        W middle_up = kUnreached, middle_down = kUnreached;
                        W upper_up = kUnreached, upper_down = kUnreached;
                        for (std::uint64_t q = node_piece[i]; q < node_piece[i + 1]; ++q) {
                            const W* at = minima.data() + pieces[q].buffer + t;
                            middle_up = std::min(middle_up, at[0]);
                            middle_down = std::min(middle_down, at[d]);
                            upper_up = std::min(upper_up, at[2 * d]);
                            upper_down = std::min(upper_down, at[3 * d]);
                        }
                        const W w_up = w_.weight[pb + t].up, w_down = w_.weight[pb + t].down;
                        const W up = std::min({w_up, middle_up, upper_up});
                        const W down = std::min({w_down, middle_down, upper_down});
                        // A direction lighter through a higher node is on no
                        // shortest path that climbs and then descends; one as
                        // light through a node between its ends is replaced by
                        // the two lighter arcs of that path, which climb the
                        // same way.
                        keep_up_[pb + t] = w_up != kUnreached && w_up == up && w_up < middle_up;
                        keep_down_[pb + t] = w_down != kUnreached && w_down == down && w_down < middle_down;
                        w_.weight[pb + t].up = up;
                        w_.weight[pb + t].down = down;
                    }
                });
            }
        });
    }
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
    const auto levels = by_level(f_.depth);
    for (const auto& level : levels) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, level.size(), 1), [&](const auto& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const std::uint32_t p = level[i];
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
    if (std::uint64_t{first_id_} + first_new[k] >= std::numeric_limits<std::uint32_t>::max()) throw SizeOverflow();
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
    graph.core_begin = first_rank;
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
                    std::uint32_t node_count, std::uint32_t edge_count, std::uint32_t first_rank,
                    ContractedGraph& graph) {
    const std::uint64_t first_id = std::uint64_t{edge_count} + graph.shortcut_children.size();
    if (first_id >= std::numeric_limits<std::uint32_t>::max()) throw SizeOverflow();
    Ordering ordering;
    ordering.local.assign(node_count, kNone);
    for (std::uint32_t i = 0; i < core.size(); ++i) ordering.local[core[i]] = i;
    UndirectedCore g = undirected_core(core, out, in, ordering.local);
    dissection_order(g, ordering.node_at, ordering.position_of);
    auto filled = fill(g, ordering.node_at, ordering.position_of);
    if (!filled) return false;
    ordering.filled = std::move(*filled);

    // Weights of 32 bits halve what the triangles read, where no path can
    // weigh more: none is heavier than all the core's arcs together.
    std::uint64_t total = 0;
    for (std::uint32_t v : core) {
        for (const Arc& a : out.list(v)) total = saturating_add(total, a.weight);
    }
    const auto id = static_cast<std::uint32_t>(first_id);
    if (total < std::numeric_limits<std::uint32_t>::max()) {
        CoreElimination<std::uint32_t>(core, out, std::move(ordering), id).run(graph, first_rank);
    } else {
        CoreElimination<std::uint64_t>(core, out, std::move(ordering), id).run(graph, first_rank);
    }
    return true;
}

}  // namespace korvane::road::ch
