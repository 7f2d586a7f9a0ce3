#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "utils/errors.hpp"
#include "utils/pool.hpp"

namespace korvane {
namespace {

// Spins until `done()` or about 20 s have passed; whether it came true.
template <class Done>
bool eventually(const Done& done) {
    for (int waited = 0; waited < 20000; ++waited) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// A sum that engages every worker.
std::uint64_t sum_below(std::uint64_t n) {
    return pool::run([n] {
        return tbb::parallel_reduce(
            tbb::blocked_range<std::uint64_t>(0, n, 1024), std::uint64_t{0},
            [](const auto& r, std::uint64_t s) {
                for (std::uint64_t i = r.begin(); i != r.end(); ++i) s += i;
                return s;
            },
            [](std::uint64_t a, std::uint64_t b) { return a + b; });
    });
}

TEST(Pool, ExceptionsFromWorkersReachTheCaller) {
    EXPECT_GE(pool::available_processors(), 1u);
    EXPECT_THROW(pool::run([] {
                     tbb::parallel_for(0, 100000, [](int i) {
                         if (i == 99999) throw InvalidInput("bad row");
                     });
                 }),
                 InvalidInput);
    EXPECT_EQ(pool::run([] { return 42; }), 42);
}

TEST(Pool, NestedCallsRunWhileASecondCallerWaitsForTheSlot) {
    // Two callers at once: the one inside runs tasks that call the pool again
    // (on workers and on the caller, which pass straight through) and stays
    // until released; the other enters only once it has left.
    std::atomic<int> inside{0}, most{0}, nested{0};
    std::atomic<bool> released{false};
    const auto call = [&] {
        pool::run([&] {
            tbb::parallel_for(0, 256, [&](int) { pool::run([&] { nested.fetch_add(1); }); });
            const int now = inside.fetch_add(1) + 1;
            for (int seen = most.load(); seen < now && !most.compare_exchange_weak(seen, now);) {
            }
            while (!released.load()) std::this_thread::yield();
            inside.fetch_sub(1);
        });
    };
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i) callers.emplace_back(call);
    for (int waited = 0; inside.load() < 1 && waited < 20000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(inside.load(), 1);
    released.store(true);
    for (auto& t : callers) t.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(nested.load(), 2 * 256);
}

TEST(Pool, ThreadSettingIsReadInFullAndClamped) {
    struct Case {
        const char* text;
        std::size_t threads;
    };
    const Case cases[] = {
        {"1", 1}, {"8", 8}, {"0008", 8}, {"1024", 1024}, {"1025", pool::kMaxThreads},
        {"100000", pool::kMaxThreads}, {"1000000000", pool::kMaxThreads},
        // 2^32 and 2^64: no truncation to 0 on the way, no overflow.
        {"4294967296", pool::kMaxThreads}, {"18446744073709551616", pool::kMaxThreads},
        {"99999999999999999999999999999999999999", pool::kMaxThreads},
        // Not a positive integer: the pool follows the processors.
        {"", 0}, {"0", 0}, {"000", 0}, {"-1", 0}, {"+4", 0}, {" 4", 0}, {"4 ", 0}, {"4x", 0}, {"many", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(pool::parse_thread_setting(c.text), c.threads) << c.text;
}

// A stand-in for the interpreter lock: a flag of the thread that holds it.
thread_local bool holds_caller_lock = false;
std::atomic<int> gave_up{0}, took_back{0};

void* give_up_caller_lock() {
    if (!holds_caller_lock) return nullptr;
    holds_caller_lock = false;
    gave_up.fetch_add(1);
    return &holds_caller_lock;
}

void take_back_caller_lock(void* token, void (*)(void*), void*) {
    *static_cast<bool*>(token) = true;
    took_back.fetch_add(1);
}

TEST(Pool, ACallerThatMustWaitLetsGoOfItsCallersLockAndTakesItBackWhenInside) {
    pool::set_lock_release({give_up_caller_lock, take_back_caller_lock});
    std::atomic<bool> inside{false}, released{false}, waiter_done{false};
    bool waiter_held_lock_inside = false;
    std::thread holder([&] {
        pool::run([&] {
            inside.store(true);
            while (!released.load()) std::this_thread::yield();
        });
    });
    ASSERT_TRUE(eventually([&] { return inside.load(); }));
    // A caller that may not wait does not run while the slot is taken.
    EXPECT_FALSE(pool::run_if_free([] {}));
    std::thread waiter([&] {
        holds_caller_lock = true;
        pool::run([&] { waiter_held_lock_inside = holds_caller_lock; });
        waiter_done.store(true);
    });
    ASSERT_TRUE(eventually([&] { return pool::waiting_callers() == 1; }));
    EXPECT_EQ(gave_up.load(), 1);
    EXPECT_EQ(took_back.load(), 0);
    EXPECT_FALSE(waiter_done.load());
    released.store(true);
    holder.join();
    waiter.join();
    EXPECT_TRUE(waiter_held_lock_inside);
    EXPECT_EQ(took_back.load(), 1);
    EXPECT_EQ(pool::waiting_callers(), 0u);
    // A caller that finds the slot free keeps its lock.
    holds_caller_lock = true;
    EXPECT_TRUE(pool::run_if_free([] {}));
    EXPECT_EQ(gave_up.load(), 1);
    pool::set_lock_release({});
}

// Waits up to 60 s for the child; its exit status, or -1 after killing it.
int exit_status_of(pid_t child) {
    for (int waited = 0; waited < 60000; ++waited) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

TEST(Pool, AChildForkedDuringACallStartsWorkersOfItsOwn) {
    const std::uint64_t n = 1 << 22, expected = n * (n - 1) / 2;
    const std::size_t threads = pool::thread_count();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> calls{0};
    std::thread busy([&] {
        while (!stop.load()) {
            if (sum_below(n) == expected) calls.fetch_add(1);
        }
    });
    ASSERT_TRUE(eventually([&] { return calls.load() > 0; }));
    for (int fork_number = 0; fork_number < 5; ++fork_number) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool right = sum_below(n) == expected && sum_below(1000) == 499500;
            _exit(right && pool::thread_count() == threads ? 0 : 1);
        }
        EXPECT_EQ(exit_status_of(child), 0) << fork_number;
    }
    stop.store(true);
    busy.join();
    EXPECT_EQ(sum_below(n), expected);
}

}  // namespace
}  // namespace korvane
