#include "utils/memory_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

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

void MemoryBudget::charge(std::uint64_t items, std::uint64_t bytes_per_item) {
    const std::uint64_t bytes = checked_mul(items, bytes_per_item);
    if (ask_available_ && saturating_add(used_.load(std::memory_order_relaxed), bytes) > kAvailableAskedAbove) {
        // Every charge that could pass the lower limit waits for it.
        std::call_once(available_asked_, [&] {
            limit_.store(std::min(limit_.load(std::memory_order_relaxed), available_memory_bytes()),
                         std::memory_order_relaxed);
        });
    }
    const std::uint64_t limit = limit_.load(std::memory_order_relaxed);
    std::uint64_t used = used_.load(std::memory_order_relaxed);
    do {
        // Charges made before the limit was lowered may already pass it.
        if (used > limit || bytes > limit - used) throw SizeOverflow();
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
}

}  // namespace korvane
