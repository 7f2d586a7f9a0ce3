#include "utils/pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_group.h>

#include "utils/park.hpp"

namespace korvane::pool {

// The pool's workers are threads of our own, all started when the pool is
// made, each of which then stays in the arena and takes its tasks. oneTBB
// would start its own workers later, whenever work first needs them, and a
// worker it fails to start (a limit on threads or processes, or no memory for
// a stack) ends the process, on a thread where nothing can catch it. Our own
// start fails gently: the pool runs with fewer workers, down to none, and no
// thread is ever started afterwards (but by a forked child, see below).
//
// The arena reserves every slot for such threads and for callers, so oneTBB
// asks for none of its own workers for it: it would only start one for work
// handed to the arena by a thread that found no free slot, which callers
// never do (they wait for a slot of their own, see CallerSlot), or with a soft
// limit of no workers, which the pool never sets.
//
// Waiting. A thread that has to wait (for a caller's slot, for the pool being
// made, for a fork to end) first lets go of its caller's lock (LockRelease),
// and takes it back only after it has let go of the pool's mutex. So no thread
// waits for the pool while holding the interpreter lock, and one that holds a
// slot (or a fork's hold on the pool) while it takes that lock back waits only
// for threads that never wait for the pool with it.
//
// Forks. A child has only the thread that forked. Any lock that another thread
// held at the fork, in oneTBB or here, would stay held in the child for good,
// and the workers would be gone. So a fork waits until no caller is inside and
// every worker has left the arena (their wait there ends when the pool drops
// the task handle it holds for each), so that no thread of the pool runs
// oneTBB's code at the fork. The parent's workers then enter again; the child
// keeps the empty arena and, on its first call, starts workers of its own, as
// a new process does. Its pool state is a fresh object: the parent's mutex and
// condition variable may have waiters that the child does not have.
struct Pool {
    enum class Phase { absent, making, ready };

    std::mutex mutex;
    std::condition_variable changed;  // any change below
    Phase phase = Phase::absent;

    // Fixed once ready (read without the mutex after a CallerSlot).
    std::size_t threads = 1;  // the calling thread and the workers
    tbb::task_arena* arena = nullptr;
    // `inside` is the flag of the library copy that made the pool, so that a
    // thread inside the arena is known as such whichever copy's code asks.
    bool& (*inside)() = nullptr;
    LockRelease lock_release;

    // In a forked child: the parent's arena, empty since the fork, and how
    // many workers it had (the child starts as many at most).
    tbb::task_arena* inherited_arena = nullptr;
    std::size_t inherited_workers = 0;

    // Callers.
    std::size_t caller_slots = 1;
    std::size_t callers = 0;
    std::size_t waiting = 0;
    bool forking = false;  // no caller may enter
    pthread_t fork_holder{};

