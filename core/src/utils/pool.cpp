#include "utils/pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    const char* text = std::getenv("KORVANE_NUM_THREADS");
    const std::size_t requested = text == nullptr ? 0 : parse_thread_setting(text);
    return requested > 0 ? requested : std::min(available_processors(), kMaxThreads);
}

// Parks each probe thread until the count is known.
struct ProbeGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

void* wait_at_gate(void* arg) {
    auto& gate = *static_cast<ProbeGate*>(arg);
    std::unique_lock lock(gate.mutex);
    gate.opened.wait(lock, [&] { return gate.open; });
    return nullptr;
}

// The threads of this process the kernel still counts ("Threads:" of
// /proc/self/status); 0 when it cannot be read.
std::size_t process_threads() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:") {
            std::size_t n = 0;
            status >> n;
            return n;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

// A joined thread still counts against the process's thread limit until the
// kernel has released it, a moment later (longer on a busy machine). The pool
// made right after the probe must not meet its threads there, or oneTBB fails
// to start a worker and ends the process; so wait, at most a second.
void wait_until_threads_released(std::size_t before) {
    for (int waited = 0; waited < 1000 && process_threads() > before; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct Pool {
    std::size_t threads;
    // Caps oneTBB's workers at what the process can start (a worker oneTBB
    // fails to start ends the process), also for private arenas, and lifts
    // its limit when more threads are asked for than it would start by default.
    std::unique_ptr<tbb::global_control> limit;
    tbb::task_arena arena;

    Pool(std::size_t wanted, std::size_t startable_workers)
        : threads(std::min(wanted, startable_workers + 1)),
          limit(std::make_unique<tbb::global_control>(
              tbb::global_control::max_allowed_parallelism,
              std::min(std::max(wanted, static_cast<std::size_t>(tbb::info::default_concurrency())),
                       startable_workers + 1))),
          arena(static_cast<int>(threads)) {
        arena.initialize();
    }
};

Pool& the_pool() {
    // Lives for the process: worker threads must not be joined during exit.
    static Pool* pool = [] {
        const std::size_t wanted = configured_threads();
        const std::size_t workers =
            std::max(wanted, static_cast<std::size_t>(tbb::info::default_concurrency())) - 1;
        const std::size_t stack =
            tbb::global_control::active_value(tbb::global_control::thread_stack_size);
        const std::size_t startable = startable_threads(workers, stack);
        // Short of threads or memory: keep half of what started, so that the
        // workers' own allocations once they run do not take the room that the
        // last of them needs to start.
        return new Pool(wanted, startable == workers ? workers : startable / 2);
    }();
    return *pool;
}

}  // namespace

std::size_t parse_thread_setting(std::string_view text) {
    if (text.empty()) return 0;
    std::size_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        // Saturates above the cap, so no length of digits overflows.
        n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(c - '0'), kMaxThreads + 1);
    }
    return std::min(n, kMaxThreads);
}

std::size_t startable_threads(std::size_t wanted, std::size_t stack_size) {
    const std::size_t before = process_threads();
    ProbeGate gate;
    std::vector<pthread_t> started;
    started.reserve(wanted);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return 0;
    if (stack_size > 0) pthread_attr_setstacksize(&attributes, stack_size);
    for (std::size_t i = 0; i < wanted; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, &attributes, wait_at_gate, &gate) != 0) break;
        started.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.opened.notify_all();
    for (pthread_t thread : started) pthread_join(thread, nullptr);
    wait_until_threads_released(before);
    return started.size();
}

std::size_t available_processors() {
    std::size_t n = affinity_processors();
    if (n == 0) n = static_cast<std::size_t>(tbb::info::default_concurrency());
    if (std::size_t quota = cgroup_quota_processors(); quota > 0) n = std::min(n, quota);
    return std::max<std::size_t>(n, 1);
}

std::size_t thread_count() { return the_pool().threads; }

tbb::task_arena& global_arena() { return the_pool().arena; }

}  // namespace korvane::pool
