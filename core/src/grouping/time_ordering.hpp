// Ordering of rows by user and time.
//
// The final order is always (uid code, timestamp with nulls first, row index):
// a parallel counting sort by uid code followed by a sort inside each group.
// Inside a group the sort runs on packed 64-bit keys (time prefix above the row
// index) whenever the timestamps allow it, so it compares plain integers and
// never looks the timestamps up. Every comparison is a strict total order and
// every parallel step writes to positions fixed in advance, so the permutation
// does not depend on the number of threads.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "grouping/grouping.hpp"
#include "utils/uninitialized.hpp"

namespace korvane {

// A null timestamp; a stored value equal to it counts as null too.
inline constexpr std::int64_t kNullTimestamp = std::numeric_limits<std::int64_t>::min();

// Rows grouped by code: `sorted_indices` is a permutation of 0..n-1 (its vector
// is not zero-filled first, every slot is written by a parallel pass), and
// `group_ranges` one contiguous range of it per code that occurs, in ascending
// code order.
struct GroupedRows {
    UninitVector<std::uint64_t> sorted_indices;
    std::vector<RowRange> group_ranges;
};

// How the rows of one column are packed into sortable keys: the low `row_bits`
// bits hold the row index, the bits above the time prefix, which is 0 for a
// null and floor((t - min_timestamp) / divisor) + null_offset otherwise.
struct PackedTimeKeyPlan {
    bool packable = false;
    std::int64_t min_timestamp = 0;
    std::uint64_t null_offset = 0;
    std::uint32_t row_bits = 0;
    std::uint64_t divisor = 1;
};

// Row indices by (uid code, timestamp with nulls first, row index), with one
// range per code present. Empty uid codes give an empty result whatever else is
// passed. Throws InvalidInput for unequal lengths, a zero num_groups, or a code
// not below num_groups.
GroupedRows order_rows_by_group_and_time(std::span<const std::uint32_t> uid_codes,
                                         std::span<const std::int64_t> timestamps, std::uint64_t num_groups);

// The single-group form: row indices by (timestamp with nulls first, row index).
UninitVector<std::uint64_t> order_rows_by_time(std::span<const std::int64_t> timestamps);

// Row indices by (uid code, row index): the stable counting sort alone. Empty
// uid codes give an empty result; throws InvalidInput for a zero num_groups or a
// code not below num_groups.
GroupedRows group_rows_by_uid_code(std::span<const std::uint32_t> uid_codes, std::uint64_t num_groups);

// The largest code, 0 for none.
std::uint32_t max_uid_code(std::span<const std::uint32_t> uid_codes);

// The packing of a non-empty column.
PackedTimeKeyPlan plan_packed_time_keys(std::span<const std::int64_t> timestamps);

// The packed key of every row, in row order; the plan must be packable.
UninitVector<std::uint64_t> build_packed_time_keys(std::span<const std::int64_t> timestamps,
                                                  const PackedTimeKeyPlan& plan);

// One mutable slice of `buffer` per range.
std::vector<std::span<std::uint64_t>> split_into_group_slices(std::span<std::uint64_t> buffer,
                                                             std::span<const RowRange> group_ranges);

enum class TimeSortElement { packed_keys, row_indices };

// Sorts every slice in place, in parallel: packed keys as unsigned integers, row
// indices by (timestamp, row index); `timestamps` is read only for row indices.
void sort_groups_by_time(std::span<const std::span<std::uint64_t>> slices, TimeSortElement kind,
                         std::span<const std::int64_t> timestamps);

// Sorts one slice of row indices by (timestamp, row index).
void sort_rows_by_time(std::span<std::uint64_t> rows, std::span<const std::int64_t> timestamps);

// Turns sorted packed keys into their row indices, in place.
void unpack_row_indices(std::span<std::uint64_t> keys, std::uint32_t row_bits);

}  // namespace korvane
