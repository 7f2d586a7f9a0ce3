/*
 * Grows a sorted set of pairs window by window and averages the local coefficients of each
 * cumulative graph over all nodes. An entry is reused when a window adds nothing. The file also
 * aggregates several profiles per position and filters event windows down to class-3 pairs. Both
 * profile entry points share one template and differ only in how the adjacency and the
 * coefficients are built.
 */
#include "social/clustering_profile.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "social/clustering.hpp"
#include "social/contact_adjacency.hpp"
#include "utils/errors.hpp"

namespace korvane {

namespace {

// The profile with the coefficients of each cumulative graph taken from
// `coefficients(node_count, edge_from, edge_to)`; both forms share everything
// else, so they agree bit for bit.
template <class Coefficients>
std::vector<double> clustering_profile(std::uint64_t node_count, std::span<const WindowPairs> windows,
                                       Coefficients coefficients) {
    std::vector<double> profile(windows.size());
    WindowPairs cumulative, grown;
    std::vector<std::uint32_t> edge_from, edge_to;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        grown.clear();
        // set_union needs sorted inputs and merges equal pairs, so cumulative stays sorted and
        // without repeats: {a, b} with {b, c} gives {a, b, c}.
        std::set_union(cumulative.begin(), cumulative.end(), windows[w].begin(), windows[w].end(),
                       std::back_inserter(grown));
        // The union never shrinks, so an equal size means the window added no new pair.
        const bool unchanged = grown.size() == cumulative.size();
        cumulative.swap(grown);
        // Without edges every coefficient is 0: no adjacency over node_count nodes.
        if (node_count == 0 || cumulative.empty()) continue;
        // An unchanged nonempty union was also nonempty at w - 1, so that entry already holds this
        // graph's value.
        if (w > 0 && unchanged) {  // the same graph as before
            profile[w] = profile[w - 1];
            continue;
        }
        edge_from.resize(cumulative.size());
        edge_to.resize(cumulative.size());
        for (std::size_t i = 0; i < cumulative.size(); ++i) {
            edge_from[i] = pair_first(cumulative[i]);
            edge_to[i] = pair_second(cumulative[i]);
        }
        const std::vector<double> values = coefficients(node_count, edge_from, edge_to);
        double sum = 0.0;
        for (const double v : values) sum += v;
        // Nodes without edges add 0 but still count in the divisor: a triangle on nodes 0..2 with
        // node_count 4 gives 3 / 4 = 0.75.
        profile[w] = sum / static_cast<double>(node_count);
    }
    return profile;
}

}  // namespace

std::vector<double> cumulative_clustering_profile(std::uint64_t node_count, std::span<const WindowPairs> windows) {
    return clustering_profile(node_count, windows, [](std::uint64_t n, const auto& from, const auto& to) {
        return local_clustering_coefficients(build_contact_adjacency_parallel(n, from, to));
    });
}

std::vector<double> cumulative_clustering_profile_serial(std::uint64_t node_count,
                                                         std::span<const WindowPairs> windows) {
    return clustering_profile(node_count, windows, [](std::uint64_t n, const auto& from, const auto& to) {
        return local_clustering_coefficients_serial(build_contact_adjacency(n, from, to));
    });
}

std::pair<std::vector<double>, std::vector<double>> mean_and_std_by_window(
    std::span<const std::vector<double>> profiles) {
    std::vector<double> mean, deviation;
    if (profiles.empty() || profiles.front().empty()) return {mean, deviation};
    const std::size_t length = profiles.front().size();
    // Only the first `length` positions of each profile are read; the tails of longer profiles are
    // ignored.
    for (const auto& p : profiles) check_invariant(p.size() >= length, "profiles shorter than the first");
    const double count = static_cast<double>(profiles.size());
    mean.resize(length);
    deviation.resize(length);
    for (std::size_t w = 0; w < length; ++w) {
        double sum = 0.0;
        for (const auto& p : profiles) sum += p[w];
        mean[w] = sum / count;
        double squares = 0.0;
        // A second pass takes the deviation around the mean just computed: values 1 and 3 give
        // mean 2 and deviation 1.
        for (const auto& p : profiles) squares += (p[w] - mean[w]) * (p[w] - mean[w]);
        deviation[w] = std::sqrt(squares / count);
    }
    return {std::move(mean), std::move(deviation)};
}

EventGraphs restrict_to_class3_edges(const EventGraphs& graphs, std::span<const std::uint32_t> edge_from,
                                     std::span<const std::uint32_t> edge_to, std::span<const std::uint8_t> edge_class) {
    const std::size_t n = std::min({edge_from.size(), edge_to.size(), edge_class.size()});
    WindowPairs kept;
    for (std::size_t i = 0; i < n; ++i) {
        // The keys are sorted below because set_intersection needs sorted ranges; a repeated
        // class-3 row matches a window pair at most as often as that window holds it.
        if (edge_class[i] == 3) kept.push_back(pair_key(edge_from[i], edge_to[i]));
    }
    std::sort(kept.begin(), kept.end());
    EventGraphs restricted;
    // The start times are copied unchanged, so each window keeps its position even when it ends up
    // empty.
    restricted.window_starts_ms = graphs.window_starts_ms;
    restricted.windows.resize(graphs.windows.size());
    for (std::size_t w = 0; w < graphs.windows.size(); ++w) {
        std::set_intersection(graphs.windows[w].begin(), graphs.windows[w].end(), kept.begin(), kept.end(),
                              std::back_inserter(restricted.windows[w]));
    }
    return restricted;
}

}  // namespace korvane
