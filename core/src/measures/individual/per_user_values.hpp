// PerUserValues: the result layout of a measure whose value per user is a list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "grouping/grouping.hpp"
#include "utils/huge_pages.hpp"

namespace korvane {

// values holds every group's list, group after group; group g's list is
// values[starts[g] .. ends[g]), starts[0] = 0 and starts[g] = ends[g-1].
struct PerUserValues {
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> ends;
    // Left unfilled by the layouts below: every slot is written by the pass
    // that computes it, so no sequential fill (and first touch) precedes it;
    // a long list gets huge pages, so that its first touch costs few faults.
    UninitHugeVector<double> values;

    std::span<double> slice(std::size_t g) { return std::span(values).subspan(starts[g], ends[g] - starts[g]); }
    // Group g's slice for the pairs of `rows`, the group's range read again:
    // InvalidInput when the range no longer has the pairs the slice was laid
    // out for (its ends changed during the call).
    std::span<double> pair_slice(std::size_t g, RowRange rows);
};

// Concatenates the per-group lists in group order (the lists are released).
PerUserValues flatten_per_user_lists(std::vector<std::vector<double>>&& lists);

// Offsets of a list of max(len - 1, 0) values per group, len being the group's
// length under `ends` (validated over `rows`), with a values vector of the
// total length whose slices the caller must fill completely. The ends are read
// in place twice (counts, then offsets): ends out of order or past `rows`, or
// changed in between, are InvalidInput.
PerUserValues consecutive_pair_layout(std::span<const std::uint64_t> ends, std::uint64_t rows);

}  // namespace korvane
