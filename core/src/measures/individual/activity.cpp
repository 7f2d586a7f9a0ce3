/*
 * Builds three tables from dense activity codes, each in one sequential pass over the rows. Every
 * code is checked against n_activities before it indexes a table, and a code out of range throws
 * InvalidInput through one shared helper. Table sizes go through checked_mul. The daily matrix
 * counts covered time bins per activity first and converts each bin's counts to percentages
 * afterwards.
 */
#include "measures/individual/activity.hpp"

#include <algorithm>
#include <limits>

#include "grouping/grouping.hpp"
#include "utils/checked.hpp"
#include "utils/errors.hpp"

namespace korvane {

namespace {

constexpr std::int64_t kMinutesPerDay = 1440;

[[noreturn]] void code_out_of_range() { throw InvalidInput("activity code is out of range"); }

}  // namespace

// Empty codes give n_activities zeros; with n_activities 0, any code throws.
std::vector<std::uint64_t> activity_counts(std::span<const std::uint32_t> codes, std::uint64_t n_activities) {
    std::vector<std::uint64_t> counts(n_activities, 0);
    for (const std::uint32_t code : codes) {
        if (code >= n_activities) code_out_of_range();
        ++counts[code];
    }
    return counts;
}

std::vector<std::uint64_t> activity_transition_matrix(std::span<const std::uint32_t> codes,
                                                      std::span<const std::uint64_t> indices,
                                                      std::span<const std::uint64_t> ends, std::uint64_t n_activities) {
    // Runs before any indexing, because indices[p] and codes[indices[p]] are read unchecked below.
    validate_indexed_ranges(codes.size(), indices, ends);
    std::vector<std::uint64_t> matrix(checked_mul(n_activities, n_activities), 0);
    std::uint64_t begin = 0;
    for (const std::uint64_t end : ends) {
        // Each group is the slice of indices from the previous end to its own end, so no
        // transition crosses groups. For example, ends {3, 5} pairs positions (0,1), (1,2) and
        // (3,4). The p + 1 < end test also skips empty and one-row groups without underflow.
        for (std::uint64_t p = begin; p + 1 < end; ++p) {
            const std::uint64_t from = codes[indices[p]], to = codes[indices[p + 1]];
            if (from >= n_activities || to >= n_activities) code_out_of_range();
            // Both codes are below n_activities, so the index stays below the checked n_activities
            // squared.
            ++matrix[from * n_activities + to];
        }
        begin = end;
    }
    return matrix;
}

std::vector<double> daily_activity_percentage_matrix(const DailyActivityRows& rows, std::uint64_t n_activities,
                                                     std::uint64_t bin_size_minutes) {
    const std::size_t n = rows.codes.size();
    if (rows.start_minutes.size() != n || rows.end_minutes.size() != n || rows.valid.size() != n)
        throw InvalidInput("activity, time, and validity arrays must have equal length");
    // A divisor of 1440 makes bins * width exactly 1440, so minute 1439 falls in the last bin.
    if (bin_size_minutes == 0 || bin_size_minutes > kMinutesPerDay || kMinutesPerDay % bin_size_minutes != 0)
        throw InvalidInput("bin_size_minutes must be a positive divisor of 1440");
    const auto width = static_cast<std::int64_t>(bin_size_minutes);
    const std::uint64_t bins = kMinutesPerDay / bin_size_minutes;
    std::vector<std::uint64_t> counts(checked_mul(n_activities, bins), 0);
    for (std::size_t r = 0; r < n; ++r) {
        if (rows.valid[r] == 0) continue;
        const std::uint32_t code = rows.codes[r];
        if (code >= n_activities) code_out_of_range();
        // Times outside the day are pinned to minute 0 or 1439, not wrapped, so a start of -10
        // counts from bin 0.
        const std::int64_t s = std::clamp<std::int64_t>(rows.start_minutes[r], 0, kMinutesPerDay - 1);
        const std::int64_t e = std::clamp<std::int64_t>(rows.end_minutes[r], 0, kMinutesPerDay - 1);
        // With width 60, s = 90 and e = 200 give bins 1 to 3, and each of them is counted once.
        const auto first = static_cast<std::uint64_t>(s / width), last = static_cast<std::uint64_t>(e / width);
        std::uint64_t* row = counts.data() + code * bins;
        // e == s counts a single bin. For a wrap with width 60, s = 1380 and e = 60 count bin 23,
        // then bins 0 and 1.
        if (e >= s) {
            for (std::uint64_t b = first; b <= last; ++b) ++row[b];
        } else {
            // The interval wraps past midnight.
            for (std::uint64_t b = first; b < bins; ++b) ++row[b];
            for (std::uint64_t b = 0; b <= last; ++b) ++row[b];
        }
    }
    // Bins with no valid row keep NaN, which is not 0%.
    std::vector<double> shares(counts.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::uint64_t b = 0; b < bins; ++b) {
        std::uint64_t total = 0;
        for (std::uint64_t a = 0; a < n_activities; ++a) total += counts[a * bins + b];
        if (total == 0) continue;
        // The percentages of one bin add up to 100 across the activities, apart from rounding.
        for (std::uint64_t a = 0; a < n_activities; ++a)
            shares[a * bins + b] = static_cast<double>(counts[a * bins + b]) / static_cast<double>(total) * 100.0;
    }
    return shares;
}

}  // namespace korvane
