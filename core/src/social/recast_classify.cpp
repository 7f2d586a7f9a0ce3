/*
 * Runs the whole classification. It validates the input, builds the per-window contact pairs,
 * aggregates them into weighted edges, measures the observed overlaps, runs the null replicas and
 * reads thresholds from them, then classifies each edge. Window building and the replica charge
 * share one MemoryBudget. The timer is restarted before each timed stage and reports the number of
 * edges involved.
 */
#include "social/recast_classify.hpp"

#include <algorithm>
#include <utility>

#include "social/contact_events.hpp"
#include "social/recast_profile.hpp"
#include "social/recast_thresholds.hpp"
#include "social/topological_overlap.hpp"
#include "utils/errors.hpp"

namespace korvane {

void validate_recast_input(const RecastInput& input) {
    validate_contact_events(input.users.size(), input.locations.size(), input.starts_ms, input.ends_ms,
                            input.min_contact_ms, input.p_rnd, input.replicas);
}

ContactWindows recast_contact_windows_checked(const RecastInput& input, MemoryBudget& budget) {
    ContactWindows graphs = build_contact_windows(input.users, input.locations, input.starts_ms, input.ends_ms,
                                                  input.min_contact_ms, budget);
    // In a canonical pair the second id is the larger.
    std::uint64_t largest = 0;
    // Tracks whether any window has a pair. The node-count checks run only then, so input without
    // contacts passes whatever node_count is.
    bool any = false;
    for (const WindowPairs& pairs : graphs.windows) {
        // The second id is the larger one because keys are canonical, so the loop finds the
        // largest endpoint of all.
        for (const PairKey key : pairs) largest = std::max<std::uint64_t>(largest, pair_second(key));
        any = any || !pairs.empty();
    }
    if (any) {
        check_sampling_node_count(input.node_count);
        // For example, node_count = 5 with largest id 5 throws, because ids must be at most 4.
        if (largest >= input.node_count) throw InvalidInput(kEndpointBeyondNodes);
    }
    return graphs;
}

RecastClassification recast_classify_core(const RecastInput& input, const NullWorker& worker) {
    validate_recast_input(input);
    MemoryBudget budget;
    RecastStageTimer timer;
    // Only the windows with an edge are laid out: the others count in W alone.
    ContactWindows graphs = recast_contact_windows_checked(input, budget);
    std::uint64_t day_edges = 0;
    // This counts a pair once per window that holds it, so a pair in 3 windows adds 3.
    for (const WindowPairs& pairs : graphs.windows) day_edges += pairs.size();
    timer.report("events", day_edges);

    timer.restart();
    RecastClassification result;
    result.window_count = graphs.window_count;
    WeightedEdges<float> observed = aggregate_window_edges(graphs.windows, graphs.window_count);
    result.edge_from = std::move(observed.edge_from);
    result.edge_to = std::move(observed.edge_to);
    result.weight = std::move(observed.weight);
    const std::uint64_t edges = result.edge_from.size();
    timer.report("observed_aggregate", edges);
    // With no edges, no replicas run: both thresholds stay 1.0, and overlap and edge_class stay
    // empty.
    if (edges == 0) return result;

    timer.restart();
    const std::vector<WindowSamplingMetadata> metadata = build_window_sampling_metadata(graphs.windows, graphs.positions);
    // The windows are freed once their sampling metadata has been taken, before overlaps and
    // replicas need memory.
    graphs = {};
    timer.report("sampling_metadata", edges);

    timer.restart();
    result.overlap = topological_overlaps(input.node_count, result.edge_from, result.edge_to);
    timer.report("observed_overlap", edges);

    // No timer wraps this call; each replica's worker reports its own stages.
    MergedNullSummaries merged = run_null_replicas(metadata, result.window_count, input.node_count, input.p_rnd,
                                                   input.replicas, input.seed, budget, worker);

    timer.restart();
    result.weight_threshold = weight_threshold_from_histogram(merged.weight_histogram, input.p_rnd);
    result.overlap_threshold = overlap_threshold_from_tail(merged.overlap_tail, input.p_rnd);
    result.edge_class = classify_edges(result.weight, result.overlap, result.weight_threshold, result.overlap_threshold);
    timer.report("thresholds_and_classes", edges);
    return result;
}

}  // namespace korvane
