// Activity measures over dense activity codes 0 .. n_activities-1: counts per
// code, transitions between consecutive rows of each user, and the share of each
// activity per time-of-day bin. Each returns one table for the whole input and
// runs sequentially. Table sizes come from arguments, so they are computed with
// checked arithmetic: a size that cannot exist is a MemoryError, never a wrapped
// (short) allocation.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

// n_activities counts; a code not below n_activities throws InvalidInput.
std::vector<std::uint64_t> activity_counts(std::span<const std::uint32_t> codes, std::uint64_t n_activities);

// n_activities x n_activities counts, row-major (from x n_activities + to), over
// the consecutive rows of every group of an indexed grouping, which it validates
// first against the number of codes.
std::vector<std::uint64_t> activity_transition_matrix(std::span<const std::uint32_t> codes,
                                                      std::span<const std::uint64_t> indices,
                                                      std::span<const std::uint64_t> ends, std::uint64_t n_activities);

struct DailyActivityRows {
    std::span<const std::uint32_t> codes;
    std::span<const std::int64_t> start_minutes;
    std::span<const std::int64_t> end_minutes;
    std::span<const std::uint8_t> valid;  // non-zero = count the row
};

// n_activities x (1440 / bin_size_minutes) percentages, row-major by activity;
// NaN for every activity of a bin that no valid row covers.
std::vector<double> daily_activity_percentage_matrix(const DailyActivityRows& rows, std::uint64_t n_activities,
                                                     std::uint64_t bin_size_minutes);

}  // namespace korvane