    // Workers.
    std::size_t kept = 0;  // workers that stay; the others leave at once
    std::size_t admitted = 0;
    std::size_t settled = 0;
    std::size_t joined = 0;     // workers that took their slot
    std::size_t present = 0;    // of those, inside the arena now
    std::uint64_t entries = 0;  // bumped when the workers outside are to enter again
    std::vector<tbb::task_handle> holds;  // per worker inside: dropping it ends its wait
};

namespace {

using Phase = Pool::Phase;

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

// A worker's life: inside the arena it waits on a task group whose one task
// is held back (the handle in pool.holds), and waiting there is what takes the
// arena's tasks (it sleeps when there are none and wakes when new work is
// spawned). The wait ends only when the pool drops the handle, before a fork;
// the worker then waits here until it is to enter again.
void* work_in_arena(void* arg) {
    Pool& pool = *static_cast<Pool*>(arg);
    std::size_t seat = 0;
    {
        std::unique_lock lock(pool.mutex);
        pool.changed.wait(lock, [&] { return pool.arena != nullptr; });
        seat = pool.admitted++;
        if (seat >= pool.kept) {
            ++pool.settled;
            pool.changed.notify_all();
            return nullptr;
        }
    }
    inside_arena = true;
    bool first = true;
    std::uint64_t entry = 0;
    for (;;) {
        bool entered = false;
        try {
            pool.arena->execute([&] {
                tbb::task_group idle;
                tbb::task_handle hold = idle.defer([] {});
                {
                    const std::lock_guard lock(pool.mutex);
                    pool.holds[seat] = std::move(hold);
                    ++pool.present;
                    if (first) ++pool.settled, ++pool.joined;
                    pool.changed.notify_all();
                }
                entered = true;
                idle.wait();
            });
        } catch (...) {
        }
        std::unique_lock lock(pool.mutex);
        if (!entered) {
            // Only a failure inside oneTBB itself: the thread leaves the pool
            // (a slot it left may serve a caller) and parks for good.
            if (first) {
                ++pool.settled;
            } else {
                --pool.joined;
                ++pool.caller_slots;
                pool.threads = pool.joined + 1;
            }
            pool.changed.notify_all();
            lock.unlock();
            park_thread_for_good();
        }
        first = false;
        --pool.present;
        pool.changed.notify_all();
        pool.changed.wait(lock, [&] { return pool.entries != entry; });
        entry = pool.entries;
    }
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

// Makes the pool (called with `lock` held and the phase absent; returns with
// it held and the pool ready): starts the workers, then makes the arena (or
// takes the one a forked child inherited) and waits until every worker holds
// its slot.
void make(Pool& pool, std::unique_lock<std::mutex>& lock) {
    pool.phase = Phase::making;
    lock.unlock();
    // Lives for the process, like the arena.
    static const tbb::global_control* soft_limit =
        tbb::info::default_concurrency() < 2
            ? new tbb::global_control(tbb::global_control::max_allowed_parallelism, 2)
            : nullptr;
    (void)soft_limit;
    const std::size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
    const std::size_t wanted = pool.inherited_arena != nullptr ? pool.inherited_workers : configured_threads() - 1;
    const std::size_t started = start_workers(pool, wanted, stack);
    // Short of threads or memory for stacks: keep half of those that started,
    // so that the rest of the process can still start threads of its own.
    const std::size_t kept = started == wanted ? started : started / 2;
    tbb::task_arena* arena = pool.inherited_arena;
    if (arena == nullptr) {
        // As many slots as threads, so that kernels sizing their work by the
        // arena's concurrency see the pool's size: one for a caller, the rest
        // for the workers (at least two would be needed if a caller could
        // ever hand its call over, which CallerSlot rules out).
        const int slots = static_cast<int>(kept + 1);
        arena = new tbb::task_arena(slots, static_cast<unsigned>(slots));
        arena->initialize();
    }
    lock.lock();
    pool.kept = kept;
    pool.holds.resize(kept);
    pool.arena = arena;
    pool.changed.notify_all();
    // No call may enter the arena before every worker holds its slot: a
    // worker finding none would hand its endless wait to whoever takes it.
    pool.changed.wait(lock, [&] { return pool.settled == started; });
    pool.threads = pool.joined + 1;
    // Slots that workers which could not join left free serve callers too.
    pool.caller_slots = static_cast<std::size_t>(arena->max_concurrency()) - pool.joined;
    pool.phase = Phase::ready;
    pool.changed.notify_all();
}

// Waits on `lock` until `done()`, having let go of the caller's lock before
// the first wait (`token` then holds what takes it back, or stays null).
template <class Done>
void wait_without_caller_lock(Pool& pool, std::unique_lock<std::mutex>& lock, const Done& done, void*& token,
                              bool& gave_up) {
    while (!done()) {
        if (!gave_up) {
            gave_up = true;
            lock.unlock();
            token = pool.lock_release.give_up != nullptr ? pool.lock_release.give_up() : nullptr;
            lock.lock();
            continue;
        }
        pool.changed.wait(lock);
    }
}

// This copy's pool (replaced in a forked child).
std::atomic<Pool*> current{nullptr};
std::once_flag first_use;

// Set when this copy of the library uses another copy's pool.
std::atomic<PoolSource> shared_source{nullptr};

void before_fork();
void after_fork_in_parent();
void after_fork_in_child();

Pool& own_pool() {
    std::call_once(first_use, [] {
        auto* pool = new Pool;
        pool->inside = &inside_flag;
        current.store(pool, std::memory_order_release);
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    });
    return *current.load(std::memory_order_acquire);
}

Pool& the_pool() {
    const PoolSource source = shared_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : own_pool();
}

// Waits until the pool is ready and `admits()` holds, making the pool when
// nobody has (and no fork is under way), with `lock` held on return. Returns
// the token that takes the caller's lock back (null when it held none or did
// not wait), which the caller uses once it has unlocked `lock`.
template <class Admits>
void* wait_until_ready(Pool& pool, std::unique_lock<std::mutex>& lock, const Admits& admits) {
    void* token = nullptr;
    bool gave_up = false;
    for (;;) {
        if (pool.phase == Phase::absent && !pool.forking) make(pool, lock);
        const auto done = [&] {
            return (pool.phase == Phase::ready && admits()) || (pool.phase == Phase::absent && !pool.forking);
        };
        wait_without_caller_lock(pool, lock, done, token, gave_up);
        if (pool.phase == Phase::ready) return token;
    }
}

void leave_slot(void* arg) {
    Pool& pool = *static_cast<Pool*>(arg);
    {
        const std::lock_guard lock(pool.mutex);
        --pool.callers;
    }
    pool.changed.notify_all();
}

// The workers enter the arena again and callers may come; also what a fork
// that cannot go on (its thread ended by the interpreter) leaves behind.
void resume_after_fork(void* arg) {
    Pool& pool = *static_cast<Pool*>(arg);
    std::unique_lock lock(pool.mutex);
    if (pool.phase == Phase::ready && pool.present < pool.joined) {
        ++pool.entries;
        pool.changed.notify_all();
        pool.changed.wait(lock, [&] { return pool.present == pool.joined; });
    }
    pool.forking = false;
    pool.changed.notify_all();
}

// Waits, without the caller's lock, until no other fork is under way, then
// keeps callers out and waits until none is inside and the pool is not being
// made; takes the caller's lock back after.
void hold(Pool& pool) {
    std::unique_lock lock(pool.mutex);
    void* token = nullptr;
    bool gave_up = false;
    wait_without_caller_lock(pool, lock, [&] { return !pool.forking; }, token, gave_up);
    pool.forking = true;
    pool.fork_holder = pthread_self();
    wait_without_caller_lock(pool, lock, [&] { return pool.phase != Phase::making && pool.callers == 0; }, token,
                             gave_up);
    lock.unlock();
    if (token != nullptr) pool.lock_release.take_back(token, resume_after_fork, &pool);
}

// With no caller inside, the workers leave the arena: then no thread of the
// pool runs oneTBB's code at the fork.
void before_fork() {
    Pool& pool = *current.load(std::memory_order_acquire);
    std::unique_lock lock(pool.mutex);
    if (!pool.forking || !pthread_equal(pool.fork_holder, pthread_self())) {
        lock.unlock();
        hold(pool);
        lock.lock();
    }
    if (pool.phase == Phase::ready) {
        for (tbb::task_handle& held : pool.holds) held = tbb::task_handle{};
        pool.changed.wait(lock, [&] { return pool.present == 0; });
    }
}

void after_fork_in_parent() { resume_after_fork(current.load(std::memory_order_acquire)); }

void after_fork_in_child() {
    const Pool& parent = *current.load(std::memory_order_acquire);
    auto* pool = new Pool;
    pool->inside = parent.inside;
    pool->lock_release = parent.lock_release;
    const bool made = parent.phase == Phase::ready;
    pool->inherited_arena = made ? parent.arena : parent.inherited_arena;
    pool->inherited_workers = made ? parent.joined : parent.inherited_workers;
    current.store(pool, std::memory_order_release);
}

// The pool, ready (made by this call when it was not).
Pool& ready_pool() {
    Pool& pool = the_pool();
    std::unique_lock lock(pool.mutex);
    void* token = wait_until_ready(pool, lock, [] { return true; });
    lock.unlock();
    if (token != nullptr) pool.lock_release.take_back(token, nullptr, nullptr);
    return pool;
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

void set_lock_release(LockRelease release) {
    Pool& pool = own_pool();
    const std::lock_guard lock(pool.mutex);
    pool.lock_release = release;
}

void hold_for_fork() { hold(own_pool()); }

std::size_t thread_count() { return ready_pool().threads; }

std::size_t waiting_callers() {
    Pool& pool = the_pool();
    const std::lock_guard lock(pool.mutex);
    return pool.waiting;
}

CallerSlot::CallerSlot(Wait wait) {
    Pool& pool = the_pool();
    bool& inside = pool.inside();
    if (inside) {
        entered_ = true;
        return;
    }
    std::unique_lock lock(pool.mutex);
    const auto free = [&] { return !pool.forking && pool.callers < pool.caller_slots; };
    void* token = nullptr;
    if (wait == Wait::never) {
        if (pool.phase == Phase::absent && !pool.forking) make(pool, lock);
        if (pool.phase != Phase::ready || !free()) return;
    } else if (pool.phase != Phase::ready || !free()) {
        ++pool.waiting;
        token = wait_until_ready(pool, lock, free);
        --pool.waiting;
    }
    ++pool.callers;
    lock.unlock();
    held_ = &pool;
    if (token != nullptr) pool.lock_release.take_back(token, leave_slot, &pool);
    inside = true;
    entered_ = true;
}

CallerSlot::~CallerSlot() {
    if (held_ == nullptr) return;
    held_->inside() = false;
    leave_slot(held_);
}

tbb::task_arena& global_arena() { return *the_pool().arena; }

}  // namespace korvane::pool
