/*
 * Builds and condenses the null model. sample_null_pairs draws each window's expected-degree graph
 * with a generator seeded from the window, the seed and the replica alone, not from the thread
 * that runs it. recast_null_worker turns one replica's pairs into weights and overlaps, then into
 * a weight histogram and an overlap tail. run_null_replicas runs the worker once per replica in
 * parallel and merges each summary under a mutex as it arrives. Both sides build their tails with
 * null_tail_shape from the same pair count, replica count and p_rnd, so every tail has one shape.
 */
#include "social/recast_null_model.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "social/recast_profile.hpp"
#include "social/topological_overlap.hpp"
#include "utils/errors.hpp"

namespace korvane {

SortedPairs sample_null_pairs(std::span<const WindowSamplingMetadata> window_metadata, std::uint64_t node_count,
                              std::uint64_t seed, std::uint64_t replica) {
    // There is one vector per window, and only that window's task writes to it, so appending needs
    // no lock.
    std::vector<WindowPairs> sampled(window_metadata.size());
    tbb::parallel_for(std::size_t{0}, window_metadata.size(), [&](std::size_t k) {
        const WindowSamplingMetadata& window = window_metadata[k];
        Xoshiro256pp g(t_rnd_window_seed(window.window, seed, replica));
        sample_expected_degree_edges(window.node_order, window.node_degrees, node_count, window.degree_sum, g,
                                     [&](PairKey pair) { sampled[k].push_back(pair); });
    });
    return count_window_pairs(sampled);
}

NullReplicaSummary recast_null_worker(const NullWorkerTask& task) {
    RecastStageTimer timer;
    std::uint64_t edges = 0;
    WeightedEdges<float> null_edges;
    {
        const SortedPairs pairs = sample_null_pairs(task.window_metadata, task.node_count, task.seed, task.replica);
        edges = pairs.distinct();
        timer.report("null_sample_aggregate", edges);

        timer.restart();
        null_edges = pairs.weigh_f32(task.window_count);
    }
    timer.report("null_order", edges);

    timer.restart();
    // Overlaps are skipped when the replica drew no edge, which leaves the tail empty.
    const std::vector<float> overlaps =
        edges == 0 ? std::vector<float>{} : topological_overlaps(task.node_count, null_edges.edge_from, null_edges.edge_to);
    // Endpoints are no longer needed after the overlaps; the weights are kept for the histogram.
    null_edges.edge_from = {};
    null_edges.edge_to = {};
    timer.report("null_overlap", edges);

    timer.restart();
    NullReplicaSummary summary;
    summary.weight_histogram = weight_histogram_of(null_edges.weight);
    null_edges.weight = {};
    // This matches run_null_replicas' shape because the task carries its pair_count, replica_count
    // and p_rnd.
    const NullTailShape shape = null_tail_shape(task.pair_count, task.replica_count, task.p_rnd);
    summary.overlap_tail = empty_null_tail(shape);
    offer_to_tail(summary.overlap_tail, shape, overlaps);
    timer.report("null_tail", edges);
    return summary;
}

MergedNullSummaries run_null_replicas(std::span<const WindowSamplingMetadata> window_metadata,
                                      std::uint64_t window_count, std::uint64_t node_count, double p_rnd,
                                      std::uint64_t replicas, std::uint64_t seed, MemoryBudget& budget,
                                      const NullWorker& worker) {
    // A request for 0 replicas runs one.
    const std::uint64_t replica_count = std::max<std::uint64_t>(replicas, 1);
    // Every replica makes a summary: a count of replicas whose summaries
    // together could not be held is refused before any replica runs (2^40
    // replicas would otherwise run for ever), although the merge holds only
    // those of the replicas running at once.
    budget.charge(replica_count, sizeof(NullReplicaSummary), "replicas");
    const std::uint64_t pair_count = node_pair_count(node_count);
    const NullTailShape shape = null_tail_shape(pair_count, replica_count, p_rnd);
    MergedNullSummaries merged;
    merged.overlap_tail = empty_null_tail(shape);

    // Each replica copies the prototype, so the tasks differ only in their replica index.
    NullWorkerTask prototype;
    prototype.window_metadata = window_metadata;
    prototype.seed = seed;
    prototype.window_count = window_count;
    prototype.node_count = node_count;
    prototype.pair_count = pair_count;
    prototype.replica_count = replica_count;
    prototype.p_rnd = p_rnd;

    std::mutex merge_mutex;
    // The flag is checked before each replica starts, so replicas already running finish and are
    // merged.
    std::atomic<bool> stop{false};
    // Only the first memory failure is kept and rethrown.
    std::exception_ptr memory_failure;
    bool panicked = false;
    // A grain of 1 with the simple partitioner gives each range one replica, so the stop flag
    // takes effect between replicas.
    tbb::parallel_for(
        tbb::blocked_range<std::uint64_t>(0, replica_count, 1),
        [&](const tbb::blocked_range<std::uint64_t>& range) {
            for (std::uint64_t r = range.begin(); r != range.end() && !stop; ++r) {
                NullWorkerTask task = prototype;
                task.replica = r;
                try {
                    // While a replica waits for its own parallel parts, its
                    // thread takes up no other replica.
                    NullReplicaSummary summary = tbb::this_task_arena::isolate([&] { return worker(task); });
                    // The lock covers only the merge; the workers themselves run concurrently.
                    std::lock_guard lock(merge_mutex);
                    merge_null_summary(merged.weight_histogram, merged.overlap_tail, shape, std::move(summary));
                } catch (const std::bad_alloc&) {
                    std::lock_guard lock(merge_mutex);
                    if (!memory_failure) memory_failure = std::current_exception();
                    stop = true;
                } catch (...) {
                    std::lock_guard lock(merge_mutex);
                    panicked = true;
                    stop = true;
                }
            }
        },
        tbb::simple_partitioner());
    // When failures of both kinds occur, the panic wins over the memory failure.
    if (panicked) panic("a scoped thread panicked");
    if (memory_failure) std::rethrow_exception(memory_failure);
    return merged;
}

}  // namespace korvane
