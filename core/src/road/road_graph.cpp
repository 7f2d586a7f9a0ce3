/*
 * Turns raw edge columns into a routable network. Non-loop edges become candidates, which are
 * sorted by (from, to, weight, position) unless they are already in that order. The first
 * candidate of each ordered pair wins. The winners' weights are summed with saturation to reject
 * totals that would overflow. The winners are then copied into the graph's edge columns in
 * parallel chunks and handed to the hierarchy, after the candidate buffer is released.
 */
#include "road/road_graph.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <tuple>

#include <fmt/format.h>
#include <tbb/parallel_sort.h>

#include "utils/checked.hpp"
#include "utils/chunks.hpp"
#include "utils/errors.hpp"

namespace korvane::road {

namespace {

// One non-loop input edge; index is its input position, the last tiebreak, which keeps the
// earliest of equal weights and says whose length is copied.
struct Candidate {
    std::uint64_t from, to, weight;
    std::uint64_t index;
    auto key() const { return std::tie(from, to, weight, index); }
};

}  // namespace

// Every value is checked before anything is returned, so {3, -1} throws with `name` in the message
// instead of giving a partial result.
std::vector<std::uint64_t> node_ids_to_u64(std::span<const std::int64_t> values, const char* name) {
    std::vector<std::uint64_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] < 0) throw InvalidInput(fmt::format("{} must be non-negative", name));
        out[i] = static_cast<std::uint64_t>(values[i]);
    }
    return out;
}

RoadGraph build_road_graph(std::span<const std::uint64_t> edge_from, std::span<const std::uint64_t> edge_to,
                           std::span<const std::uint64_t> edge_weight_ds, std::span<const double> edge_length_m,
                           std::span<const double> node_lat, std::span<const double> node_lng) {
    const std::size_t n = edge_from.size();
    check_invariant(edge_to.size() == n && edge_weight_ds.size() == n && edge_length_m.size() == n,
                    "edge columns of unequal length");
    check_invariant(node_lat.size() == node_lng.size(), "coordinate columns of unequal length");

    // Sorting by (from, to, weight, input position) puts each ordered pair's
    // winner first: the least weight, the earliest among equals.
    auto candidates = select_in_order<Candidate>(
        n, [&](std::size_t i) { return edge_from[i] != edge_to[i]; },
        [&](std::size_t i) {
            // A zero weight becomes 1, so every kept weight is positive; the overflow test below
            // relies on this.
            return Candidate{edge_from[i], edge_to[i], std::max<std::uint64_t>(edge_weight_ds[i], 1), i};
        });
    const std::size_t m = candidates.size();
    auto less = [](const Candidate& a, const Candidate& b) { return a.key() < b.key(); };
    std::atomic<bool> sorted = true;
    for_each_chunk(m, [&](std::size_t, std::size_t begin, std::size_t end) {
        // Each chunk starts one element early, so the pair across its left boundary is checked too
        // and a descent between two chunks is caught.
        const auto first = candidates.begin() + static_cast<std::ptrdiff_t>(begin == 0 ? 0 : begin - 1);
        if (!std::is_sorted(first, candidates.begin() + static_cast<std::ptrdiff_t>(end), less)) {
            sorted.store(false, std::memory_order_relaxed);
        }
    });
    // Input already in key order skips the parallel sort.
    if (!sorted) tbb::parallel_sort(candidates.begin(), candidates.end(), less);

    const auto winners = select_in_order<std::uint64_t>(
        m,
        [&](std::size_t k) {
            // Position k wins when it starts a new (from, to) run: keys (1,2,5), (1,2,7), (1,3,4)
            // keep positions 0 and 2.
            return k == 0 || candidates[k - 1].from != candidates[k].from || candidates[k - 1].to != candidates[k].to;
        },
        [](std::size_t k) { return std::uint64_t{k}; });
    // The weights are positive, so the total exceeds the limit exactly when
    // some running total does; chunk sums saturate rather than wrap.
    std::vector<std::uint64_t> chunk_total(chunk_count(winners.size()), 0);
    for_each_chunk(winners.size(), [&](std::size_t c, std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) chunk_total[c] = saturating_add(chunk_total[c], candidates[winners[k]].weight);
    });
    std::uint64_t total = 0;
    for (std::uint64_t t : chunk_total) total = saturating_add(total, t);
    // A saturated sum equals the uint64 maximum, which lies above the int64 maximum, so saturation
    // also throws.
    if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw InvalidInput("sum of edge_weight_ds must not exceed 9223372036854775807");
    }

    RoadGraph g;
    g.edge_tails.resize(winners.size());
    g.edge_heads.resize(winners.size());
    g.edge_weights.resize(winners.size());
    g.edge_lengths.resize(winners.size());
    for_each_chunk(winners.size(), [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const Candidate& c = candidates[winners[k]];
            g.edge_tails[k] = c.from;
            g.edge_heads[k] = c.to;
            g.edge_weights[k] = c.weight;
            // The length is read at the winner's input position, not from the first input edge of
            // the pair.
            g.edge_lengths[k] = edge_length_m[c.index];
        }
    });
    UninitVector<Candidate>().swap(candidates);

    g.hierarchy = ch::Hierarchy::prepare(g.edge_tails, g.edge_heads, g.edge_weights);
    g.node_lat.assign(node_lat.begin(), node_lat.end());
    g.node_lng.assign(node_lng.begin(), node_lng.end());
    return g;
}

}  // namespace korvane::road
