// The shapes in which the rows of a group are described, and the validators
// that every caller applies before it reads rows through them.
//
// All positions are unsigned 64-bit. A grouping that passed its validator can be
// read without further bound checks. Validators read their inputs once, in
// order, stop at the first failure and throw InvalidInput with its message
// (raised as ValueError by the binding layer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

// A half-open range [start, end) of positions, start <= end: rows of presorted
// data, or positions of `sorted_indices` for indexed data.
struct RowRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const RowRange&, const RowRange&) = default;
};

// Rows in any order: group g is sorted_indices[ends[g-1] .. ends[g]) (ends[-1] = 0),
// each group in the order its rows are to be visited. Positions after the last
// end belong to no group but must still be valid row positions.
struct IndexedGrouping {
    std::span<const std::uint64_t> sorted_indices;
    std::span<const std::uint64_t> ends;
};

// Rows contiguous per group: group g is rows [ends[g-1], ends[g]). The last end
// may stop short of the row count; the rows after it are not used.
struct PresortedGrouping {
    std::span<const std::uint64_t> ends;
};

// The strict presorted form: like PresortedGrouping, and the last end equals the
// row count, so the groups cover every row exactly once.
struct GroupEnds {
    std::span<const std::uint64_t> ends;
};

// One entry per maximal run: starts[0] = 0, starts[k+1] = ends[k], every run
// non-empty, the last end equal to the row count; both empty for zero rows.
struct RunBoundaries {
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> ends;
};

// Indexed grouping over n rows: ends non-decreasing and within sorted_indices,
// then every entry of sorted_indices (also after the last end) below n.
void validate_indexed_ranges(std::uint64_t n, std::span<const std::uint64_t> sorted_indices,
                             std::span<const std::uint64_t> ends);
inline void validate_indexed_ranges(std::uint64_t n, const IndexedGrouping& grouping) {
    validate_indexed_ranges(n, grouping.sorted_indices, grouping.ends);
}
// The ends half of validate_indexed_ranges: ends non-decreasing and at most
// the length of sorted_indices.
void validate_indexed_ends(std::uint64_t sorted_indices_length, std::span<const std::uint64_t> ends);
// The name the binding bodies use for the same checks.
inline void validate_index_ranges(std::uint64_t n, std::span<const std::uint64_t> sorted_indices,
                                  std::span<const std::uint64_t> ends) {
    validate_indexed_ranges(n, sorted_indices, ends);
}

// Where group g starts in `ends`' coordinates: the previous end, 0 for the first.
inline std::uint64_t group_begin(std::span<const std::uint64_t> ends, std::size_t g) {
    return g == 0 ? 0 : ends[g - 1];
}

// A grouping read in place may be caller memory that changes after its
// validator ran (an Arrow array over a buffer the caller still writes): the
// readers below take each bound or position once and check it again, so that a
// changed value is refused as invalid input instead of being followed.
[[noreturn]] void throw_grouping_changed(const char* what);

// The positions of group g of an indexed grouping, in listed order.
inline std::span<const std::uint64_t> group_positions(std::span<const std::uint64_t> sorted_indices,
                                                      std::span<const std::uint64_t> ends, std::size_t g) {
    const std::uint64_t begin = group_begin(ends, g), end = ends[g];
    if (end < begin || end > sorted_indices.size()) throw_grouping_changed("ends");
    return sorted_indices.subspan(begin, end - begin);
}

// Rows [ends[g-1], ends[g]) of presorted group g over n rows.
inline RowRange group_rows(std::span<const std::uint64_t> ends, std::size_t g, std::uint64_t n) {
    const RowRange rows{group_begin(ends, g), ends[g]};
    if (rows.end < rows.start || rows.end > n) throw_grouping_changed("ends");
    return rows;
}

// A position of a validated grouping, read once by the caller, that must still
// name one of the n rows.
inline std::uint64_t row_of_position(std::uint64_t row, std::uint64_t n) {
    if (row >= n) throw_grouping_changed("sorted_indices");
    return row;
}

// Presorted ends over n rows: non-decreasing and at most n.
void validate_range_ends(std::uint64_t n, std::span<const std::uint64_t> ends);

// Ends non-decreasing and at most `bound`, the length of whatever they index
// (rows or positions): "range end must be within input bounds".
void validate_input_ends(std::uint64_t bound, std::span<const std::uint64_t> ends);
// Every index below n: "index must be within coordinate array bounds".
void validate_indices_below(std::uint64_t n, std::span<const std::uint64_t> indices);

// Equal coordinate lengths, then validate_range_ends over that length.
void validate_coordinates_and_ends(std::uint64_t latitudes_length, std::uint64_t longitudes_length,
                                   std::span<const std::uint64_t> ends);

// One range per end, [ends[g-1], ends[g]); only monotonicity is checked, the
// caller bounds the ranges (validate_coordinates_and_ranges) before reading rows.
std::vector<RowRange> ranges_from_ends(std::span<const std::uint64_t> ends);

// Every range with start <= end <= n, tested range by range in order ("range
// start must be less than or equal to range end", then "range end must be
// within coordinate array bounds"). Ranges may overlap, repeat, be empty or
// stand in any order. Callers whose columns may differ in length pass the
// shortest one.
void validate_row_ranges(std::uint64_t n, std::span<const RowRange> ranges);

// Equal coordinate lengths, then validate_row_ranges over that length.
void validate_coordinates_and_ranges(std::uint64_t latitudes_length, std::uint64_t longitudes_length,
                                     std::span<const RowRange> ranges);

// The ranges of a GroupEnds over n rows: ends non-decreasing, within n, and the
// last one (0 when there is none) equal to n.
std::vector<RowRange> group_ranges_from_ends(std::span<const std::uint64_t> ends, std::uint64_t n);

}  // namespace korvane
