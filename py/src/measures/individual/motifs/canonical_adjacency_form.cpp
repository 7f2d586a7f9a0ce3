// canonical_adjacency_form: the MotifCode of one small directed graph.
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "measures/individual/motif_code.hpp"

namespace korvane::py {

namespace {

// n_nodes and the whole edge list are converted before the size test, so a malformed edge item is
// reported before a too-large n_nodes. The edges become u32 pairs, then a bit pattern through
// adjacency_bits, then the canonical code returned as a Python int.
PyObject* canonical_adjacency_form_body(const Arguments& args) {
    const std::uint32_t n_nodes = args.get(0, to_u32);
    const auto edges = args.get(1, [](PyObject* obj) {
        return to_vector(obj, [](PyObject* item) { return to_pair(item, to_u32); });
    });
    // The message states the limit as 6, as the docstring does.
    if (n_nodes > korvane::kMaxMotifNodes) raise_value_error("This optimized function supports at most 6 nodes");
    return from_i64(korvane::canonical_adjacency_code(n_nodes, korvane::adjacency_bits(n_nodes, edges)));
}

}  // namespace

KORVANE_FUNCTION(canonical_adjacency_form, "canonical_adjacency_form", "(n_nodes, edges)",
                 "The canonical MotifCode of a directed graph of at most 6 nodes given as a list of (from, to)\n"
                 "tuples: the largest adjacency bit pattern over all numberings that keep node 0 (home) in\n"
                 "place, OR n_nodes << 36. Edges must name nodes below n_nodes.",
                 canonical_adjacency_form_body);

}  // namespace korvane::py
