// Places seen per day: for every user and UTC day the number of distinct
// locations of its records, and the histogram of these numbers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "utils/row_mask.hpp"

namespace korvane {

struct DailyLocationColumns {
    std::span<const std::uint32_t> user_codes;
    std::span<const std::uint32_t> location_codes;
    std::span<const std::int64_t> timestamps_us;  // epoch microseconds, UTC
    RowMask valid_rows;                           // rows valid in all three columns
};

struct DailyLocationHistogram {
    std::vector<std::uint64_t> counts;       // distinct locations k, ascending
    std::vector<std::uint64_t> frequencies;  // user-days with exactly k locations
};

// InvalidInput "all daily-location columns must have the same length" unless
// the codes, the timestamps and the mask (when given) are equally long. Runs on
// the current pool; the histogram holds integer counts only, so it does not
// depend on the thread count.
DailyLocationHistogram daily_unique_location_histogram(const DailyLocationColumns& columns);

}  // namespace korvane
