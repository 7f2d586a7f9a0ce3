/*
 * Repeats the classification while keeping the full null distributions and the clustering
 * profiles. It lays out the observed event graphs and samples every replica's windows. It then
 * classifies the observed edges against exact quantiles of all replicas' sorted weights and
 * overlaps, without a bounded tail. Cumulative clustering profiles are computed for the observed
 * graphs and for the replicas (as mean and std per window), both in full and restricted to class 3
 * edges. The whole layout per window is charged to the budget before any window is spread out.
 */
#include "social/recast_validate.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "social/clustering_profile.hpp"
#include "social/contact_adjacency.hpp"
#include "social/edge_counts.hpp"
#include "social/expected_degree.hpp"
#include "social/recast_thresholds.hpp"
#include "social/topological_overlap.hpp"
#include "utils/checked.hpp"
#include "utils/total_order.hpp"

namespace korvane {

namespace {

// The values of all lists, in list order, sorted under the total order.
std::vector<float> sorted_concatenation(std::span<const std::vector<float>> lists) {
    std::size_t total = 0;
    // Sizes are added with an overflow check before reserving.
    for (const auto& list : lists) total = checked_add(total, list.size());
    std::vector<float> all;
    all.reserve(total);
    for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
    // The sort is not stable, but values that are equal under the total order have the same bits.
    tbb::parallel_sort(all.begin(), all.end(), total_order_less_f32);
    return all;
}

double threshold_of_sorted(std::span<const float> sorted, double p_rnd) {
    // An empty distribution gives 1.0, the same default as the classification.
    if (sorted.empty()) return 1.0;
    return static_cast<double>(sorted[threshold_rank(sorted.size(), p_rnd)]);
}

// mean_and_std_by_window of profile(r) for every replica, one task each.
template <class Profile>
std::pair<std::vector<double>, std::vector<double>> replica_profiles(std::size_t replicas, Profile profile) {
    std::vector<std::vector<double>> profiles(replicas);
    // Each task writes only its own slot of profiles.
    tbb::parallel_for(std::size_t{0}, replicas, [&](std::size_t r) { profiles[r] = profile(r); });
    return mean_and_std_by_window(profiles);
}

}  // namespace

std::vector<EventGraphs> sample_replica_event_graphs(std::uint64_t node_count, const EventGraphs& observed,
                                                     std::uint64_t replicas, std::uint64_t seed) {
    const std::uint64_t replica_count = std::max<std::uint64_t>(replicas, 1);
    const std::uint64_t windows = observed.windows.size();
    std::vector<EventGraphs> replica_graphs(replica_count);
    for (EventGraphs& g : replica_graphs) {
        g.windows.resize(windows);
        // Every replica shares the observed window starts and window count; only the edges differ.
        g.window_starts_ms = observed.window_starts_ms;
    }
    // Windows without edges stay empty: their samples draw nothing.
    const std::vector<WindowSamplingMetadata> metadata = build_window_sampling_metadata(observed.windows);
    const std::uint64_t sampled = metadata.size();
    // The loop is flattened over replica x sampled window, with r = i / sampled and metadata[i %
    // sampled]. For example, sampled = 3 and i = 7 give replica 2 and the metadata at index 1.
    // With no sampled window the range is empty and no division runs.
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, replica_count * sampled),
                      [&](const tbb::blocked_range<std::uint64_t>& range) {
                          for (std::uint64_t i = range.begin(); i != range.end(); ++i) {
                              const std::uint64_t r = i / sampled;
                              const WindowSamplingMetadata& window = metadata[i % sampled];
                              // The seed is derived as in sample_null_pairs, from the window
                              // index, the seed and the replica.
                              Xoshiro256pp g(t_rnd_window_seed(window.window, seed, r));
                              replica_graphs[r].windows[window.window] =
                                  sample_expected_degree_graph(node_count, window, g);
                          }
                      });
    return replica_graphs;
}

std::pair<std::vector<float>, std::vector<float>> replica_null_distributions(std::uint64_t node_count,
                                                                              const EventGraphs& replica) {
    WeightedEdges<float> edges = aggregate_window_edges(replica.windows, replica.windows.size());
    std::vector<float> overlaps(edges.edge_from.size());
    if (!overlaps.empty()) {
        const ContactAdjacency adj = build_contact_adjacency(node_count, edges.edge_from, edges.edge_to);
        // With empty rows, every overlap is computed by merging the two adjacency lists.
        const NeighbourBitRows no_rows;  // every edge takes the merge of its two lists
        for (std::size_t i = 0; i < overlaps.size(); ++i) {
            overlaps[i] = edge_overlap(adj, no_rows, edges.edge_from, edges.edge_to, i);
        }
    }
    return {std::move(edges.weight), std::move(overlaps)};
}

