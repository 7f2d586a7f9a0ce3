#include "measures/fitting/daily_locations.hpp"

#include <algorithm>
#include <utility>

#include "utils/days.hpp"
#include "utils/errors.hpp"
#include "utils/ordered_fold.hpp"

namespace korvane {

namespace {

// Rows per range of the parallel fold: enough to amortise one partial map.
constexpr std::uint64_t kRowsPerRange = 1 << 15;

UserDayKey user_day_key(std::uint32_t user, std::int64_t day) {
    return static_cast<std::uint64_t>(user) << 32 | static_cast<std::uint32_t>(day);
}

}  // namespace

void LocationSet::insert(std::uint32_t code) {
    if (spilled_) {
        spilled_->insert(code);
        return;
    }
    for (std::uint32_t i = 0; i < inline_count_; ++i) {
        if (inline_codes_[i] == code) return;
    }
    if (inline_count_ < kInlineCodes) {
        inline_codes_[inline_count_++] = code;
        return;
    }
    spilled_ = std::make_unique<boost::unordered_flat_set<std::uint32_t>>(inline_codes_, inline_codes_ + kInlineCodes);
    spilled_->insert(code);
}

void LocationSet::merge(LocationSet&& other) {
    // The union is the same either way round: insert the smaller set.
    if (other.size() > size()) std::swap(*this, other);
    if (other.spilled_) {
        for (const std::uint32_t code : *other.spilled_) insert(code);
    } else {
        for (std::uint32_t i = 0; i < other.inline_count_; ++i) insert(other.inline_codes_[i]);
    }
}

void fold_daily_locations(const DailyLocationColumns& columns, std::uint64_t begin, std::uint64_t end,
                          UserDayLocations& acc) {
    for (std::uint64_t row = begin; row < end; ++row) {
        if (columns.valid_rows && (*columns.valid_rows)[row] == 0) continue;
        const std::int64_t day = epoch_day(columns.timestamps_us[row], kMicrosecondsPerDay);
        acc[user_day_key(columns.user_codes[row], day)].insert(columns.location_codes[row]);
    }
}

UserDayLocations merge_daily_locations(UserDayLocations&& earlier, UserDayLocations&& later) {
    // Walk the smaller map into the larger one.
    if (earlier.size() < later.size()) std::swap(earlier, later);
    for (auto& [key, locations] : later) {
        auto [it, inserted] = earlier.try_emplace(key, std::move(locations));
        if (!inserted) it->second.merge(std::move(locations));
    }
    return std::move(earlier);
}

DailyLocationHistogram daily_unique_location_histogram(const DailyLocationColumns& columns) {
    const std::size_t n = columns.user_codes.size();
    if (columns.location_codes.size() != n || columns.timestamps_us.size() != n ||
        (columns.valid_rows && columns.valid_rows->size() != n)) {
        throw InvalidInput("all daily-location columns must have the same length");
    }
    const UserDayLocations user_days = fold_row_ranges<UserDayLocations>(
        n, kRowsPerRange,
        [&](UserDayLocations& acc, std::uint64_t begin, std::uint64_t end) {
            fold_daily_locations(columns, begin, end, acc);
        },
        [](UserDayLocations&& earlier, UserDayLocations&& later) {
            return merge_daily_locations(std::move(earlier), std::move(later));
        });
    // Indexed by size: no size exceeds the number of rows.
    std::vector<std::uint64_t> frequency;
    for (const auto& entry : user_days) {
        const std::uint64_t k = entry.second.size();
        if (k >= frequency.size()) frequency.resize(k + 1, 0);
        ++frequency[k];
    }
    DailyLocationHistogram out;
    for (std::uint64_t k = 1; k < frequency.size(); ++k) {
        if (frequency[k] == 0) continue;
        out.counts.push_back(k);
        out.frequencies.push_back(frequency[k]);
    }
    return out;
}

}  // namespace korvane
