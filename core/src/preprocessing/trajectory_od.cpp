#include "preprocessing/trajectory_od.hpp"

#include <algorithm>

#include <boost/unordered/unordered_flat_map.hpp>

#include "grouping/grouping.hpp"

namespace korvane::preprocessing {

namespace {

struct Edge {
    std::uint64_t origin;
    std::uint64_t destination;
    friend bool operator==(const Edge&, const Edge&) = default;
};

// The table mixes the result further, so a cheap combination suffices.
struct EdgeHash {
    std::size_t operator()(const Edge& e) const noexcept {
        return static_cast<std::size_t>((e.origin * 0x9e3779b97f4a7c15ULL) ^ e.destination);
    }
};

}  // namespace

OdEdgeCounts od_edge_counts_presorted(std::span<const std::uint64_t> cells, std::span<const std::uint64_t> ends,
                                      bool drop_self_loops) {
    validate_range_ends(cells.size(), ends);
    boost::unordered_flat_map<Edge, std::uint64_t, EdgeHash> table;
    // Trajectories repeat a pair (a user lingering in one cell) often; the last
    // pair's counter is kept and bumped without a lookup. It stays valid because
    // nothing is inserted while it is reused.
    Edge last{};
    std::uint64_t* last_count = nullptr;
    std::uint64_t start = 0;
    for (const std::uint64_t end : ends) {
        for (std::uint64_t j = start; j + 1 < end; ++j) {
            const Edge edge{cells[j], cells[j + 1]};
            if (drop_self_loops && edge.origin == edge.destination) continue;
            if (last_count == nullptr || !(edge == last)) {
                last = edge;
                last_count = &table.try_emplace(edge, 0).first->second;
            }
            ++*last_count;
        }
        start = end;
    }
    std::vector<std::pair<Edge, std::uint64_t>> rows(table.begin(), table.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.first.origin != b.first.origin ? a.first.origin < b.first.origin
                                                : a.first.destination < b.first.destination;
    });
    OdEdgeCounts out;
    out.origins.reserve(rows.size());
    out.destinations.reserve(rows.size());
    out.counts.reserve(rows.size());
    for (const auto& [edge, count] : rows) {
        out.origins.push_back(edge.origin);
        out.destinations.push_back(edge.destination);
        out.counts.push_back(count);
    }
    return out;
}

}  // namespace korvane::preprocessing
