// The grouping validators on imported Arrow arguments.
#pragma once

#include <cstdint>
#include <vector>

#include "arrow/arrow.hpp"
#include "grouping/grouping.hpp"

namespace korvane::py {

// The ranges of a GroupEnds argument over n rows: "expected uint64 Arrow index
// array", "Arrow index arrays must not contain nulls", then the checks of the
// core group_ranges_from_ends, all raised as ValueError.
inline std::vector<RowRange> group_ranges_from_ends(const arrow::ImportedArray& ends, std::uint64_t n) {
    return korvane::group_ranges_from_ends(arrow::index_array_as_slice(ends), n);
}

// An indexed grouping argument pair over n rows, copied: the index-array
// errors for `sorted_indices`, then for `ends`, then the checks of
// validate_indexed_ranges.
struct IndexedGroupingVectors {
    std::vector<std::uint64_t> sorted_indices, ends;
    IndexedGrouping view() const { return {sorted_indices, ends}; }
};
inline IndexedGroupingVectors indexed_grouping_vectors(std::uint64_t n, const arrow::ImportedArray& sorted_indices,
                                                       const arrow::ImportedArray& ends) {
    IndexedGroupingVectors out{arrow::index_array_to_vec(sorted_indices), arrow::index_array_to_vec(ends)};
    validate_indexed_ranges(n, out.view());
    return out;
}

}  // namespace korvane::py
