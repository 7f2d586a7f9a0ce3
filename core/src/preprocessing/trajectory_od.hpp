// Origin-destination edge counts: every pair of consecutive cells of one
// user is a trip from the first cell to the second.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane::preprocessing {

// One row per distinct (origin, destination) pair, sorted by origin, then
// destination; every count is at least 1.
struct OdEdgeCounts {
    std::vector<std::uint64_t> origins, destinations, counts;
};

// Checks `ends` against the cells (validate_range_ends), then counts in one
// pass over the rows of each user [ends[g-1], ends[g]) with a hash table keyed
// by the pair; pairs never span two users. With drop_self_loops a pair of two
// equal cells is not counted. Runs on the calling thread.
OdEdgeCounts od_edge_counts_presorted(std::span<const std::uint64_t> cells, std::span<const std::uint64_t> ends,
                                      bool drop_self_loops);

}  // namespace korvane::preprocessing
