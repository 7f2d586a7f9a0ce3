// Random graphs with given expected degrees (edge probability
// min(w_u w_v / S, 1)), drawn with geometric skips over rejected candidates,
// and the null models built on them: one static graph (RND) and every day
// window of an event-graph sequence on its own (T-RND).
#pragma once

#include <algorithm>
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
    std::vector<std::uint32_t> node_order;
    std::vector<double> node_degrees;
    std::uint64_t degree_sum = 0;
};

// The metadata of one window (canonical, sorted, unique pairs).
WindowSamplingMetadata window_sampling_metadata(const WindowPairs& pairs);

// The metadata of every window, in window order, built in parallel.
std::vector<WindowSamplingMetadata> build_window_sampling_metadata(std::span<const WindowPairs> windows);

// The skip sampler over node_count nodes whose first weights.size() positions
// of `order` carry the given positive weights and the rest weight 0, with
// degree_sum S > 0. Calls yield(a, b), a < b, for each sampled edge, never a
// pair twice. Each draw is one (x >> 11) * 2^-53 of the generator; the draws
// follow the candidates, node by node in order. A candidate of weight 0 still
// takes its acceptance draw (always rejected) before the node's walk ends, so
// node_count matters beyond the weighted nodes.
template <class Yield>
void sample_expected_degree_edges(std::span<const std::uint32_t> order, std::span<const double> weights,
                                  std::uint64_t node_count, std::uint64_t degree_sum, Xoshiro256pp& g, Yield&& yield) {
    const std::uint64_t weighted = weights.size();
    const double inv = 1.0 / static_cast<double>(degree_sum);
    const auto weight = [&](std::uint64_t j) { return j < weighted ? weights[j] : 0.0; };
    // A node of weight 0 has p = 0 from the start: no walk, no draw.
    const std::uint64_t walkers = std::min(weighted, node_count == 0 ? 0 : node_count - 1);
    for (std::uint64_t i = 0; i < walkers; ++i) {
        const double factor = inv * weights[i];
        std::uint64_t j = i + 1;
        double p = std::min(factor * weight(j), 1.0);
        while (p > 0.0) {
            if (p != 1.0) {
                const double r = uniform_unit_f64_53bit(g);
                const double t = std::log(r) / std::log(1.0 - p);
                if (!std::isfinite(t)) break;
                j = saturating_add(j, saturating_u64(std::floor(t)));
            }
            if (j >= node_count) break;
            const double q = std::min(factor * weight(j), 1.0);
            const double r = uniform_unit_f64_53bit(g);
            if (q / p > r) yield(std::min(order[i], order[j]), std::max(order[i], order[j]));
            ++j;
            p = q;
            if (j >= node_count) break;
        }
    }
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
// resampled with the generator of `seed`, as sorted unique pairs.
WindowPairs rnd_null_graph(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                           std::span<const std::uint32_t> edge_to, std::uint64_t seed);

// One graph for a dense expected-degree sequence (node k has degrees[k]), as
// sorted unique pairs. InvalidInput "degrees must sum to less than 2**64" when
// the sum does not fit, then the node-count check when there is something to
// sample.
WindowPairs expected_degree_graph(std::span<const std::uint64_t> degrees, std::uint64_t seed);

}  // namespace korvane
