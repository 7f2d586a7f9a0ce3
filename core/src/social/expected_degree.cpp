#include "social/expected_degree.hpp"

#include <algorithm>
#include <numeric>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "social/contact_adjacency.hpp"
#include "utils/errors.hpp"
#include "utils/memory_budget.hpp"
#include "utils/radix_sort.hpp"

namespace korvane {

namespace {

// Sorted pairs from what the sampler yields (each pair once).
WindowPairs sample_pairs(std::span<const std::uint32_t> order, std::span<const double> weights,
                         std::uint64_t node_count, std::uint64_t degree_sum, Xoshiro256pp& g) {
    // Positions first (both below 2^32), nodes looked up in one gather after.
    WindowPairs pairs;
    sample_expected_degree_positions(weights, node_count, degree_sum, g,
                                     [&](std::uint64_t i, std::uint64_t j) { pairs.push_back(pair_key(i, j)); });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pairs.size(), 1 << 14),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t k = r.begin(); k != r.end(); ++k) {
                              pairs[k] = canonical_pair_key(order[pair_first(pairs[k])], order[pair_second(pairs[k])]);
                          }
                      });
    // Each pair comes once: sorting is all that is left.
    if (pairs.size() > (std::size_t{1} << 16)) {
        parallel_radix_sort(pairs);
    } else {
        std::sort(pairs.begin(), pairs.end());
    }
    return pairs;
}

// The expected number of edges, the sum over pairs i < j of min(w_i w_j / S,
// 1), for weights in descending order: the pairs of node i whose probability
// is capped are its next ones, up to the last node `capped` with w_i w_capped
// >= S, which moves only down as i goes on; the rest add w_i times the sum of
// their weights. One pass, in a fixed order.
double expected_edge_count(std::span<const double> weights, double degree_sum) {
    const std::size_t m = weights.size();
    if (m < 2) return 0.0;
    double edges = 0.0;
    std::size_t capped = m - 1;
    double tail = 0.0;  // the weights after `capped`
    for (std::size_t i = 0; i + 1 < m; ++i) {
        if (capped < i) {
            capped = i;  // w_i leaves the tail: the pairs of i are the nodes after it
            tail = std::max(tail - weights[i], 0.0);
        }
        while (capped > i && weights[i] * weights[capped] < degree_sum) tail += weights[capped--];
        edges += static_cast<double>(capped - i) + weights[i] * tail / degree_sum;
    }
    return edges;
}

// The bytes of one sampled edge at the peak: its pair key, then its two ids
// in the columns the key is split into.
constexpr std::uint64_t kSampledEdgeBytes = sizeof(PairKey) + 2 * sizeof(std::uint32_t);

}  // namespace

std::vector<std::uint32_t> order_nodes_by_degree(std::span<const std::uint64_t> degrees) {
    const std::uint64_t n = degrees.size();
    check_invariant(n <= kNodeIdLimit, "too many nodes for 32-bit ids");
    std::vector<std::uint32_t> order(n);
    const std::uint64_t largest = n == 0 ? 0 : *std::max_element(degrees.begin(), degrees.end());
    if (largest > n) {
        std::iota(order.begin(), order.end(), std::uint32_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return degrees[a] > degrees[b]; });
        return order;
    }
    // starts[largest - d] is where degree d begins: highest degrees first.
    std::vector<std::uint64_t> starts(largest + 2, 0);
    for (const std::uint64_t d : degrees) ++starts[largest - d + 1];
    for (std::uint64_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
    for (std::uint64_t x = 0; x < n; ++x) order[starts[largest - degrees[x]]++] = static_cast<std::uint32_t>(x);
    return order;
}

WindowSamplingMetadata window_sampling_metadata(const WindowPairs& pairs) {
    WindowSamplingMetadata metadata;
    if (pairs.empty()) return metadata;
    // The endpoints in id order, then their runs: the nodes with an edge and
    // their degrees, ascending by id.
    std::vector<std::uint64_t> ends(2 * pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        ends[2 * i] = pair_first(pairs[i]);
        ends[2 * i + 1] = pair_second(pairs[i]);
    }
    if (ends.size() > (std::size_t{1} << 16)) {
        parallel_radix_sort(ends);
    } else {
        std::sort(ends.begin(), ends.end());
    }
    std::vector<std::uint32_t> ids;
    std::vector<std::uint64_t> degrees;
    for (std::size_t i = 0; i < ends.size();) {
        std::size_t run = i + 1;
        while (run < ends.size() && ends[run] == ends[i]) ++run;
        ids.push_back(static_cast<std::uint32_t>(ends[i]));
        degrees.push_back(run - i);
        i = run;
    }
    // Ids ascend with positions, so ordering positions keeps the id tie-break.
    const std::vector<std::uint32_t> positions = order_nodes_by_degree(degrees);
    metadata.node_order.resize(ids.size());
    metadata.node_degrees.resize(ids.size());
    for (std::size_t k = 0; k < positions.size(); ++k) {
        metadata.node_order[k] = ids[positions[k]];
        metadata.node_degrees[k] = static_cast<double>(degrees[positions[k]]);
    }
    metadata.degree_sum = ends.size();
    return metadata;
}

