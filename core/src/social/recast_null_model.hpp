// The null model of the edge classification: replicas of the contact data in
// which every day window is an expected-degree random graph of its own
// degrees, each condensed by a worker into a NullReplicaSummary; the
// summaries are merged as the replicas end.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "social/edge_counts.hpp"
#include "social/expected_degree.hpp"
#include "social/null_summary.hpp"
#include "utils/memory_budget.hpp"

namespace korvane {

// What the worker of one replica needs.
struct NullWorkerTask {
    std::span<const WindowSamplingMetadata> window_metadata;
    std::uint64_t seed = 0;
    std::uint64_t replica = 0;
    std::uint64_t window_count = 0;
    std::uint64_t node_count = 0;
    std::uint64_t pair_count = 0;
    std::uint64_t replica_count = 1;
    double p_rnd = 0.0;
};

// The replica's null graph of every window with edges (the generator of
// window w seeded with t_rnd_window_seed(w, seed, replica)), counted over the
// windows: per pair, the number of windows that hold it. Parallel over
// windows.
SortedPairs sample_null_pairs(std::span<const WindowSamplingMetadata> window_metadata, std::uint64_t node_count,
                              std::uint64_t seed, std::uint64_t replica);

// One replica, its parallel parts on the current arena: sample and count the
// pairs ("null_sample_aggregate"), weigh them in order ("null_order"),
// overlaps, then the weight histogram and the overlap tail. Writes one timing
// line per stage when profiling is on.
NullReplicaSummary recast_null_worker(const NullWorkerTask& task);

using NullWorker = std::function<NullReplicaSummary(const NullWorkerTask&)>;

// The summaries of all replicas, merged.
struct MergedNullSummaries {
    WeightHistogram weight_histogram;
    NullTailSample overlap_tail;
};

// Runs `worker` for replicas 0..replicas-1 as tasks of the current arena,
// each isolated (a thread waiting inside one replica works only for it), and
// merges their summaries as they end (the merge does not depend on the
// order). A private arena per replica and call is what the replicas avoid:
// oneTBB keeps memory of every arena made and dropped while its workers are
// slow to leave (a slowed process grew by 33 MiB a thousand small calls). The
// replicas' summaries are charged to `budget` first. A worker that fails with
// anything but a memory failure makes the call a panic "a scoped thread
// panicked" once the running replicas have ended (no further one starts); a
// memory failure is rethrown then.
MergedNullSummaries run_null_replicas(std::span<const WindowSamplingMetadata> window_metadata,
                                      std::uint64_t window_count, std::uint64_t node_count, double p_rnd,
                                      std::uint64_t replicas, std::uint64_t seed, MemoryBudget& budget,
                                      const NullWorker& worker);

}  // namespace korvane
