// The room a call may fill with results: the memory the machine can still give
// (the kernel's estimate of available memory, within the control group's limit
// when there is one). A result whose size follows from the data (slices of
// intervals, runs of gaps) is charged before it is allocated, so data that would
// need more than that (microseconds passed as milliseconds) fails at once with
// MemoryError instead of filling memory until the system kills the process (or
// another one), or running for hours.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace korvane {

// The bytes of physical memory of the machine, or the control group's memory
// limit when that is lower.
std::uint64_t physical_memory_bytes();

// The bytes that can still be allocated without swapping: the kernel's
// MemAvailable, or what the control group has left when that is lower; never
// more than physical_memory_bytes().
std::uint64_t available_memory_bytes();

class MemoryBudget {
public:
    // The default limit: available_memory_bytes(), asked of the kernel only once
    // the call's charges pass kAvailableAskedAbove (reading it costs tens of
    // microseconds, more than a small call's whole work); below that, the
    // physical memory bounds them.
    MemoryBudget();
    explicit MemoryBudget(std::uint64_t limit_bytes) : limit_(limit_bytes), ask_available_(false) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Adds items x bytes_per_item to what the call holds; throws SizeOverflow
    // (MemoryError) when that would pass the limit. Charges are never given
    // back, so whether a call fails depends on its total only, not on the order
    // in which workers charge. Safe to call from several threads.
    void charge(std::uint64_t items, std::uint64_t bytes_per_item);

    static constexpr std::uint64_t kAvailableAskedAbove = std::uint64_t{256} << 20;

private:
    std::atomic<std::uint64_t> limit_;
    bool ask_available_;
    std::once_flag available_asked_;
    std::atomic<std::uint64_t> used_{0};
};

}  // namespace korvane
