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

}  // namespace korvane::py
