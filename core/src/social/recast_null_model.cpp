#include "social/recast_null_model.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include "social/recast_profile.hpp"
#include "social/topological_overlap.hpp"
#include "utils/errors.hpp"
#include "utils/ordered_fold.hpp"
#include "utils/pool.hpp"

namespace korvane {

void NullSummaryQueue::open_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
}

void NullSummaryQueue::close_sender() {
    {
        std::lock_guard lock(mutex_);
        --senders_;
    }
    ready_.notify_one();
}

void NullSummaryQueue::send(NullReplicaSummary summary) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(summary));
    }
    ready_.notify_one();
}

std::optional<NullReplicaSummary> NullSummaryQueue::receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    NullReplicaSummary summary = std::move(queue_.front());
    queue_.pop_front();
    return summary;
}

EdgeCountMap sample_null_aggregate(std::span<const WindowSamplingMetadata> window_metadata,
                                   std::uint64_t node_count, std::uint64_t seed, std::uint64_t replica) {
    return fold_row_ranges<EdgeCountMap>(
        window_metadata.size(), 1,
        [&](EdgeCountMap& counts, std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t w = begin; w < end; ++w) {
                const WindowSamplingMetadata& window = window_metadata[w];
                if (window.degree_sum == 0) continue;
                Xoshiro256pp g(t_rnd_window_seed(w, seed, replica));
                sample_expected_degree_edges(window.node_order, window.node_degrees, node_count, window.degree_sum,
                                             g, [&](PairKey pair) { ++counts[pair]; });
            }
        },
        [](EdgeCountMap left, EdgeCountMap right) { return merge_edge_counts(std::move(left), std::move(right)); });
}

void recast_null_worker(const NullWorkerTask& task) {
    NullReplicaSummary summary;
    {
        tbb::task_arena pool(static_cast<int>(task.pool_threads));
        pool.execute([&] {
            RecastStageTimer timer;
            EdgeCountMap counts = sample_null_aggregate(task.window_metadata, task.node_count, task.seed, task.replica);
            const std::uint64_t edges = counts.size();
            timer.report("null_sample_aggregate", edges);

            timer.restart();
            WeightedEdges<float> null_edges = aggregate_edge_weights(std::move(counts), task.window_count);
            timer.report("null_order", edges);

            timer.restart();
            const std::vector<float> overlaps =
                edges == 0 ? std::vector<float>{}
                           : topological_overlaps(task.node_count, null_edges.edge_from, null_edges.edge_to);
            null_edges.edge_from = {};
            null_edges.edge_to = {};
            timer.report("null_overlap", edges);

            timer.restart();
            summary.weight_histogram = weight_histogram_of(null_edges.weight);
            null_edges.weight = {};
            const NullTailShape shape = null_tail_shape(task.pair_count, task.replica_count, task.p_rnd);
            summary.overlap_tail = empty_null_tail(shape);
            offer_to_tail(summary.overlap_tail, shape, overlaps);
            timer.report("null_tail", edges);
        });
    }  // the private pool ends here, with all its work done
    task.summaries->send(std::move(summary));
}

namespace {

// The replica threads of one call: joined on every exit.
class ReplicaThreads {
public:
    explicit ReplicaThreads(std::atomic<bool>& stop) : stop_(stop) {}
    ReplicaThreads(const ReplicaThreads&) = delete;
    ReplicaThreads& operator=(const ReplicaThreads&) = delete;
    ~ReplicaThreads() {
        stop_ = true;
        join();
    }
    template <class F>
    void start(F&& f) {
        threads_.emplace_back(std::forward<F>(f));
    }
    void join() {
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

private:
    std::atomic<bool>& stop_;
    std::vector<std::thread> threads_;
};

}  // namespace

MergedNullSummaries run_null_replicas(std::span<const WindowSamplingMetadata> window_metadata,
                                      std::uint64_t window_count, std::uint64_t node_count, double p_rnd,
                                      std::uint64_t replicas, std::uint64_t seed, const NullWorker& worker) {
    const std::uint64_t replica_count = std::max<std::uint64_t>(replicas, 1);
    const std::uint64_t pair_count = node_pair_count(node_count);
    const NullTailShape shape = null_tail_shape(pair_count, replica_count, p_rnd);
    MergedNullSummaries merged;
    merged.overlap_tail = empty_null_tail(shape);

    const std::uint64_t threads = pool::thread_count();
    NullWorkerTask prototype;
    prototype.window_metadata = window_metadata;
    prototype.pool_threads = replica_count >= threads ? 1 : (threads + replica_count - 1) / replica_count;
    prototype.seed = seed;
    prototype.window_count = window_count;
    prototype.node_count = node_count;
    prototype.pair_count = pair_count;
    prototype.replica_count = replica_count;
    prototype.p_rnd = p_rnd;

    NullSummaryQueue queue;
    prototype.summaries = &queue;
    std::atomic<std::uint64_t> next_replica{0};
    std::atomic<bool> stop{false};
    std::mutex failure_mutex;
    std::exception_ptr memory_failure;
    bool panicked = false;
    std::string spawn_failure;
    {
        ReplicaThreads running(stop);
        const auto replica_loop = [&] {
            try {
                while (!stop) {
                    const std::uint64_t r = next_replica++;
                    if (r >= replica_count) break;
                    NullWorkerTask task = prototype;
                    task.replica = r;
                    worker(task);
                }
            } catch (const std::bad_alloc&) {
                std::lock_guard lock(failure_mutex);
                if (!memory_failure) memory_failure = std::current_exception();
                stop = true;
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                panicked = true;
                stop = true;
            }
            queue.close_sender();
        };
        for (std::uint64_t t = 0; t < std::min(threads, replica_count); ++t) {
            queue.open_sender();
            try {
                running.start(replica_loop);
            } catch (const std::system_error& e) {
                queue.close_sender();
                spawn_failure = e.what();
                stop = true;
                break;
            }
        }
        while (std::optional<NullReplicaSummary> summary = queue.receive()) {
            merge_null_summary(merged.weight_histogram, merged.overlap_tail, shape, std::move(*summary));
        }
        running.join();
    }
    if (!spawn_failure.empty()) panic("failed to spawn thread: " + spawn_failure);
    if (panicked) panic("a scoped thread panicked");
    if (memory_failure) std::rethrow_exception(memory_failure);
    return merged;
}

}  // namespace korvane
