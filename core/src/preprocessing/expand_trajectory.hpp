// Stays laid on the 5-minute grid of UTC clock time. A row's interval
// [start, end] (epoch milliseconds, both inclusive) covers the grid instants
// (multiples of 300000 ms) between its bounds; within one user each instant is
// emitted once, by the first row in the user's list that covers it. The
// imputing variant fills the gaps between a user's first and last observed
// instant with the locations the user holds during night, late-morning and
// afternoon hours, and reports the filled sequence as runs.
//
// Everything is computed on grid indices (instant / 300000), whose range is far
// inside int64, so no bound near the int64 limits can overflow: the first
// instant of a row is its start rounded up, the last its end rounded down, and a
// row whose rounded start passes the largest representable instant has none.
// Slices and runs are produced as spans (a first instant and a count), so the
// work follows the number of rows and runs, not the number of instants.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "grouping/grouping.hpp"
#include "utils/memory_budget.hpp"
#include "utils/uninitialized.hpp"

namespace korvane::preprocessing {

inline constexpr std::int64_t kSlotMs = 300'000;
// A bound equal to this value marks a row without a usable interval.
inline constexpr std::int64_t kNoIntervalMs = std::numeric_limits<std::int64_t>::min();

// The start and end column of the rows (epoch milliseconds).
struct StayIntervals {
    std::span<const std::int64_t> starts_ms;
    std::span<const std::int64_t> ends_ms;
};

// `count` consecutive grid instants first_ms, first_ms + 300000, ... emitted by
// row `source_row`: the compact form of as many (slot_start_ms, source_row_idx)
// slices.
struct ExpandedSlotRun {
    std::int64_t first_ms = 0;
    std::uint64_t count = 0;
    std::uint64_t source_row = 0;
    friend bool operator==(const ExpandedSlotRun&, const ExpandedSlotRun&) = default;
};

// The slices of one user whose rows are `rows` (positions into the columns), in
// order of emission: row by row as listed, each row's instants increasing and
// without those an earlier row emitted. Rows with a marker bound, a reversed
// interval or no instant inside add nothing. Slice runs of one row that an
// earlier row splits come out as several runs.
std::vector<ExpandedSlotRun> expand_intervals_to_5min_slots(const StayIntervals& intervals,
                                                            std::span<const std::uint64_t> rows);

// Group g of the grouping through expand_intervals_to_5min_slots.
std::vector<ExpandedSlotRun> user_expand_5min_slots(const StayIntervals& intervals, const IndexedGrouping& grouping,
                                                    std::size_t g);

// One slice per entry, groups in order, each group in order of emission.
struct ExpandedSlots {
    UninitVector<std::uint64_t> user_range_idx;
    UninitVector<std::int64_t> slot_start_ms;
    UninitVector<std::uint64_t> source_row_idx;
};

// Every group on the pool. The number of slices is known exactly before the
// columns are allocated; more than `budget` allows throws SizeOverflow. The
// grouping must have passed validate_indexed_ranges for the columns' length.
ExpandedSlots expand_5min_slots_indexed(const StayIntervals& intervals, const IndexedGrouping& grouping,
                                        MemoryBudget& budget);

// A run of slices at one location, all new (a location's first slice, always
// alone) or all seen. Run lengths stop at the largest uint32: a longer run is
// continued by a new run of the same location and status.
struct ImputedRun {
    std::int64_t run_start_ms = 0;
    std::uint32_t location_code = 0;
    std::uint32_t run_length = 0;
    friend bool operator==(const ImputedRun&, const ImputedRun&) = default;
};

// The runs of group g: observed slices in time order, the instants between the
// first and the last observed one that fall in an hour class (UTC hours 2-5,
// 10, 14-16) filled with the class's anchor location (the location observed
// most often in those hours, ties to the one observed there first), other
// instants skipped without ending a run. Runs are charged to `budget` before
// they are made, so a gap of millions of years between differing anchors fails
// before any work.
std::vector<ImputedRun> user_expand_5min_with_imputation(const StayIntervals& intervals,
                                                         std::span<const std::uint32_t> location_codes,
                                                         const IndexedGrouping& grouping, std::size_t g,
                                                         MemoryBudget& budget);

struct ImputedRuns {
    UninitVector<std::uint64_t> user_range_idx;
    UninitVector<std::int64_t> run_start_ms;
    UninitVector<std::uint32_t> location_code;
    UninitVector<std::uint32_t> run_length;
};

// Every group on the pool, then the runs concatenated in group order.
ImputedRuns expand_5min_with_imputation_indexed_nogil(const StayIntervals& intervals,
                                                      std::span<const std::uint32_t> location_codes,
                                                      const IndexedGrouping& grouping, MemoryBudget& budget);

}  // namespace korvane::preprocessing
