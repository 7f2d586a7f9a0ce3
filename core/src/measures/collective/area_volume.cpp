#include "measures/collective/area_volume.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include "utils/checked.hpp"
#include "utils/civil_calendar.hpp"
#include "utils/days.hpp"
#include "utils/errors.hpp"
#include "utils/memory_budget.hpp"

namespace korvane {

namespace {

constexpr std::uint64_t kRowsPerTask = 1 << 12;
constexpr std::uint64_t kNoRow = std::numeric_limits<std::uint64_t>::max();

// The slots a stay touches, as slot numbers since the epoch: [first, last],
// empty when last < first. Slot numbers never overflow, unlike slot starts.
struct SlotSpan {
    std::int64_t first;
    std::int64_t last;
};

SlotSpan slot_span(std::int64_t start_us, std::int64_t end_us) {
    return {floor_div(start_us, kSlotMicroseconds), floor_div(end_us, kSlotMicroseconds)};
}

bool usable(const AreaVolumeColumns& columns, std::uint64_t row) {
    return !columns.valid_rows || (*columns.valid_rows)[row] != 0;
}

// Distinct-user counts of one area, summed per (weekday, slot of day) over the
// days, with the number of days per weekday on which the area saw anyone.
class WeekOfArea {
public:
    void add_day(std::int64_t day) { ++days_[weekday_from_days(day)]; }
    void add_count(std::int64_t day, std::uint32_t slot, double users) {
        const std::size_t at = weekday_from_days(day) * kSlotsPerDay + slot;
        if (sums_[at] == 0.0) touched_.push_back(at);
        sums_[at] += users;
    }
    // Appends the area's rows in slot order and resets the accumulators.
    void emit(std::uint32_t area, AreaVolumes& out) {
        for (std::uint32_t slot = 0; slot < kSlotsPerDay; ++slot) {
            double weekly = 0.0;
            for (std::size_t weekday = 0; weekday < 7; ++weekday) {
                const double sum = sums_[weekday * kSlotsPerDay + slot];
                if (sum != 0.0) weekly += sum / static_cast<double>(days_[weekday]);
            }
            const double volume = weekly / 7.0;
            if (volume > 0.0) {
                out.areas.push_back(area);
                out.minutes.push_back(slot * 10);
                out.volumes.push_back(volume);
            }
        }
        for (const std::size_t at : touched_) sums_[at] = 0.0;
        touched_.clear();
        days_.fill(0);
    }

private:
    std::array<double, 7 * kSlotsPerDay> sums_{};
    std::array<std::uint64_t, 7> days_{};
    std::vector<std::size_t> touched_;
};

}  // namespace

UninitVector<StaySlot> expand_stays_to_slots(const AreaVolumeColumns& columns) {
    const std::uint64_t n = columns.area_codes.size();
    // Slots per row, and the first row whose stay leaves the calendar.
    std::vector<std::uint64_t> offsets(n + 1, 0);
    const std::uint64_t failing = tbb::parallel_reduce(
        tbb::blocked_range<std::uint64_t>(0, n, kRowsPerTask), kNoRow,
        [&](const tbb::blocked_range<std::uint64_t>& rows, std::uint64_t first_failing) {
            for (std::uint64_t row = rows.begin(); row != rows.end(); ++row) {
                if (!usable(columns, row)) continue;
                const SlotSpan span = slot_span(columns.starts_us[row], columns.ends_us[row]);
                if (span.last < span.first) continue;
                if (!civil_from_days(floor_div(span.first, kSlotsPerDay)) ||
                    !civil_from_days(floor_div(span.last, kSlotsPerDay))) {
                    first_failing = std::min(first_failing, row);
                    continue;
                }
                offsets[row + 1] = static_cast<std::uint64_t>(span.last - span.first) + 1;
            }
            return first_failing;
        },
        [](std::uint64_t a, std::uint64_t b) { return std::min(a, b); });
    if (failing != kNoRow) throw InvalidInput("timestamp is outside the supported date range");
    for (std::uint64_t row = 0; row < n; ++row) offsets[row + 1] = checked_add(offsets[row], offsets[row + 1]);

    // A stay of years has hundreds of thousands of slots: data whose slots
    // cannot be held fails here rather than filling memory.
    MemoryBudget budget;
    budget.charge(offsets[n], sizeof(StaySlot), "slots");
    UninitVector<StaySlot> slots;
    slots.resize(offsets[n]);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, kRowsPerTask), [&](const auto& rows) {
        for (std::uint64_t row = rows.begin(); row != rows.end(); ++row) {
            if (offsets[row + 1] == offsets[row]) continue;
            const SlotSpan span = slot_span(columns.starts_us[row], columns.ends_us[row]);
            // The times are read again: a caller that rewrote them since they
            // were counted must not get slots of another stay.
            if (static_cast<std::uint64_t>(span.last - span.first) != offsets[row + 1] - offsets[row] - 1)
                input_changed("starts_us and ends_us");
            const std::uint32_t area = columns.area_codes[row], user = columns.user_codes[row];
            std::int64_t day = floor_div(span.first, kSlotsPerDay);
            auto slot = static_cast<std::uint32_t>(floor_mod(span.first, kSlotsPerDay));
            for (std::uint64_t at = offsets[row]; at < offsets[row + 1]; ++at) {
                slots[at] = StaySlot::of(area, day, slot, user);
                if (++slot == kSlotsPerDay) {
                    slot = 0;
                    ++day;
                }
            }
        }
    });
    return slots;
}

AreaVolumes mean_area_volume(const AreaVolumeColumns& columns) {
    const std::size_t n = columns.area_codes.size();
    if (columns.user_codes.size() != n || columns.starts_us.size() != n || columns.ends_us.size() != n)
        throw InvalidInput("area, user, start, and end arrays must have the same length");
    if (columns.valid_rows && columns.valid_rows->size() != n)
        throw InvalidInput("valid_rows must have the same length as the other arrays");
    UninitVector<StaySlot> slots = expand_stays_to_slots(columns);
    // Equal slots are identical, so any sort gives the same sequence.
    tbb::parallel_sort(slots.begin(), slots.end());

    AreaVolumes out;
    WeekOfArea week;
    std::size_t i = 0;
    while (i < slots.size()) {
        const std::uint32_t area = slots[i].area();
        std::int64_t previous_day = 0;
        bool first_day = true;
        while (i < slots.size() && slots[i].area() == area) {
            // One run per (area, day, slot): its distinct users.
            const StaySlot& head = slots[i];
            const std::int64_t day = head.day();
            double users = 1.0;
            std::size_t j = i + 1;
            for (; j < slots.size() && slots[j].high == head.high && slots[j].slot_of_day() == head.slot_of_day(); ++j) {
                if (slots[j].user() != slots[j - 1].user()) users += 1.0;
            }
            if (first_day || day != previous_day) week.add_day(day);
            first_day = false;
            previous_day = day;
            week.add_count(day, head.slot_of_day(), users);
            i = j;
        }
        week.emit(area, out);
    }
    return out;
}

}  // namespace korvane
