// The room a call may fill with results: the memory the machine can still give
// (the kernel's estimate of available memory, within the control group's limit
// when there is one). A result whose size follows from the data (slices of
// intervals, runs of gaps) is charged before it is allocated, so data that would
// need more than that (microseconds passed as milliseconds) fails at once with
// a MemoryError saying what it would need, instead of filling memory until the
// system kills the process (or another one), or running for hours.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The bytes of physical memory of the machine, or the control group's memory
// limit when that is lower.
std::uint64_t physical_memory_bytes();

// The bytes that can still be allocated without swapping: the kernel's
// MemAvailable, or what the control group has left when that is lower; never
// more than physical_memory_bytes().
std::uint64_t available_memory_bytes();

// A charge the budget refused: what it asked for and what it was held against.
struct Refusal {
    double items;                  // exact below 2^53; an estimate may pass 2^64, be infinite or NaN
    std::uint64_t bytes_per_item;
    std::string_view noun;         // what the items are, plural: "rows", "pairs"
    bool overflows;                // items x bytes_per_item does not fit in 64 bits
    std::uint64_t counted_before;  // bytes charged to the budget earlier
    std::uint64_t limit;           // the bytes the budget allows
};

// The text of a refusal's MemoryError, one wording for every charge (some hold
// results, others working memory, hence "the call"):
//   the call would need about 1.2 TB (2.4e10 rows of 48 bytes) and 3.1 GB
//   counted before; about 16 GB of memory is available
// Sizes are decimal with two or three significant figures (bytes to EB, then
// scientific bytes); counts are exact with thousands separators below 10^7,
// scientific with two figures from there. A product past 64 bits reads
// "2.0e18 rows of 48 bytes, a size that overflows 64 bits" instead of a size.
std::string refusal_message(const Refusal& refusal);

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
    // (MemoryError, its text naming the items by `noun`, plural) when that
    // would pass the limit. Charges are never given back, so whether a call
    // fails depends on its total only, not on the order in which workers
    // charge. Safe to call from several threads.
    void charge(std::uint64_t items, std::uint64_t bytes_per_item, std::string_view noun);

    // The same for a count estimated as a double, which may be 2^64 or more, or
    // infinite: the refusal shows the estimate itself. NaN is refused, counts
    // below 0 charge nothing, and a fraction is left out.
    void charge_estimate(double items, std::uint64_t bytes_per_item, std::string_view noun);

    // Charges as charge_estimate does and returns true, or charges nothing and
    // returns false where charge_estimate would refuse: for a bound tried
    // before a finer estimate, which a refusal's message would cost more than.
    bool try_charge_estimate(double items, std::uint64_t bytes_per_item);

    static constexpr std::uint64_t kAvailableAskedAbove = std::uint64_t{256} << 20;

private:
    // Adds bytes (nullopt: more than 64 bits hold, refused) or throws the
    // refusal of `asked` completed with what the budget held and allowed.
    void add(std::optional<std::uint64_t> bytes, Refusal asked);
    // Adds bytes and returns true, or returns false with what the budget held
    // and allowed.
    bool reserve(std::optional<std::uint64_t> bytes, std::uint64_t& used, std::uint64_t& limit);

    std::atomic<std::uint64_t> limit_;
    bool ask_available_;
    std::once_flag available_asked_;
    std::atomic<std::uint64_t> used_{0};
};

}  // namespace korvane
