// Substring diversity: the share of distinct non-empty contiguous stretches of a
// user's id sequence among all of them, counted from a suffix array and the
// longest common prefixes of neighbouring suffixes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "grouping/grouping.hpp"

namespace korvane {

// Number of distinct non-empty contiguous stretches of ids.
std::uint64_t distinct_substring_count(std::span<const std::uint32_t> ids);

// distinct / (n(n+1)/2) for n >= 2 ids, 0.0 otherwise.
double substring_diversity(std::span<const std::uint32_t> ids);

// One value per range, in parallel. Throws InvalidInput for a range with
// end < start or end beyond the ids, checked range by range.
std::vector<double> compute_substring_diversity(std::span<const std::uint32_t> ids, std::span<const RowRange> ranges);

}  // namespace korvane
