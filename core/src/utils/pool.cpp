#include "utils/pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_group.h>

namespace korvane::pool {

// The pool's workers are threads of our own, all started when the pool is
// made, each of which then stays in the arena for the life of the process and
// takes its tasks. oneTBB would start its own workers later, whenever work
// first needs them, and a worker it fails to start (a limit on threads or
// processes, or no memory for a stack) ends the process, on a thread where
// nothing can catch it. Our own start fails gently: the pool runs with fewer
// workers, down to none, and no thread is ever started afterwards.
//
// The arena reserves every slot for such threads and for callers, so oneTBB
// asks for none of its own workers for it: it would only start one for work
// handed to the arena by a thread that found no free slot, which callers
// never do (they wait for a slot of their own, see CallerSlot), or with a soft
// limit of no workers, which the pool never sets.
struct Pool {
    std::size_t threads = 1;  // the calling thread and the workers
    std::unique_ptr<tbb::global_control> soft_limit;
    std::unique_ptr<tbb::task_arena> arena;

    // Slots of the arena left to callers, and callers inside. `inside` is the
    // flag of the library copy that made the pool, so that a thread inside
    // the arena is known as such whichever copy's code asks.
    std::size_t caller_slots = 1;
    std::size_t callers = 0;
    std::condition_variable caller_left;
    bool& (*inside)() = nullptr;

    // Workers wait here until the arena exists, then report that they took
    // their slot (or failed to).
    std::mutex mutex;
    std::condition_variable changed;
    bool arena_ready = false;
    std::size_t kept = 0;  // workers that stay; the others leave at once
    std::size_t admitted = 0;
    std::size_t settled = 0;
    std::size_t joined = 0;
};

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

// Whether this thread is inside the pool's arena: a worker, or a caller
// holding a slot.
thread_local bool inside_arena = false;

bool& inside_flag() { return inside_arena; }

void settle(Pool& pool, bool joined) {
    std::lock_guard lock(pool.mutex);
    ++pool.settled;
    pool.joined += joined ? 1 : 0;
    pool.changed.notify_all();
}

// A worker's life: once inside the arena it waits on a task group that never
// completes, and waiting there is what takes the arena's tasks (it sleeps when
// there are none and wakes when new work is spawned).
void* work_in_arena(void* arg) {
    Pool& pool = *static_cast<Pool*>(arg);
    {
        std::unique_lock lock(pool.mutex);
        pool.changed.wait(lock, [&] { return pool.arena_ready; });
        if (++pool.admitted > pool.kept) {
            ++pool.settled;
            pool.changed.notify_all();
            return nullptr;
        }
    }
    inside_arena = true;
    bool joined = false;
    try {
        pool.arena->execute([&] {
            tbb::task_group idle;
            tbb::task_handle never = idle.defer([] {});
            settle(pool, joined = true);
            idle.wait();
        });
    } catch (...) {
    }
    // Only a failure inside oneTBB itself ends the wait: the thread leaves the
    // pool (a slot it left may serve a caller) and parks for good.
    if (!joined) settle(pool, false);
    for (;;) pause();
}

// Starts up to `wanted` workers; returns how many started. They are detached:
// the pool lives until the process ends, and nothing joins them.
std::size_t start_workers(Pool& pool, std::size_t wanted, std::size_t stack_size) {
    pthread_attr_t attributes;
    if (wanted == 0 || pthread_attr_init(&attributes) != 0) return 0;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stack_size > 0) pthread_attr_setstacksize(&attributes, stack_size);
    // Workers inherit a full signal mask: signals go to the caller's threads
    // (the interpreter handles them on its main thread).
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::size_t started = 0;
    for (; started < wanted; ++started) {
        pthread_t thread;
        if (pthread_create(&thread, &attributes, work_in_arena, &pool) != 0) break;
        pthread_setname_np(thread, "korvane-pool");
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    return started;
}

Pool* make_pool() {
    auto* pool = new Pool;
    if (tbb::info::default_concurrency() < 2) {
        pool->soft_limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 2);
    }
    const std::size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
    const std::size_t wanted = configured_threads() - 1;
    const std::size_t started = start_workers(*pool, wanted, stack);
    // Short of threads or memory for stacks: keep half of those that started,
    // so that the rest of the process can still start threads of its own.
    pool->kept = started == wanted ? started : started / 2;
    // As many slots as threads, so that kernels sizing their work by the
    // arena's concurrency see the pool's size: one for a caller, the rest for
    // the workers (at least two would be needed if a caller could ever hand
    // its call over, which CallerSlot rules out).
    const int slots = static_cast<int>(pool->kept + 1);
    pool->arena = std::make_unique<tbb::task_arena>(slots, static_cast<unsigned>(slots));
    pool->arena->initialize();
    std::unique_lock lock(pool->mutex);
    pool->arena_ready = true;
    pool->changed.notify_all();
    // No call may enter the arena before every worker holds its slot: a
    // worker finding none would hand its endless wait to whoever takes it.
    pool->changed.wait(lock, [&] { return pool->settled == started; });
    pool->threads = pool->joined + 1;
    // Slots that workers which could not join left free serve callers too.
    pool->caller_slots = static_cast<std::size_t>(slots) - pool->joined;
    pool->inside = &inside_flag;
    return pool;
}

// Set when this copy of the library uses another copy's pool.
std::atomic<PoolSource> shared_source{nullptr};

Pool& own_pool() {
    // Lives for the process: its workers are never joined.
    static Pool* pool = make_pool();
    return *pool;
}

Pool& the_pool() {
    const PoolSource source = shared_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : own_pool();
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

std::size_t available_processors() {
    std::size_t n = affinity_processors();
    if (n == 0) n = static_cast<std::size_t>(tbb::info::default_concurrency());
    if (std::size_t quota = cgroup_quota_processors(); quota > 0) n = std::min(n, quota);
    return std::max<std::size_t>(n, 1);
}

PoolSource pool_source() { return &own_pool; }

void use_pool_of(PoolSource source) { shared_source.store(source, std::memory_order_release); }

std::size_t thread_count() { return the_pool().threads; }

CallerSlot::CallerSlot() : held_(nullptr) {
    Pool& pool = the_pool();
    bool& inside = pool.inside();
    if (inside) return;
    std::unique_lock lock(pool.mutex);
    pool.caller_left.wait(lock, [&] { return pool.callers < pool.caller_slots; });
    ++pool.callers;
    inside = true;
    held_ = &pool;
}

CallerSlot::~CallerSlot() {
    if (held_ == nullptr) return;
    held_->inside() = false;
    {
        std::lock_guard lock(held_->mutex);
        --held_->callers;
    }
    held_->caller_left.notify_one();
}

tbb::task_arena& global_arena() { return *the_pool().arena; }

}  // namespace korvane::pool
