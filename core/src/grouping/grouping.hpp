// The shapes in which the rows of a group are described, and the validators
// that every caller applies before it reads rows through them.
//
// All positions are unsigned 64-bit. A grouping that passed its validator is
// within bounds as long as nobody writes it; one read in place from an Arrow
// array is read again through group_range and checked_positions, which check
// once more where they read. Validators read their inputs once, in order, stop
// at the first failure and throw InvalidInput with its message (raised as
// ValueError by the binding layer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <vector>

#include "utils/errors.hpp"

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

// The failures of a validated grouping read again in place (an Arrow array
// whose owner rewrote it during the call): "range ends changed while the call
// ran", and the validator's "index must be within coordinate array bounds".
[[noreturn]] void ends_changed();
[[noreturn]] void index_out_of_rows();

// Group g as [ends[g-1], ends[g]), each end read once and the range checked
// again within `bound` (what the ends index: rows or positions). Validated
// ends are read in place, so a later read may differ from the checked one.
inline RowRange group_range(std::span<const std::uint64_t> ends, std::size_t g, std::uint64_t bound) {
    const RowRange range{group_begin(ends, g), ends[g]};
    if (range.end < range.start || range.end > bound) ends_changed();
    return range;
}

// The positions of group g of an indexed grouping, in listed order.
inline std::span<const std::uint64_t> group_positions(std::span<const std::uint64_t> sorted_indices,
                                                      std::span<const std::uint64_t> ends, std::size_t g) {
    const RowRange range = group_range(ends, g, sorted_indices.size());
    return sorted_indices.subspan(range.start, range.end - range.start);
}

// The positions of an indexed grouping up to its last end (the ones its groups
// list), the last end read once and checked again.
inline std::span<const std::uint64_t> listed_positions(std::span<const std::uint64_t> sorted_indices,
                                                       std::span<const std::uint64_t> ends) {
    return sorted_indices.first(ends.empty() ? 0 : group_range(ends, ends.size() - 1, sorted_indices.size()).end);
}

// Positions read in place, each checked below the row count where it is read:
// a validated index array may change before its positions are used.
struct RowBelow {
    std::uint64_t rows;
    std::uint64_t operator()(std::uint64_t row) const {
        if (row >= rows) index_out_of_rows();
        return row;
    }
};
using CheckedPositions = std::ranges::transform_view<std::span<const std::uint64_t>, RowBelow>;

// A position of a validated grouping, read once by the caller, that must still
// name one of the rows.
inline std::uint64_t row_of_position(std::uint64_t row, std::uint64_t rows) { return RowBelow{rows}(row); }

inline CheckedPositions checked_positions(std::span<const std::uint64_t> positions, std::uint64_t rows) {
    return CheckedPositions(positions, RowBelow{rows});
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
