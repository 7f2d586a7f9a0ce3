/*
 * Sizing and routing choices of the parallel hash path, and the search for a column's first null
 * row across the chunk tables.
 */
#include "factorize/hashed.hpp"

#include <cmath>

namespace korvane::factorize {

std::size_t chunk_map_capacity(std::uint64_t estimate, std::uint64_t length, std::size_t threads) {
    if (estimate >= kEstimateCap) return length;
    const std::uint64_t share = std::max<std::uint64_t>((estimate + threads - 1) / threads, 64);
    // spread is the expected number of distinct keys in a chunk of length rows drawn evenly from
    // estimate keys, estimate*(1-e^(-length/estimate)). For example, estimate 1000 and length 1000
    // give about 632.
    const double spread = static_cast<double>(estimate) *
                          -std::expm1(-static_cast<double>(length) / std::max<double>(static_cast<double>(estimate), 1.0));
    return std::max<std::uint64_t>(share, std::min<std::uint64_t>(length, static_cast<std::uint64_t>(spread)));
}

bool route_rows_first(std::uint64_t estimate, std::uint64_t rows, std::size_t threads) {
    const std::uint64_t per_chunk = std::min<std::uint64_t>(estimate, (rows + threads - 1) / threads);
    return per_chunk * threads >= kRoutedKeys || estimate * kRoutedRowsPerKey >= rows;
}

std::optional<std::uint64_t> first_null_row(std::span<const ChunkLocalTable> tables) {
    std::optional<std::uint64_t> first;
    for (const auto& t : tables) {
        // Chunks that hold no null row have no null code and are skipped.
        if (!t.null_code) continue;
        check_invariant(*t.null_code < t.representatives.size(), "null local code outside its chunk table");
        const std::uint64_t row = t.representatives[*t.null_code];
        if (!first || row < *first) first = row;
    }
    return first;
}

}  // namespace korvane::factorize
