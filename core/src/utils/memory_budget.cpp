#include "utils/memory_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

#include "utils/checked.hpp"

namespace korvane {

namespace {

// The memory limit of the process's control group (version 2), when it has one.
std::uint64_t cgroup_memory_limit() {
    std::ifstream file("/sys/fs/cgroup/memory.max");
    std::string text;
    if (!(file >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return std::numeric_limits<std::uint64_t>::max();
    }
}

}  // namespace

std::uint64_t physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    const std::uint64_t machine = pages > 0 && page_size > 0
                                      ? saturating_mul(static_cast<std::uint64_t>(pages),
                                                       static_cast<std::uint64_t>(page_size))
                                      : std::numeric_limits<std::uint64_t>::max();
    return std::min(machine, cgroup_memory_limit());
}

MemoryBudget::MemoryBudget() : limit_(physical_memory_bytes()) {}

void MemoryBudget::charge(std::uint64_t items, std::uint64_t bytes_per_item) {
    const std::uint64_t bytes = checked_mul(items, bytes_per_item);
    std::uint64_t used = used_.load(std::memory_order_relaxed);
    do {
        if (bytes > limit_ - used) throw SizeOverflow();
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
}

}  // namespace korvane
