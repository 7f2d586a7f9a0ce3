#include "measures/fitting/daily_locations.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/days.hpp"
#include "utils/errors.hpp"
#include "utils/uninitialized.hpp"

namespace korvane {

namespace {

// Rows are dealt to shards by user code, so that every user-day lies in one
// shard; each shard is then sorted and counted on its own, with no merging of
// partial sets.
constexpr unsigned kShardBits = 8;
constexpr std::uint64_t kShards = std::uint64_t{1} << kShardBits;
constexpr std::uint64_t kRowsPerBlock = 1 << 16;

// One valid row: (user, day) packed so that integer order is (user, day), and
// the location.
struct UserDayLocation {
    std::uint64_t user_day;
    std::uint32_t location;
    friend bool operator<(const UserDayLocation& a, const UserDayLocation& b) {
        return a.user_day != b.user_day ? a.user_day < b.user_day : a.location < b.location;
    }
};

// Every day of a microsecond timestamp lies within 2^27 days of the epoch, so
// the day fits in 32 bits once biased.
std::uint64_t user_day_key(std::uint32_t user, std::int64_t day) {
    return std::uint64_t{user} << 32 | (static_cast<std::uint32_t>(day) ^ 0x8000'0000u);
}

// histogram[k] += number of user-days with k distinct locations among the
// sorted records.
void count_user_days(std::span<const UserDayLocation> sorted, std::vector<std::uint64_t>& histogram) {
    std::size_t i = 0;
    while (i < sorted.size()) {
        std::uint64_t distinct = 1;
        std::size_t j = i + 1;
        for (; j < sorted.size() && sorted[j].user_day == sorted[i].user_day; ++j) {
            if (sorted[j].location != sorted[j - 1].location) ++distinct;
        }
        if (distinct >= histogram.size()) histogram.resize(distinct + 1, 0);
        ++histogram[distinct];
        i = j;
    }
}

}  // namespace

DailyLocationHistogram daily_unique_location_histogram(const DailyLocationColumns& columns) {
    const std::uint64_t n = columns.user_codes.size();
    if (columns.location_codes.size() != n || columns.timestamps_us.size() != n ||
        (columns.valid_rows && columns.valid_rows->size() != n)) {
        throw InvalidInput("all daily-location columns must have the same length");
    }
    const auto valid = [&](std::uint64_t row) { return !columns.valid_rows || (*columns.valid_rows)[row] != 0; };
    const auto shard_of = [&](std::uint64_t row) { return columns.user_codes[row] & (kShards - 1); };
    const std::uint64_t blocks = (n + kRowsPerBlock - 1) / kRowsPerBlock;
    const auto for_each_block = [&](const auto& body) {
        tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, blocks, 1), [&](const auto& range) {
            for (std::uint64_t b = range.begin(); b != range.end(); ++b) {
                body(b * kShards, b * kRowsPerBlock, std::min(n, (b + 1) * kRowsPerBlock));
            }
        });
    };
    // Block b's rows of shard s go to offsets[b * kShards + s] onwards; the
    // shards lie one after the other.
    std::vector<std::uint64_t> offsets(blocks * kShards, 0);
    for_each_block([&](std::uint64_t at, std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t row = begin; row < end; ++row) {
            if (valid(row)) ++offsets[at + shard_of(row)];
        }
    });
    std::vector<std::uint64_t> shard_starts(kShards + 1);
    std::uint64_t total = 0;
    for (std::uint64_t s = 0; s < kShards; ++s) {
        shard_starts[s] = total;
        for (std::uint64_t b = 0; b < blocks; ++b) {
            const std::uint64_t count = offsets[b * kShards + s];
            offsets[b * kShards + s] = total;
            total += count;
        }
    }
    shard_starts[kShards] = total;
    UninitVector<UserDayLocation> records;
    records.resize(total);
    for_each_block([&](std::uint64_t at, std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t row = begin; row < end; ++row) {
            if (!valid(row)) continue;
            const std::int64_t day = epoch_day(columns.timestamps_us[row], kMicrosecondsPerDay);
            records[offsets[at + shard_of(row)]++] = {user_day_key(columns.user_codes[row], day),
                                                      columns.location_codes[row]};
        }
    });
    // Histograms per shard, added up in shard order (integer sums: exact).
    std::vector<std::vector<std::uint64_t>> per_shard(kShards);
    tbb::parallel_for(std::uint64_t{0}, kShards, [&](std::uint64_t s) {
        const std::span<UserDayLocation> shard(records.data() + shard_starts[s], shard_starts[s + 1] - shard_starts[s]);
        std::sort(shard.begin(), shard.end());
        count_user_days(shard, per_shard[s]);
    });
    std::vector<std::uint64_t> histogram;
    for (const auto& part : per_shard) {
        if (part.size() > histogram.size()) histogram.resize(part.size(), 0);
        for (std::size_t k = 0; k < part.size(); ++k) histogram[k] += part[k];
    }
    DailyLocationHistogram out;
    for (std::uint64_t k = 1; k < histogram.size(); ++k) {
        if (histogram[k] == 0) continue;
        out.counts.push_back(k);
        out.frequencies.push_back(histogram[k]);
    }
    return out;
}

}  // namespace korvane
