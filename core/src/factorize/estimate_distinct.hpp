// A deterministic guess of a column's number of distinct keys, used only to
// presize hash maps: Chao1 over 4096 rows drawn by a generator seeded from the
// row count. No result of the factorizer depends on it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "factorize/key_column.hpp"

namespace korvane::factorize {

inline constexpr std::uint64_t kEstimateSamples = 4096;
inline constexpr std::uint64_t kEstimateCap = 4'194'304;

// Chao1 from the sample's distinct count and its singletons and doubletons,
// rounded and clamped to [distinct, 2^22].
std::uint64_t chao1_estimate(std::uint64_t distinct, std::uint64_t singletons, std::uint64_t doubletons);

// The rows the estimator draws from a column of n > 4096 rows, in draw order.
template <class Visit>
void for_each_sampled_row(std::uint64_t n, Visit&& visit) {
    std::uint64_t s = n ^ 0x9e3779b97f4a7c15ull;
    for (std::uint64_t i = 0; i < kEstimateSamples; ++i) {
        s = s * 0x5851f42d4c957f2dull + 1;
        visit((s >> 33) % n);
    }
}

// Null rows share one key of their own when the column is nullable.
template <KeyColumn C>
std::uint64_t estimate_distinct(const C& column) {
    const std::uint64_t n = column.size();
    if (n <= kEstimateSamples) return n;
    boost::unordered_flat_map<typename C::Key, std::uint32_t, typename C::Hash, typename C::KeyEqual> counts(
        kEstimateSamples, column.map_hash());
    std::uint32_t null_count = 0;
    const bool nullable = column.nullable();
    for_each_sampled_row(n, [&](std::uint64_t row) {
        if (nullable && column.is_null(row))
            ++null_count;
        else
            ++counts[column.key(row)];
    });
    std::uint64_t distinct = counts.size(), f1 = 0, f2 = 0;
    for (const auto& [key, count] : counts) f1 += count == 1, f2 += count == 2;
    if (null_count > 0) ++distinct, f1 += null_count == 1, f2 += null_count == 2;
    return chao1_estimate(distinct, f1, f2);
}

}  // namespace korvane::factorize
