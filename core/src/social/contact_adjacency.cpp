#include "social/contact_adjacency.hpp"

#include <algorithm>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/checked.hpp"
#include "utils/errors.hpp"
#include "utils/radix_sort.hpp"

namespace korvane {

namespace {

// Below this length ratio the two cursors walk both lists; above it each
// distinct value of the short list is searched for in the long one, which
// counts the same matched pairs in far fewer steps (a hub's list against a
// leaf's).
constexpr std::size_t kSearchRatio = 16;

std::uint64_t count_common_by_search(std::span<const std::uint32_t> shorter, std::span<const std::uint32_t> longer) {
    std::uint64_t common = 0;
    std::size_t from = 0;  // everything before it in `longer` is below the current value
    for (std::size_t i = 0; i < shorter.size() && from < longer.size();) {
        const std::uint32_t v = shorter[i];
        std::size_t run = 1;
        while (i + run < shorter.size() && shorter[i + run] == v) ++run;
        i += run;
        // Gallop to a window that holds the first entry >= v, then bisect it.
        std::size_t step = 1, hi = from;
        while (hi < longer.size() && longer[hi] < v) {
            from = hi + 1;
            hi = from + step;
            step *= 2;
        }
        hi = std::min(hi, longer.size());
        const auto first = std::lower_bound(longer.begin() + from, longer.begin() + hi, v);
        auto last = first;
        while (last != longer.end() && *last == v) ++last;
        common += std::min<std::uint64_t>(run, last - first);
        from = last - longer.begin();
    }
    return common;
}

}  // namespace

std::uint64_t count_common_entries(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    if (a.size() > b.size()) std::swap(a, b);
    if (a.empty()) return 0;
    if (b.size() / a.size() >= kSearchRatio) return count_common_by_search(a, b);
    // Without branches on the comparison, whose outcome is unpredictable.
    std::uint64_t common = 0;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const std::uint32_t x = a[i], y = b[j];
        common += x == y;
        i += x <= y;
        j += y <= x;
    }
    return common;
}

ContactAdjacency build_contact_adjacency(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                                         std::span<const std::uint32_t> edge_to) {
    check_invariant(edge_from.size() == edge_to.size(), "edge columns must have the same length");
    const std::uint64_t rows = checked_add<std::uint64_t>(node_count, 1);
    checked_mul<std::uint64_t>(rows, 2 * sizeof(std::uint64_t));
    ContactAdjacency adj;
    adj.offsets.assign(rows, 0);
    const std::size_t edges = edge_from.size();
    for (std::size_t i = 0; i < edges; ++i) {
        check_invariant(edge_from[i] < node_count && edge_to[i] < node_count, "edge endpoint beyond node_count");
        ++adj.offsets[edge_from[i] + std::uint64_t{1}];
        ++adj.offsets[edge_to[i] + std::uint64_t{1}];
    }
    for (std::uint64_t x = 1; x < rows; ++x) adj.offsets[x] += adj.offsets[x - 1];
    // The lists in edge order first; then, the graph being symmetric, reading
    // them in node order and appending each node to the lists it appears in
    // writes every list in ascending order, without a sort and on this
    // thread alone.
    std::vector<std::uint64_t> cursor(adj.offsets.begin(), adj.offsets.end() - 1);
    std::vector<std::uint32_t> unsorted(adj.offsets[node_count]);
    for (std::size_t i = 0; i < edges; ++i) {
        unsorted[cursor[edge_from[i]]++] = edge_to[i];
        unsorted[cursor[edge_to[i]]++] = edge_from[i];
    }
    std::copy(adj.offsets.begin(), adj.offsets.end() - 1, cursor.begin());
    adj.neighbours.resize(unsorted.size());
    for (std::uint64_t y = 0; y < node_count; ++y) {
        for (std::uint64_t at = adj.offsets[y]; at < adj.offsets[y + 1]; ++at) {
            adj.neighbours[cursor[unsorted[at]]++] = static_cast<std::uint32_t>(y);
        }
    }
    return adj;
}

ContactAdjacency build_contact_adjacency_parallel(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                                                  std::span<const std::uint32_t> edge_to) {
    check_invariant(edge_from.size() == edge_to.size(), "edge columns must have the same length");
    const std::uint64_t rows = checked_add<std::uint64_t>(node_count, 1);
    checked_mul<std::uint64_t>(rows, sizeof(std::uint64_t));
    const std::size_t edges = edge_from.size();
    const std::size_t entries = checked_mul<std::size_t>(edges, 2);
    std::vector<std::uint64_t> keys(entries);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, edges, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            check_invariant(edge_from[i] < node_count && edge_to[i] < node_count, "edge endpoint beyond node_count");
            keys[2 * i] = std::uint64_t{edge_from[i]} << 32 | edge_to[i];
            keys[2 * i + 1] = std::uint64_t{edge_to[i]} << 32 | edge_from[i];
        }
    });
    parallel_radix_sort(keys);
    ContactAdjacency adj;
    adj.offsets.resize(rows);
    adj.neighbours.resize(entries);
    // offsets[x] is the first entry of a node >= x: written at each change of
    // node, for the nodes between the two (empty lists included).
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries + 1, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint64_t from = i == 0 ? 0 : (keys[i - 1] >> 32) + 1;
            const std::uint64_t to = i == entries ? rows : (keys[i] >> 32) + 1;
            for (std::uint64_t x = from; x < to; ++x) adj.offsets[x] = i;
            if (i < entries) adj.neighbours[i] = static_cast<std::uint32_t>(keys[i]);
        }
    });
    return adj;
}

bool ContactAdjacency::is_simple() const {
    for (std::uint64_t x = 0; x < node_count(); ++x) {
        const auto l = list(x);
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (l[i] == x || (i > 0 && l[i] == l[i - 1])) return false;
        }
    }
    return true;
}

void check_edge_column_lengths(std::size_t edge_from, std::size_t edge_to) {
    if (edge_from != edge_to) throw InvalidInput("edge_from and edge_to must have the same length");
}

void validate_contact_edges(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                            std::span<const std::uint32_t> edge_to) {
    check_edge_column_lengths(edge_from.size(), edge_to.size());
    const auto beyond = [&](std::uint32_t x) { return x >= node_count; };
    if (std::any_of(edge_from.begin(), edge_from.end(), beyond) || std::any_of(edge_to.begin(), edge_to.end(), beyond)) {
        throw InvalidInput(kEndpointBeyondNodes);
    }
}

}  // namespace korvane