std::vector<WindowSamplingMetadata> build_window_sampling_metadata(std::span<const WindowPairs> windows,
                                                                   std::span<const std::uint64_t> positions) {
    std::vector<std::size_t> with_edges;
    for (std::size_t k = 0; k < windows.size(); ++k) {
        if (!windows[k].empty()) with_edges.push_back(k);
    }
    std::vector<WindowSamplingMetadata> metadata(with_edges.size());
    tbb::parallel_for(std::size_t{0}, with_edges.size(), [&](std::size_t m) {
        const std::size_t k = with_edges[m];
        metadata[m] = window_sampling_metadata(windows[k]);
        metadata[m].window = positions.empty() ? k : positions[k];
    });
    return metadata;
}

WindowPairs sample_expected_degree_graph(std::uint64_t node_count, const WindowSamplingMetadata& metadata,
                                         Xoshiro256pp& g) {
    if (metadata.degree_sum == 0) return {};
    return sample_pairs(metadata.node_order, metadata.node_degrees, node_count, metadata.degree_sum, g);
}

WindowPairs sample_expected_degree_graph(std::uint64_t node_count, const WindowPairs& pairs, Xoshiro256pp& g) {
    return sample_expected_degree_graph(node_count, window_sampling_metadata(pairs), g);
}

void check_sampling_node_count(std::uint64_t node_count) {
    if (node_count >= kNodeIdLimit) throw InvalidInput("node_count must be smaller than 2**32");
}

std::vector<WindowPairs> t_rnd_windows(std::uint64_t node_count, std::span<const WindowPairs> windows,
                                       std::uint64_t seed, std::uint64_t replica) {
    if (std::any_of(windows.begin(), windows.end(), [](const WindowPairs& w) { return !w.empty(); })) {
        check_sampling_node_count(node_count);
    }
    std::vector<WindowPairs> sampled(windows.size());
    tbb::parallel_for(std::size_t{0}, windows.size(), [&](std::size_t w) {
        Xoshiro256pp g(t_rnd_window_seed(w, seed, replica));
        sampled[w] = sample_expected_degree_graph(node_count, windows[w], g);
    });
    return sampled;
}

WindowPairs rnd_null_graph(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                           std::span<const std::uint32_t> edge_to, std::uint64_t seed) {
    const std::size_t n = std::min(edge_from.size(), edge_to.size());
    WindowPairs pairs;
    pairs.reserve(n);
    // The endpoints are checked as they are read, once.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t from = edge_from[i], to = edge_to[i];
        if (from >= node_count || to >= node_count) throw InvalidInput(kEndpointBeyondNodes);
        if (from != to) pairs.push_back(canonical_pair_key(from, to));
    }
    sort_window_pairs(pairs);
    if (pairs.empty()) return pairs;
    check_sampling_node_count(node_count);
    Xoshiro256pp g(seed);
    return sample_expected_degree_graph(node_count, pairs, g);
}

WindowPairs expected_degree_graph(std::span<const std::uint64_t> degrees, std::uint64_t seed) {
    std::uint64_t sum = 0;
    for (const std::uint64_t d : degrees) {
        if (__builtin_add_overflow(sum, d, &sum)) throw InvalidInput("degrees must sum to less than 2**64");
    }
    const std::uint64_t n = degrees.size();
    if (n <= 1 || sum == 0) return {};
    check_sampling_node_count(n);
    const std::vector<std::uint32_t> order = order_nodes_by_degree(degrees);
    std::vector<double> weights;
    for (const std::uint32_t x : order) {
        if (degrees[x] == 0) break;
        weights.push_back(static_cast<double>(degrees[x]));
    }
    // Degrees that ask for more edges than memory holds (a million nodes of
    // degree a million: a complete graph) fail before any is drawn.
    MemoryBudget budget;
    budget.charge_estimate(expected_edge_count(weights, static_cast<double>(sum)), kSampledEdgeBytes, "edges");
    Xoshiro256pp g(seed);
    return sample_pairs(order, weights, n, sum, g);
}

}  // namespace korvane
