// Area volume: for every area and every 10-minute slot of the day, the mean
// number of distinct users present in that slot on a typical day of the week.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "utils/row_mask.hpp"
#include "utils/uninitialized.hpp"

namespace korvane {

inline constexpr std::int64_t kSlotMicroseconds = 600'000'000;
inline constexpr std::int64_t kSlotsPerDay = 144;

// One 10-minute slot touched by one stay, packed so that the integer order of
// (high, low) is the order (area, day, minute, user); the weekday follows from
// the day.
struct StaySlot {
    std::uint64_t high;  // area << 32 | day, its sign bit flipped
    std::uint64_t low;   // slot of the day (0-143) << 32 | user

    static StaySlot of(std::uint32_t area, std::int64_t day, std::uint32_t slot_of_day, std::uint32_t user) {
        const auto biased_day = static_cast<std::uint32_t>(day) ^ 0x8000'0000u;
        return {std::uint64_t{area} << 32 | biased_day, std::uint64_t{slot_of_day} << 32 | user};
    }
    std::uint32_t area() const { return static_cast<std::uint32_t>(high >> 32); }
    std::int64_t day() const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(high) ^ 0x8000'0000u); }
    std::uint32_t slot_of_day() const { return static_cast<std::uint32_t>(low >> 32); }
    std::uint32_t user() const { return static_cast<std::uint32_t>(low); }
    friend auto operator<=>(const StaySlot&, const StaySlot&) = default;
};

struct AreaVolumeColumns {
    std::span<const std::uint32_t> area_codes;
    std::span<const std::uint32_t> user_codes;
    std::span<const std::int64_t> starts_us;  // epoch microseconds, UTC
    std::span<const std::int64_t> ends_us;
    RowMask valid_rows;  // rows valid in all four columns
};

// The result rows, ascending by (area, minute); every volume is > 0.
struct AreaVolumes {
    std::vector<std::uint32_t> areas;
    std::vector<std::uint32_t> minutes;  // minute of day of the slot start, a multiple of 10
    std::vector<double> volumes;
};

// The slots from the one containing each usable stay's start to the one
// containing its end (none when the end lies in an earlier slot), rows in
// order. Before anything is allocated, the first and last slot of every stay
// must lie in the calendar's years (InvalidInput "timestamp is outside the
// supported date range", the first such row deciding); the total is counted
// with checked arithmetic and allocated once. Runs on the current pool.
UninitVector<StaySlot> expand_stays_to_slots(const AreaVolumeColumns& columns);

// Distinct users per (area, day, slot), averaged over the days of each weekday
// on which the area saw anyone, then over the seven weekdays (added in weekday
// order). InvalidInput "area, user, start, and end arrays must have the same
// length", "valid_rows must have the same length as the other arrays".
AreaVolumes mean_area_volume(const AreaVolumeColumns& columns);

}  // namespace korvane
