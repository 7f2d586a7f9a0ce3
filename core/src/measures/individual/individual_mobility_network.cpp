/*
 * Builds each user's directed move counts between consecutive usable rows and flattens all users
 * into one column-wise edge list. The per-group functions run user_mobility_edges over a
 * grouping's rows through map_groups, and for the indexed form each listed position is checked as
 * it is read. Each group yields a vector of MobilityEdge in order of first occurrence.
 * compute_individual_mobility_network then concatenates those vectors and tags each edge with its
 * group number. The endpoints of a move are LocationKeys, so two rows are the same location
 * exactly when their keys match.
 */
#include "measures/individual/individual_mobility_network.hpp"

#include <cmath>
#include <optional>
#include <ranges>

#include "measures/individual/key_tally.hpp"
#include "measures/individual/location_key.hpp"
#include "utils/flatten.hpp"
#include "utils/insertion_ordered_map.hpp"

namespace korvane {

namespace {

// Equality is member-wise, so A to B and B to A are different moves.
struct MoveKey {
    LocationKey from;
    LocationKey to;
    friend bool operator==(const MoveKey&, const MoveKey&) = default;
};

struct MoveKeyHash {
    std::size_t operator()(const MoveKey& k) const noexcept {
        const LocationKeyHash h;
        // The from hash is multiplied by a fixed constant before the to hash is added, so swapping
        // the endpoints generally changes the hash.
        return h(k.from) * 0x9e3779b97f4a7c15ULL + h(k.to);
    }
};

// A user's moves and their counts in order of first occurrence; the insertion
// order, not the hash, fixes the output order.
using EdgeCounter = InsertionOrderedMap<MoveKey, std::uint64_t, MoveKeyHash>;

// The move from row `previous` to row `current`, unless it is a self-loop and
// those are left out.
std::optional<MoveKey> move_between(const MobilityNetworkInput& in, std::uint64_t previous, std::uint64_t current) {
    const MoveKey key{LocationKey::of(in.lat[previous], in.lng[previous]),
                      LocationKey::of(in.lat[current], in.lng[current])};
    if (!in.self_loops && key.from == key.to) return std::nullopt;
    return key;
}

// The coordinates are read back from the keys, not from the rows.
MobilityEdge edge_of(const MoveKey& move, std::uint64_t count) {
    return {move.from.lat(), move.from.lng(), move.to.lat(), move.to.lng(), count};
}

template <class Rows>
std::vector<MobilityEdge> user_mobility_edges(const MobilityNetworkInput& in, Rows&& rows) {
    const RowFilter filter(in.mask, {in.lat, in.lng});
    std::vector<MobilityEdge> edges;
    // Large groups go through the pooled tally; smaller ones go through the single-threaded
    // counter below.
    if (is_large_group(std::ranges::size(rows))) {
        // The moves between consecutive used rows, tallied on the pool and put
        // back in order of first occurrence.
        const std::vector<std::uint64_t> used = usable_rows(rows, filter);
        // n used rows give n - 1 candidate moves and none when there are fewer than two; move_at
        // yields nullopt for a dropped self-loop, so moves counts candidates, not edges.
        const std::size_t moves = used.size() < 2 ? 0 : used.size() - 1;
        const auto move_at = [&](std::size_t i) { return move_between(in, used[i], used[i + 1]); };
        return with_position_type(moves, [&]<class Position>(Position) {
            const auto by_first = counts_by_first_position<MoveKey, MoveKeyHash, Position>(
                moves, move_at, [&](std::size_t i) {
                    // Prefetch hints for the coordinates of used row i, issued ahead of its key
                    // being built.
                    __builtin_prefetch(&in.lat[used[i]]);
                    __builtin_prefetch(&in.lng[used[i]]);
                });
            return entries_in_position_order<MobilityEdge>(by_first.counts.data(), moves, false,
                                                           [&](std::size_t i, Position count) {
                                                               // The key is rebuilt from the move at its first
                                                               // position rather than stored alongside the count.
                                                               return edge_of(*move_at(i), count);
                                                           });
        });
    }
    // Reserved to the group's row count, which bounds the number of distinct moves.
    EdgeCounter counter(std::ranges::size(rows));
    std::optional<std::uint64_t> previous;
    for (const std::uint64_t r : rows) {
        if (!filter.usable(r)) continue;
        // previous is the last usable row, so unusable rows between two usable ones are bridged.
        if (previous) {
            if (const std::optional<MoveKey> move = move_between(in, *previous, r)) ++counter[*move];
        }
        // This advances even after a dropped self-loop. Example with self-loops off: usable rows
        // A, A, B give one edge A to B with count 1; with self-loops on they give A to A and A to
        // B, each with count 1.
        previous = r;
    }
    edges.reserve(counter.size());
    for (const auto& [move, count] : counter) edges.push_back(edge_of(move, count));
    return edges;
}

}  // namespace

std::vector<std::vector<MobilityEdge>> mobility_edges_indexed(const MobilityNetworkInput& in,
                                                              std::span<const std::uint64_t> indices,
                                                              std::span<const std::uint64_t> ends) {
    // Groups run in pieces of about equal rows, and each row position is checked against the
    // coordinates where it is read.
    return map_groups<std::vector<MobilityEdge>>(
        ends, [&](std::size_t g) { return user_mobility_edges(in, listed_group_rows(indices, ends, g, in.lat.size())); });
}

std::vector<std::vector<MobilityEdge>> mobility_edges_presorted(const MobilityNetworkInput& in,
                                                                std::span<const std::uint64_t> ends) {
    // A presorted group is the run of rows between its ends.
    return map_groups<std::vector<MobilityEdge>>(
        ends, [&](std::size_t g) { return user_mobility_edges(in, presorted_group_rows(ends, g, in.lat.size())); });
}

IndividualMobilityNetwork compute_individual_mobility_network(std::vector<std::vector<MobilityEdge>>&& lists) {
    IndividualMobilityNetwork out;
    // Every column is reserved to the total edge count first, so the appends below never
    // reallocate.
    reserve_all(total_size(lists), out.from_lat, out.from_lng, out.to_lat, out.to_lng, out.count, out.user);
    for (std::size_t g = 0; g < lists.size(); ++g) {
        for (const MobilityEdge& e : lists[g]) {
            out.from_lat.push_back(e.from_lat);
            out.from_lng.push_back(e.from_lng);
            out.to_lat.push_back(e.to_lat);
            out.to_lng.push_back(e.to_lng);
            out.count.push_back(e.count);
            // user is the group's position in lists, not an id taken from the input.
            out.user.push_back(g);
        }
        // Each list is freed as soon as its edges are copied, so the columns and the lists not yet
        // copied are all that is held.
        lists[g] = {};
    }
    return out;
}

}  // namespace korvane