RecastValidation recast_validate_core(const RecastInput& input) {
    validate_recast_input(input);
    const std::uint64_t node_count = input.node_count;
    MemoryBudget budget;
    ContactWindows held = recast_contact_windows_checked(input, budget);
    // What is laid out per window, charged before the first window is: the
    // observed windows, their column form and six profiles, and every
    // replica's windows with its profile.
    const std::uint64_t replica_count = std::max<std::uint64_t>(input.replicas, 1);
    budget.charge(replica_count, sizeof(EventGraphs), "replicas");
    // Per window, this counts the observed window, its CSR form and six doubles, plus each
    // replica's window and one double. For example, with 10 replicas it is kWindowBytes +
    // kCsrWindowBytes + 48 + 10 x (kWindowBytes + 8).
    const std::uint64_t window_bytes = checked_add(kWindowBytes + kCsrWindowBytes + 6 * sizeof(double),
                                                   checked_mul<std::uint64_t>(replica_count, kWindowBytes + sizeof(double)));
    budget.charge(held.window_count, window_bytes, "windows");
    EventGraphs observed = spread_over_windows(std::move(held));
    // input.replicas is passed as is; the function itself treats 0 as 1.
    std::vector<EventGraphs> replicas = sample_replica_event_graphs(node_count, observed, input.replicas, input.seed);

    RecastValidation v;
    RecastClassification& c = v.classification;
    c.window_count = observed.windows.size();
    WeightedEdges<float> edges = aggregate_window_edges(observed.windows, observed.windows.size());
    c.edge_from = std::move(edges.edge_from);
    c.edge_to = std::move(edges.edge_to);
    c.weight = std::move(edges.weight);
    // Without edges, overlaps, thresholds and classes are skipped, so the thresholds stay 1.0, but
    // the profiles are still computed.
    if (!c.edge_from.empty()) {
        c.overlap = topological_overlaps(node_count, c.edge_from, c.edge_to);
        std::vector<std::vector<float>> weights(replicas.size()), overlaps(replicas.size());
        tbb::parallel_for(std::size_t{0}, replicas.size(), [&](std::size_t r) {
            std::tie(weights[r], overlaps[r]) = replica_null_distributions(node_count, replicas[r]);
        });
        v.null_weights = sorted_concatenation(weights);
        // Each set of per-replica lists is freed right after its concatenation, so the weight and
        // overlap copies are not all held at once.
        weights = {};
        v.null_overlaps = sorted_concatenation(overlaps);
        overlaps = {};
        c.weight_threshold = threshold_of_sorted(v.null_weights, input.p_rnd);
        c.overlap_threshold = threshold_of_sorted(v.null_overlaps, input.p_rnd);
        c.edge_class = classify_edges(c.weight, c.overlap, c.weight_threshold, c.overlap_threshold);
    }

    v.observed_profile = cumulative_clustering_profile(node_count, observed.windows);
    // Within a replica the profile is computed serially, because the replicas already run in
    // parallel.
    std::tie(v.replica_profile_mean, v.replica_profile_std) = replica_profiles(
        replicas.size(), [&](std::size_t r) { return cumulative_clustering_profile_serial(node_count, replicas[r].windows); });
    // Replica graphs are restricted with the observed edges' classes, not with classes of their
    // own.
    const EventGraphs observed_class3 = restrict_to_class3_edges(observed, c.edge_from, c.edge_to, c.edge_class);
    v.observed_class3_profile = cumulative_clustering_profile(node_count, observed_class3.windows);
    std::tie(v.replica_class3_profile_mean, v.replica_class3_profile_std) =
        replica_profiles(replicas.size(), [&](std::size_t r) {
            const EventGraphs restricted = restrict_to_class3_edges(replicas[r], c.edge_from, c.edge_to, c.edge_class);
            return cumulative_clustering_profile_serial(node_count, restricted.windows);
        });
    // The replicas are freed before the CSR form is built and charged to the budget.
    replicas = {};
    v.observed = event_graphs_to_csr(observed, budget);
    return v;
}

}  // namespace korvane
