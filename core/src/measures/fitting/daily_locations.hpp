// Places seen per day: for every user and UTC day the number of distinct
// locations of its records, and the histogram of these numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "utils/row_mask.hpp"

namespace korvane {

// Distinct location codes. Most user-days see a few places, kept inline;
// beyond that the codes move into a hash set.
class LocationSet {
public:
    void insert(std::uint32_t code);
    // Adds every code of `other`.
    void merge(LocationSet&& other);
    std::uint64_t size() const { return spilled_ ? spilled_->size() : inline_count_; }

private:
    static constexpr std::uint32_t kInlineCodes = 3;
    std::uint32_t inline_count_ = 0;
    std::uint32_t inline_codes_[kInlineCodes] = {};
    std::unique_ptr<boost::unordered_flat_set<std::uint32_t>> spilled_;
};

// (user code << 32 | day as 32 bits): every day of a microsecond timestamp
// fits in 32 signed bits.
using UserDayKey = std::uint64_t;

struct UserDayKeyHash {
    // A fixed multiplicative hash; the map mixes it further, and only set
    // sizes reach a result.
    std::size_t operator()(UserDayKey key) const { return key * 0x9e3779b97f4a7c15ULL; }
};

using UserDayLocations = boost::unordered_flat_map<UserDayKey, LocationSet, UserDayKeyHash>;

struct DailyLocationColumns {
    std::span<const std::uint32_t> user_codes;
    std::span<const std::uint32_t> location_codes;
    std::span<const std::int64_t> timestamps_us;
    RowMask valid_rows;  // rows valid in all three columns
};

// Adds the valid rows [begin, end) to `acc`.
void fold_daily_locations(const DailyLocationColumns& columns, std::uint64_t begin, std::uint64_t end,
                          UserDayLocations& acc);

// The union of two partial maps.
UserDayLocations merge_daily_locations(UserDayLocations&& earlier, UserDayLocations&& later);

struct DailyLocationHistogram {
    std::vector<std::uint64_t> counts;       // distinct locations k, ascending
    std::vector<std::uint64_t> frequencies;  // user-days with exactly k locations
};

// InvalidInput "all daily-location columns must have the same length" unless
// the codes, the timestamps and the mask (when given) are equally long. Folds
// the rows on the current pool; the result does not depend on the thread count.
DailyLocationHistogram daily_unique_location_histogram(const DailyLocationColumns& columns);

}  // namespace korvane
