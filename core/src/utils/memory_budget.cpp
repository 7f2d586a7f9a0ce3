#include "utils/memory_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "utils/checked.hpp"

namespace korvane {

namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

// The number a control-group file holds ("max" and anything else: unknown).
std::uint64_t cgroup_value(const char* path) {
    std::ifstream file(path);
    std::string text;
    if (!(file >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return kUnknown;
    }
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return kUnknown;
    }
}

// The memory limit of the process's control group (version 2), when it has one.
std::uint64_t cgroup_memory_limit() { return cgroup_value("/sys/fs/cgroup/memory.max"); }

// MemAvailable of /proc/meminfo in bytes, when the kernel reports it.
std::uint64_t meminfo_available() {
    std::ifstream file("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    while (file >> key >> kib) {
        if (key == "MemAvailable:") return saturating_mul(kib, std::uint64_t{1024});
        file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return kUnknown;
}

std::uint64_t machine_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    return pages > 0 && page_size > 0
               ? saturating_mul(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size))
               : kUnknown;
}

// Two significant figures in scientific notation, the exponent bare: 2.4e10.
std::string scientific(double value) {
    const std::string text = fmt::format("{:.1e}", value);
    const std::size_t e = text.find('e');
    return fmt::format("{}e{}", text.substr(0, e), std::stoi(text.substr(e + 1)));
}

// A count read at a glance: exact with thousands separators while it is
// short, scientific from 10^7 on.
std::string item_count(double items) {
    if (!(items < 1e7)) return scientific(items);
    const std::string digits = fmt::format("{}", static_cast<std::uint64_t>(items));
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// A size in decimal units with two or three significant figures: 512 bytes,
// 1.2 TB, 16 GB, 120 GB; past the exabytes, scientific bytes. Each unit's
// scale divides once, so a boundary such as 9.95 rounds the same in every unit.
std::string decimal_size(double bytes) {
    if (bytes < 999.5) {
        const std::string count = fmt::format("{:.0f}", bytes);
        return count == "1" ? "1 byte" : count + " bytes";
    }
    static constexpr std::array<std::pair<double, const char*>, 6> kUnits{
        {{1e3, "kB"}, {1e6, "MB"}, {1e9, "GB"}, {1e12, "TB"}, {1e15, "PB"}, {1e18, "EB"}}};
    for (const auto& [scale, unit] : kUnits) {
        const double scaled = bytes / scale;
        if (scaled < 9.95) return fmt::format("{:.1f} {}", scaled, unit);
        if (scaled < 999.5) return fmt::format("{:.0f} {}", scaled, unit);
    }
    return scientific(bytes) + " bytes";
}

// The noun for a single item: "rows" -> "row", "entries" -> "entry".
std::string singular(std::string_view noun) {
    if (noun.ends_with("ies")) return std::string(noun.substr(0, noun.size() - 3)) + "y";
    return std::string(noun.ends_with('s') ? noun.substr(0, noun.size() - 1) : noun);
}

// "2.4e10 rows of 48 bytes", "1 entry of 40 GB".
std::string items_text(const Refusal& refusal) {
    const std::string of = " of " + decimal_size(static_cast<double>(refusal.bytes_per_item));
    if (std::isinf(refusal.items)) return fmt::format("infinitely many {}{}", refusal.noun, of);
    if (std::isnan(refusal.items)) return fmt::format("an unknown number of {}{}", refusal.noun, of);
    if (refusal.items >= 1.0 && refusal.items < 2.0) return "1 " + singular(refusal.noun) + of;
    return fmt::format("{} {}{}", item_count(refusal.items), refusal.noun, of);
}

// Read once: a call's budget starts from it without a system call.
std::uint64_t cached_physical_memory_bytes() {
    static const std::uint64_t bytes = physical_memory_bytes();
    return bytes;
}

}  // namespace

std::uint64_t physical_memory_bytes() { return std::min(machine_memory_bytes(), cgroup_memory_limit()); }

std::uint64_t available_memory_bytes() {
    const std::uint64_t limit = cgroup_memory_limit();
    const std::uint64_t used = cgroup_value("/sys/fs/cgroup/memory.current");
    const std::uint64_t cgroup_left = used == kUnknown ? limit : limit - std::min(limit, used);
    return std::min({machine_memory_bytes(), meminfo_available(), cgroup_left});
}

