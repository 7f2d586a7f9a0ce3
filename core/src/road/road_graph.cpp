#include "road/road_graph.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include <fmt/format.h>
#include <tbb/parallel_sort.h>

#include "utils/errors.hpp"

namespace korvane::road {

namespace {

struct Candidate {
    std::uint64_t from, to, weight;
    std::uint64_t index;
    auto key() const { return std::tie(from, to, weight, index); }
};

}  // namespace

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
    std::vector<Candidate> candidates;
    candidates.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (edge_from[i] == edge_to[i]) continue;
        candidates.push_back({edge_from[i], edge_to[i], std::max<std::uint64_t>(edge_weight_ds[i], 1), i});
    }
    auto less = [](const Candidate& a, const Candidate& b) { return a.key() < b.key(); };
    if (!std::is_sorted(candidates.begin(), candidates.end(), less)) {
        tbb::parallel_sort(candidates.begin(), candidates.end(), less);
    }

    RoadGraph g;
    std::uint64_t total = 0;
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const Candidate& c = candidates[k];
        if (k > 0 && candidates[k - 1].from == c.from && candidates[k - 1].to == c.to) continue;
        if (__builtin_add_overflow(total, c.weight, &total) || total > kLargest) {
            throw InvalidInput("sum of edge_weight_ds must not exceed 9223372036854775807");
        }
        g.edge_tails.push_back(c.from);
        g.edge_heads.push_back(c.to);
        g.edge_weights.push_back(c.weight);
        g.edge_lengths.push_back(edge_length_m[c.index]);
    }
    std::vector<Candidate>().swap(candidates);

    g.hierarchy = ch::Hierarchy::prepare(g.edge_tails, g.edge_heads, g.edge_weights);
    g.node_lat.assign(node_lat.begin(), node_lat.end());
    g.node_lng.assign(node_lng.begin(), node_lng.end());
    return g;
}

}  // namespace korvane::road
