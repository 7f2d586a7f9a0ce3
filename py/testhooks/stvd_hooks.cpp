// Hook of korvane._testhooks that exposes the candidate graph of the space-time
// transport distance, so that the tests can hold it against a transcription.
#include <vector>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/evaluation/stvd_candidate_graph.hpp"

namespace korvane::py {

namespace {

namespace evaluation = korvane::measures;

PyObject* entries_lists(std::span<const std::uint32_t> offsets, std::span<const evaluation::StvdGraphEntry> entries) {
    std::vector<std::uint64_t> bounds(offsets.begin(), offsets.end()), indices;
    std::vector<double> costs;
    for (const auto& e : entries) {
        indices.push_back(e.index);
        costs.push_back(e.cost);
    }
    return tuple_of({Ref::steal(u64_list(bounds)), Ref::steal(u64_list(indices)), Ref::steal(f64_list(costs))});
}

// (rows, columns), each (offsets, indices, costs), of the graph between A and
// B with the fixed candidate settings.
PyObject* stvd_candidate_graph_body(const Arguments& args) {
    const auto floats = [](PyObject* o) { return to_vector(o, to_f64); };
    const std::vector<double> lat_a = args.get(0, floats), lng_a = args.get(1, floats), time_a = args.get(2, floats);
    const std::vector<double> lat_b = args.get(3, floats), lng_b = args.get(4, floats), time_b = args.get(5, floats);
    const double alpha = args.get(6, to_f64), period = args.get(7, to_f64);
    const evaluation::StvdDistribution a{lat_a, lng_a, time_a, {}}, b{lat_b, lng_b, time_b, {}};
    const evaluation::StvdCandidateGraph graph = compute_without_lock(
        [&] { return evaluation::build_stvd_candidate_graph(a, b, alpha, period, evaluation::StvdCandidateConfig{}); });
    return tuple_of({Ref::steal(entries_lists(graph.row_offsets, graph.row_entries)),
                     Ref::steal(entries_lists(graph.col_offsets, graph.col_entries))});
}

}  // namespace

KORVANE_FUNCTION(stvd_candidate_graph, "stvd_candidate_graph",
                 "(lats_a, lngs_a, times_a, lats_b, lngs_b, times_b, alpha, cyclical_period)", "",
                 stvd_candidate_graph_body);

}  // namespace korvane::py
