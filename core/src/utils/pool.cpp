#include "utils/pool.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <tbb/global_control.h>
#include <tbb/info.h>

namespace korvane::pool {

namespace {

std::size_t affinity_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
    return static_cast<std::size_t>(CPU_COUNT(&set));
}

// ceil(quota / period) from cgroup v2 "cpu.max" or cgroup v1 cfs files; 0 when
// no quota applies.
std::size_t cgroup_quota_processors() {
    double quota = -1, period = 0;
    if (std::ifstream v2("/sys/fs/cgroup/cpu.max"); v2) {
        std::string q;
        v2 >> q >> period;
        if (q != "max" && !q.empty()) quota = std::strtod(q.c_str(), nullptr);
    } else {
        std::ifstream q1("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
        std::ifstream p1("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
        if (q1 && p1) q1 >> quota, p1 >> period;
    }
    if (quota <= 0 || period <= 0) return 0;
    return static_cast<std::size_t>(std::max(1.0, quota / period + 0.999999));
}

std::size_t configured_threads() {
    if (const char* text = std::getenv("KORVANE_NUM_THREADS")) {
        std::size_t n = 0;
        const char* end = text + std::char_traits<char>::length(text);
        auto [ptr, ec] = std::from_chars(text, end, n);
        if (ec == std::errc() && ptr == end && n > 0) return n;
    }
    return available_processors();
}

struct Pool {
    std::size_t threads;
    // Lifts oneTBB's process limit when more threads are asked for than it
    // would start by default.
    std::unique_ptr<tbb::global_control> limit;
    tbb::task_arena arena;

    explicit Pool(std::size_t n)
        : threads(n),
          limit(std::make_unique<tbb::global_control>(
              tbb::global_control::max_allowed_parallelism,
              std::max<std::size_t>(n, static_cast<std::size_t>(tbb::info::default_concurrency())))),
          arena(static_cast<int>(n)) {
        arena.initialize();
    }
};

Pool& the_pool() {
    // Lives for the process: worker threads must not be joined during exit.
    static Pool* pool = new Pool(configured_threads());
    return *pool;
}

}  // namespace

std::size_t available_processors() {
    std::size_t n = affinity_processors();
    if (n == 0) n = static_cast<std::size_t>(tbb::info::default_concurrency());
    if (std::size_t quota = cgroup_quota_processors(); quota > 0) n = std::min(n, quota);
    return std::max<std::size_t>(n, 1);
}

std::size_t thread_count() { return the_pool().threads; }

tbb::task_arena& global_arena() { return the_pool().arena; }

}  // namespace korvane::pool