// A limit of the whole physical memory let a result nearly as large as the
// machine pass, and filling it got the process killed for want of memory; so
// large charges are held to the memory still available.
MemoryBudget::MemoryBudget() : limit_(cached_physical_memory_bytes()), ask_available_(true) {}

void MemoryBudget::charge(std::uint64_t items, std::uint64_t bytes_per_item, std::string_view noun) {
    std::uint64_t bytes = 0;
    const bool overflows = __builtin_mul_overflow(items, bytes_per_item, &bytes);
    add(overflows ? std::nullopt : std::optional(bytes),
        Refusal{static_cast<double>(items), bytes_per_item, noun, overflows, 0, 0});
}

namespace {

// The bytes of an estimated count, none where they pass 64 bits. An estimate
// that is not a number has none either: charging nothing would let through a
// call that may not fit.
std::optional<std::uint64_t> estimated_bytes(double items, std::uint64_t bytes_per_item) {
    std::uint64_t bytes = 0;
    const bool fits = !(items >= 0x1.0p64) && !__builtin_mul_overflow(saturating_u64(items), bytes_per_item, &bytes);
    return !std::isnan(items) && (fits || bytes_per_item == 0) ? std::optional(bytes) : std::nullopt;
}

}  // namespace

void MemoryBudget::charge_estimate(double items, std::uint64_t bytes_per_item, std::string_view noun) {
    const bool known = !std::isnan(items);
    add(estimated_bytes(items, bytes_per_item),
        Refusal{!known || (items > 0.0 && bytes_per_item > 0) ? items : 0.0, bytes_per_item, noun, false, 0, 0});
}

bool MemoryBudget::try_charge_estimate(double items, std::uint64_t bytes_per_item) {
    std::uint64_t used = 0, limit = 0;
    return reserve(estimated_bytes(items, bytes_per_item), used, limit);
}

void MemoryBudget::add(std::optional<std::uint64_t> bytes, Refusal asked) {
    std::uint64_t used = 0, limit = 0;
    if (reserve(bytes, used, limit)) return;
    asked.counted_before = used, asked.limit = limit;
    throw SizeOverflow(refusal_message(asked));
}

bool MemoryBudget::reserve(std::optional<std::uint64_t> bytes, std::uint64_t& used, std::uint64_t& limit) {
    if (ask_available_ &&
        (!bytes || saturating_add(used_.load(std::memory_order_relaxed), *bytes) > kAvailableAskedAbove)) {
        // Every charge that could pass the lower limit waits for it.
        std::call_once(available_asked_, [&] {
            limit_.store(std::min(limit_.load(std::memory_order_relaxed), available_memory_bytes()),
                         std::memory_order_relaxed);
        });
    }
    limit = limit_.load(std::memory_order_relaxed);
    used = used_.load(std::memory_order_relaxed);
    do {
        // Charges made before the limit was lowered may already pass it.
        if (!bytes || used > limit || *bytes > limit - used) return false;
    } while (!used_.compare_exchange_weak(used, used + *bytes, std::memory_order_relaxed));
    return true;
}

std::string refusal_message(const Refusal& refusal) {
    const std::string items = items_text(refusal);
    const std::string available =
        fmt::format("about {} of memory is available", decimal_size(static_cast<double>(refusal.limit)));
    if (refusal.overflows) {
        return fmt::format("the call would need {}, a size that overflows 64 bits; {}", items, available);
    }
    const double bytes = refusal.items * static_cast<double>(refusal.bytes_per_item);
    const std::string need = std::isnan(bytes)   ? "an unknown amount of memory"
                             : std::isinf(bytes) ? "unbounded memory"
                                                 : "about " + decimal_size(bytes);
    const std::string before =
        refusal.counted_before == 0
            ? ""
            : fmt::format(" and {} counted before", decimal_size(static_cast<double>(refusal.counted_before)));
    return fmt::format("the call would need {} ({}){}; {}", need, items, before, available);
}

}  // namespace korvane
