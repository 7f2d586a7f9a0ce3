/*
 * Sizes the chunks of a pair batch and answers one pair; a pair that fails leaves the edge buffer
 * empty.
 */
#include "road/pair_query.hpp"

#include <algorithm>

namespace korvane::road {

namespace {
constexpr std::size_t kLargestChunk = 512;
}

std::size_t pair_chunk_size(std::size_t pairs) {
    const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    // With 8 threads, 10000 pairs give 312 per chunk and 100 pairs give 3; a million pairs are
    // capped at 512.
    return std::clamp<std::size_t>(pairs / (4 * threads), 1, kLargestChunk);
}

bool query_pair(ch::PathCalculator& calculator, std::int64_t from, std::int64_t to, std::vector<std::uint32_t>& edges) {
    edges.clear();
    if (from < 0 || to < 0) return false;
    return calculator.shortest_path(static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to), edges)
        .has_value();
}

}  // namespace korvane::road
