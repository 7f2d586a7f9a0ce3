// The null model of the edge classification: replicas of the contact data in
// which every day window is an expected-degree random graph of its own
// degrees, each condensed by a worker into a NullReplicaSummary; the calling
// thread merges the summaries as they arrive.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "social/edge_counts.hpp"
#include "social/expected_degree.hpp"
#include "social/null_summary.hpp"

namespace korvane {

// An unbounded queue of summaries from several senders to one receiver, which
// learns that nothing more will come when every sender has closed.
class NullSummaryQueue {
public:
    void open_sender();
    void close_sender();
    void send(NullReplicaSummary summary);
    // The next summary in order of sending; nullopt once all senders closed
    // and everything sent was received.
    std::optional<NullReplicaSummary> receive();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<NullReplicaSummary> queue_;
    std::uint64_t senders_ = 0;
};

// What the worker of one replica needs.
struct NullWorkerTask {
    NullSummaryQueue* summaries = nullptr;
    std::span<const WindowSamplingMetadata> window_metadata;
    std::uint64_t pool_threads = 1;
    std::uint64_t seed = 0;
    std::uint64_t replica = 0;
    std::uint64_t window_count = 0;
    std::uint64_t node_count = 0;
    std::uint64_t pair_count = 0;
    std::uint64_t replica_count = 1;
    double p_rnd = 0.0;
};

// The replica's null graph of every window (the generator of window w seeded
// with t_rnd_window_seed(w, seed, replica)), counted over the windows:
// per pair, the number of windows that hold it. Parallel over windows.
EdgeCountMap sample_null_aggregate(std::span<const WindowSamplingMetadata> window_metadata,
                                   std::uint64_t node_count, std::uint64_t seed, std::uint64_t replica);

// One replica, in a private pool of task.pool_threads threads that is finished
// and destroyed before the summary is sent: sample and count, order into
// weighted edges, overlaps, then the weight histogram and the overlap tail.
// Writes one timing line per stage when profiling is on.
void recast_null_worker(const NullWorkerTask& task);

using NullWorker = std::function<void(const NullWorkerTask&)>;

// The summaries of all replicas, merged.
struct MergedNullSummaries {
    WeightHistogram weight_histogram;
    NullTailSample overlap_tail;
};

// Runs `worker` for replicas 0..replicas-1 on at most T = pool::thread_count()
// operating-system threads at once, each replica in a private pool of
// max(1, ceil(T / replicas)) threads, and merges their summaries in order of
// arrival (the merge does not depend on it). Every thread is joined before
// this returns or throws. A worker that fails with anything but a memory
// failure makes the call a panic "a scoped thread panicked" once all threads
// have ended; a thread that cannot be started, "failed to spawn thread".
MergedNullSummaries run_null_replicas(std::span<const WindowSamplingMetadata> window_metadata,
                                      std::uint64_t window_count, std::uint64_t node_count, double p_rnd,
                                      std::uint64_t replicas, std::uint64_t seed, const NullWorker& worker);

}  // namespace korvane
