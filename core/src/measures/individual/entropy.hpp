// Real entropy (a Lempel-Ziv estimate of the entropy rate of a user's sequence
// of location ids) and the predictability that Fano's inequality derives from it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "grouping/grouping.hpp"

namespace korvane {

// The estimate in bits: 0.0 for fewer than 2 ids, else (n / sum) x log2(n), sum
// being n plus the lengths of the longest earlier matches of the suffixes ending
// at positions 1 .. n-2 (a match may overlap the suffix). O(n log n) time, linear
// memory, from a suffix array of the reversed ids.
double lempel_ziv_entropy(std::span<const std::uint32_t> ids);

// One value per range, in parallel. With `normalized`, S / log2(n) clamped to
// [0, 1] (n being the range's length). Throws InvalidInput for a range that is
// not a valid half-open interval into the ids.
std::vector<double> compute_real_entropy(std::span<const std::uint32_t> ids, std::span<const RowRange> ranges,
                                         bool normalized);

struct PredictabilityRow {
    double entropy;
    double predictability;
    std::uint64_t distinct;
    std::uint64_t length;
};

// The predictability that solves Fano's equation for the raw entropy S of a
// sequence with `distinct` different ids.
double fano_predictability(double entropy, std::uint64_t distinct);

// One row per range, in parallel, with the range check of compute_real_entropy.
std::vector<PredictabilityRow> compute_predictability(std::span<const std::uint32_t> ids,
                                                      std::span<const RowRange> ranges);

}  // namespace korvane
