#include "measures/individual/individual_mobility_network.hpp"

#include <cmath>
#include <optional>

#include "measures/individual/location_key.hpp"
#include "utils/flatten.hpp"
#include "utils/insertion_ordered_map.hpp"

namespace korvane {

namespace {

struct MoveKey {
    LocationKey from;
    LocationKey to;
    friend bool operator==(const MoveKey&, const MoveKey&) = default;
};

struct MoveKeyHash {
    std::size_t operator()(const MoveKey& k) const noexcept {
        const LocationKeyHash h;
        return h(k.from) * 0x9e3779b97f4a7c15ULL + h(k.to);
    }
};

// A user's moves and their counts in order of first occurrence; the insertion
// order, not the hash, fixes the output order.
using EdgeCounter = InsertionOrderedMap<MoveKey, std::uint64_t, MoveKeyHash>;

void count_mobility_edge(const MobilityNetworkInput& in, std::uint64_t previous, std::uint64_t current,
                         EdgeCounter& counter) {
    const MoveKey key{LocationKey::of(in.lat[previous], in.lng[previous]),
                      LocationKey::of(in.lat[current], in.lng[current])};
    if (!in.self_loops && key.from == key.to) return;
    ++counter[key];
}

template <class Rows>
std::vector<MobilityEdge> user_mobility_edges(const MobilityNetworkInput& in, Rows&& rows) {
    EdgeCounter counter(std::ranges::size(rows));
    const RowFilter filter(in.mask, {in.lat, in.lng});
    std::optional<std::uint64_t> previous;
    for (const std::uint64_t r : rows) {
        if (!filter.usable(r)) continue;
        if (previous) count_mobility_edge(in, *previous, r, counter);
        previous = r;
    }
    std::vector<MobilityEdge> edges;
    edges.reserve(counter.size());
    for (const auto& [move, count] : counter)
        edges.push_back({move.from.lat(), move.from.lng(), move.to.lat(), move.to.lng(), count});
    return edges;
}

}  // namespace

std::vector<std::vector<MobilityEdge>> mobility_edges_indexed(const MobilityNetworkInput& in,
                                                              std::span<const std::uint64_t> indices,
                                                              std::span<const std::uint64_t> ends) {
    return map_groups<std::vector<MobilityEdge>>(
        ends.size(), [&](std::size_t g) { return user_mobility_edges(in, group_positions(indices, ends, g)); });
}

std::vector<std::vector<MobilityEdge>> mobility_edges_presorted(const MobilityNetworkInput& in,
                                                                std::span<const std::uint64_t> ends) {
    return map_groups<std::vector<MobilityEdge>>(
        ends.size(), [&](std::size_t g) { return user_mobility_edges(in, presorted_group_rows(ends, g)); });
}

IndividualMobilityNetwork compute_individual_mobility_network(std::vector<std::vector<MobilityEdge>>&& lists) {
    IndividualMobilityNetwork out;
    reserve_all(total_size(lists), out.from_lat, out.from_lng, out.to_lat, out.to_lng, out.count, out.user);
    for (std::size_t g = 0; g < lists.size(); ++g) {
        for (const MobilityEdge& e : lists[g]) {
            out.from_lat.push_back(e.from_lat);
            out.from_lng.push_back(e.from_lng);
            out.to_lat.push_back(e.to_lat);
            out.to_lng.push_back(e.to_lng);
            out.count.push_back(e.count);
            out.user.push_back(g);
        }
        lists[g] = {};
    }
    return out;
}

}  // namespace korvane
