// Hook of korvane._testhooks that measures the upward search spaces of road
// queries, which the benchmark reports beside the query times.
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "road/road_graph.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

// Per pair: nodes settled, arcs relaxed and arcs scanned for stalls by the
// pair's query over the network of the directed edges; then the hierarchy's
// shortcut count, its ranked node count, the rank where its core begins and
// whether the core is left to the searches.
PyObject* road_search_spaces_body(const Arguments& args) {
    const auto from = args.get(0, to_u64_vector), to = args.get(1, to_u64_vector);
    const auto weights = args.get(2, to_u64_vector);
    const auto sources = args.get(3, to_u64_vector), targets = args.get(4, to_u64_vector);
    if (to.size() != from.size() || weights.size() != from.size() || targets.size() != sources.size()) {
        throw korvane::InvalidInput("columns of unequal length");
    }
    const std::vector<double> lengths(from.size(), 0.0);
    const std::size_t n = sources.size();
    std::vector<std::uint64_t> settled(n), relaxed(n), stall_scanned(n);
    const road::RoadGraph graph = compute_without_lock([&] {
        road::RoadGraph g = road::build_road_graph(from, to, weights, lengths, {}, {});
        tbb::enumerable_thread_specific<road::ch::PathCalculator> calculators(
            [&] { return road::ch::PathCalculator(g.hierarchy); });
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 64), [&](const auto& r) {
            road::ch::PathCalculator& calculator = calculators.local();
            std::vector<std::uint32_t> edges;
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const road::ch::SearchSpace before = calculator.search_space();
                calculator.shortest_path(sources[i], targets[i], edges);
                const road::ch::SearchSpace& after = calculator.search_space();
                settled[i] = after.settled - before.settled;
                relaxed[i] = after.relaxed - before.relaxed;
                stall_scanned[i] = after.stall_scanned - before.stall_scanned;
            }
        });
        return g;
    });
    const auto& h = graph.hierarchy;
    return tuple_of({Ref::steal(u64_list(settled)), Ref::steal(u64_list(relaxed)), Ref::steal(u64_list(stall_scanned)),
                     Ref::steal(from_u64(h.shortcut_count())), Ref::steal(from_u64(h.ranked_node_count())),
                     Ref::steal(from_u64(h.core_begin())), Ref::steal(from_bool(h.core_searched()))});
}

}  // namespace

KORVANE_FUNCTION(road_search_spaces, "road_search_spaces", "(edge_from, edge_to, edge_weight_ds, sources, targets)",
                 "", road_search_spaces_body);

}  // namespace korvane::py
