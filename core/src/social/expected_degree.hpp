// Random graphs with given expected degrees (edge probability
// min(w_u w_v / S, 1)), drawn with geometric skips over rejected candidates,
// and the null models built on them: one static graph (RND) and every day
// window of an event-graph sequence on its own (T-RND).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "social/event_graphs.hpp"
#include "social/pair_key.hpp"
#include "utils/checked.hpp"
#include "utils/random.hpp"

namespace korvane {

// Node ids are 32-bit.
inline constexpr std::uint64_t kNodeIdLimit = std::uint64_t{1} << 32;

// The generator key of window w in replica `replica`; window 0 of replica 0
// is seeded with `seed` itself.
constexpr std::uint64_t t_rnd_window_seed(std::uint64_t window, std::uint64_t seed, std::uint64_t replica) {
    return (window * 0xd1b54a32d192ed03ULL) ^ seed ^ (replica * 0x9e3779b97f4a7c15ULL);
}

// All n < 2^32 node ids, degree descending, equal degrees by ascending id (so
// degree 0 comes last). A counting sort over the degree values while the
// largest degree does not exceed n; beyond that a comparison sort gives the
// same order without a counter per degree value.
std::vector<std::uint32_t> order_nodes_by_degree(std::span<const std::uint64_t> degrees);

// What sampling one window needs: its nodes with an edge in degree order, their
// degrees, and the degree sum (twice the edge count). The nodes without an
// edge, which would follow in id order, never receive an edge; the sampler
// accounts for them through the node count alone.
struct WindowSamplingMetadata {
    std::uint64_t window = 0;  // the window's position among all windows
    std::vector<std::uint32_t> node_order;
    std::vector<double> node_degrees;
    std::uint64_t degree_sum = 0;
};

// The metadata of one window (canonical, sorted, unique pairs).
WindowSamplingMetadata window_sampling_metadata(const WindowPairs& pairs);

// The metadata of every window with an edge, in window order, built in
// parallel: a window without edges draws nothing, so it costs nothing either
// (a stray time far from the others leaves millions of them). windows[k] is
// the window at positions[k], or at k when no positions are given.
std::vector<WindowSamplingMetadata> build_window_sampling_metadata(std::span<const WindowPairs> windows,
                                                                   std::span<const std::uint64_t> positions = {});

// Equal weights held once per run of positions, so that a candidate far down
// the order finds its weight in a small table instead of a cache miss into
// the weight array. Positions only grow within a walk: lookups gallop forward.
class WeightRuns {
public:
    explicit WeightRuns(std::span<const double> weights) {
        for (std::size_t k = 0; k < weights.size(); ++k) {
            if (k == 0 || std::bit_cast<std::uint64_t>(weights[k]) != std::bit_cast<std::uint64_t>(values_.back())) {
                if (k > 0) ends_.push_back(k);
                values_.push_back(weights[k]);
            }
        }
        if (!weights.empty()) ends_.push_back(weights.size());
    }
    // The run of position j (below the number of weights), searching from run `from` on.
    std::size_t run_of(std::uint64_t j, std::size_t from) const {
        if (ends_[from] > j) return from;
        std::size_t below = from, step = 1;  // ends_[below] <= j
        while (below + step < ends_.size() && ends_[below + step] <= j) {
            below += step;
            step *= 2;
        }
        const std::size_t limit = std::min(below + step, ends_.size() - 1);  // ends_.back() > j
        return static_cast<std::size_t>(
            std::upper_bound(ends_.begin() + static_cast<std::ptrdiff_t>(below) + 1,
                             ends_.begin() + static_cast<std::ptrdiff_t>(limit) + 1, j) -
            ends_.begin());
    }
    double value(std::size_t run) const { return values_[run]; }

private:
    std::vector<std::uint64_t> ends_;  // one past the last position of each run
    std::vector<double> values_;
};

// The skip sampler over node_count nodes in degree order, whose first
// weights.size() positions carry the given positive weights and the rest
// weight 0, with degree_sum S > 0. Calls yield(i, j) with the order positions
// i < j of each sampled edge (its nodes are order[i] and order[j]), never a
// pair twice; callers look the nodes up, which keeps that random access out
// of the sampling loop. Each draw is one (x >> 11) * 2^-53 of the generator;
// the draws follow the candidates, node by node in order. A candidate of
// weight 0 still takes its acceptance draw (always rejected) before the
// node's walk ends, so node_count matters beyond the weighted nodes.
template <class Yield>
void sample_expected_degree_positions(std::span<const double> weights, std::uint64_t node_count,
                                      std::uint64_t degree_sum, Xoshiro256pp& g, Yield&& yield) {
    const std::uint64_t weighted = weights.size();
    const double inv = 1.0 / static_cast<double>(degree_sum);
    const WeightRuns runs(weights);
    std::size_t walker_run = 0, run = 0;
    const auto weight = [&](std::uint64_t j) {
        if (j >= weighted) return 0.0;
        run = runs.run_of(j, run);
        return runs.value(run);
    };
    // A node of weight 0 has p = 0 from the start: no walk, no draw.
    const std::uint64_t walkers = std::min(weighted, node_count == 0 ? 0 : node_count - 1);
    // Tied weights repeat p often; ln(1 - p) is then the same value.
    double last_p = -1.0, last_log = 0.0;
    for (std::uint64_t i = 0; i < walkers; ++i) {
        walker_run = runs.run_of(i, walker_run);
        run = walker_run;
        const double factor = inv * runs.value(walker_run);
        std::uint64_t j = i + 1;
        double p = std::min(factor * weight(j), 1.0);
        while (p > 0.0) {
            if (p != 1.0) {
                const double r = uniform_unit_f64_53bit(g);
                if (p != last_p) last_p = p, last_log = std::log(1.0 - p);
                const double t = std::log(r) / last_log;
                if (!std::isfinite(t)) break;
                j = saturating_add(j, saturating_u64(std::floor(t)));
            }
            if (j >= node_count) break;
            const double q = std::min(factor * weight(j), 1.0);
            const double r = uniform_unit_f64_53bit(g);
            if (q / p > r) yield(i, j);
            ++j;
            p = q;
            if (j >= node_count) break;
        }
    }
}

// The same, yielding each edge as its canonical pair key.
template <class Yield>
void sample_expected_degree_edges(std::span<const std::uint32_t> order, std::span<const double> weights,
                                  std::uint64_t node_count, std::uint64_t degree_sum, Xoshiro256pp& g, Yield&& yield) {
    sample_expected_degree_positions(weights, node_count, degree_sum, g, [&](std::uint64_t i, std::uint64_t j) {
        yield(canonical_pair_key(order[i], order[j]));
    });
}

// One expected-degree graph for the window's degrees over node_count nodes
// (every node of the window below it), as sorted unique pairs. Nothing is
// drawn when the window has no edge.
WindowPairs sample_expected_degree_graph(std::uint64_t node_count, const WindowSamplingMetadata& metadata,
                                         Xoshiro256pp& g);
WindowPairs sample_expected_degree_graph(std::uint64_t node_count, const WindowPairs& pairs, Xoshiro256pp& g);

// InvalidInput "node_count must be smaller than 2**32" when node_count is too
// large for 32-bit node ids; callers apply it once there are edges to sample.
void check_sampling_node_count(std::uint64_t node_count);

// T-RND: window w of replica `replica` sampled from window w's degrees with the
// generator of t_rnd_window_seed(w, seed, replica); windows in parallel. Both
// null models apply the node-count check when some edge is left to sample.
std::vector<WindowPairs> t_rnd_windows(std::uint64_t node_count, std::span<const WindowPairs> windows,
                                       std::uint64_t seed, std::uint64_t replica);

// RND: the edges (self pairs dropped, repeats and reversed repeats merged)
// resampled with the generator of `seed`, as sorted unique pairs. InvalidInput
// "edge endpoints must be smaller than node_count" for an endpoint that is
// not, then the node-count check when some edge is left to sample.
WindowPairs rnd_null_graph(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                           std::span<const std::uint32_t> edge_to, std::uint64_t seed);

// One graph for a dense expected-degree sequence (node k has degrees[k]), as
// sorted unique pairs. InvalidInput "degrees must sum to less than 2**64" when
// the sum does not fit, then the node-count check when there is something to
// sample; the expected number of edges is charged to a MemoryBudget before
// any is drawn (SizeOverflow when they could not be held).
WindowPairs expected_degree_graph(std::span<const std::uint64_t> degrees, std::uint64_t seed);

}  // namespace korvane
