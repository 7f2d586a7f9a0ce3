// The social graph functions: an edge list as compressed adjacency and the
// seeded random geometric graph, as Python lists or Int64 Arrow arrays. All run
// on the calling thread with the interpreter lock held.
#include "models/social_graph.hpp"

#include <vector>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "models/shared.hpp"
#include "models/simulator_columns.hpp"

namespace korvane::py {

namespace {

// What an offset or a neighbour takes once converted, its 8 bytes in the graph
// included: a list slot and an int object (32 bytes from the allocator), or
// a copy into the Int64 array.
constexpr std::uint64_t kListEntryBytes = 8 + 8 + 32;
constexpr std::uint64_t kArrowEntryBytes = 8 + 8;

PyObject* graph_to_lists(models::SocialGraphCsr&& graph) {
    return tuple_of({Ref::steal(u64_list(graph.neighbor_starts)), Ref::steal(u64_list(graph.neighbors))});
}

// Offsets and ids stay below 2^63 (they index or name stored entries), so the
// Int64 arrays hold them unchanged.
std::vector<std::int64_t> as_int64(std::vector<std::uint64_t>&& values) {
    return std::vector<std::int64_t>(values.begin(), values.end());
}

PyObject* graph_to_arrow(models::SocialGraphCsr&& graph) {
    return tuple_of({Ref::steal(ArrowColumns::array(as_int64(std::move(graph.neighbor_starts)))),
                     Ref::steal(ArrowColumns::array(as_int64(std::move(graph.neighbors))))});
}

template <class Columns>
PyObject* edges_to_csr_body(const Arguments& args) {
    auto srcs = args.get(0, Columns::template take<std::int64_t>);
    auto dsts = args.get(1, Columns::template take<std::int64_t>);
    const std::uint64_t n_nodes = args.get(2, to_u64);
    const auto srcs_u = models::clamp_to_non_negative_u64(Columns::values(srcs, "srcs"));
    const auto dsts_u = models::clamp_to_non_negative_u64(Columns::values(dsts, "dsts"));
    MemoryBudget budget;
    if constexpr (std::is_same_v<Columns, ArrowColumns>)
        return graph_to_arrow(models::edges_to_csr(srcs_u, dsts_u, n_nodes, budget, kArrowEntryBytes));
    else
        return graph_to_lists(models::edges_to_csr(srcs_u, dsts_u, n_nodes, budget, kListEntryBytes));
}

template <PyObject* (*Out)(models::SocialGraphCsr&&), std::uint64_t EntryBytes>
PyObject* random_geometric_body(const Arguments& args) {
    const std::uint64_t n_nodes = args.get(0, to_u64);
    const double radius = args.get(1, to_f64);
    const std::uint64_t seed = args.get(2, to_u64);
    MemoryBudget budget;
    return Out(models::random_geometric_graph(n_nodes, seed, radius, budget, EntryBytes));
}

}  // namespace

KORVANE_FUNCTION(model_social_graph_edges_to_csr, "model_social_graph_edges_to_csr", "(srcs, dsts, n_nodes)",
                 "An undirected friendship graph on nodes 0..n_nodes-1 from int64 edge lists (negative ids read as "
                 "0; pairs past the shorter list, with an id at or above n_nodes, and self-loops are skipped; "
                 "repeats count once) as compressed adjacency: (neighbor_starts, neighbors) lists, node v's "
                 "neighbours ascending at neighbors[neighbor_starts[v]:neighbor_starts[v + 1]].",
                 edges_to_csr_body<NumpyColumns>);

KORVANE_FUNCTION(model_social_graph_random_geometric, "model_social_graph_random_geometric",
                 "(n_nodes, radius, seed)",
                 "A seeded random geometric graph: n_nodes points uniform in the unit square, linked when at most "
                 "radius apart, as (neighbor_starts, neighbors) lists like model_social_graph_edges_to_csr.",
                 (random_geometric_body<graph_to_lists, kListEntryBytes>));

KORVANE_FUNCTION(model_social_graph_edges_to_csr_arrow, "model_social_graph_edges_to_csr_arrow",
                 "(srcs, dsts, n_nodes)",
                 "model_social_graph_edges_to_csr over Int64 Arrow arrays, returning two Int64 Arrow arrays.",
                 edges_to_csr_body<ArrowColumns>);

KORVANE_FUNCTION(model_social_graph_random_geometric_arrow, "model_social_graph_random_geometric_arrow",
                 "(n_nodes, radius, seed)",
                 "model_social_graph_random_geometric returning two Int64 Arrow arrays.",
                 (random_geometric_body<graph_to_arrow, kArrowEntryBytes>));

}  // namespace korvane::py
