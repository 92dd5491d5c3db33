// The pool's net grows the pool while every thread is held; once the held
// tasks are over, the threads it added end after their idle time, down to
// the size it started with and never below, and the pool still runs tasks
// and grows again afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "http/worker_pool.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using namespace std::chrono_literals;
using server_detail::WorkerPool;

// Tasks that hold their thread until let go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::atomic<int> done{0};

    void hold() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 60s, [&] { return open; });
        ++done;
    }
    void let_go() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

TEST(WorkerPoolShrink, ThreadsTheNetAddedEndOnceIdleAndThePoolKeepsItsSize) {
    constexpr std::size_t kThreads = 2;
    WorkerPool pool(kThreads, 1, WorkerPool::Growth{.cap = 6, .stall = 50ms, .idle_exit = 300ms});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Gate gate;
        constexpr int kHeld = 5;
        for (int i = 0; i < kHeld; ++i) pool.post([&] { gate.hold(); });
        ASSERT_TRUE(qorva::testing::wait_until([&] { return pool.threads() >= kHeld; }, 20s))
            << "the net did not grow the pool: " << pool.threads();
        // Held, the added threads stay however long the hold lasts.
        std::this_thread::sleep_for(600ms);
        EXPECT_GE(pool.threads(), static_cast<std::size_t>(kHeld));
        gate.let_go();
        ASSERT_TRUE(qorva::testing::wait_until([&] { return gate.done == kHeld; }, 20s));
        EXPECT_TRUE(qorva::testing::wait_until([&] { return pool.threads() == kThreads; }, 20s))
            << "the added threads stayed: " << pool.threads();
        // Idle for many idle times: never below the size it started with.
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(pool.threads(), kThreads);
        std::atomic<int> ran{0};
        for (int i = 0; i < 10; ++i) pool.post([&] { ++ran; });
        EXPECT_TRUE(qorva::testing::wait_until([&] { return ran == 10; }, 20s)) << "a task was lost";
    }
}

// With no idle time set, the threads the net added stay.
TEST(WorkerPoolShrink, WithoutAnIdleTimeTheAddedThreadsStay) {
    WorkerPool pool(1, 1, WorkerPool::Growth{.cap = 3, .stall = 50ms, .idle_exit = 0ms});
    Gate gate;
    for (int i = 0; i < 3; ++i) pool.post([&] { gate.hold(); });
    ASSERT_TRUE(qorva::testing::wait_until([&] { return pool.threads() == 3; }, 20s)) << pool.threads();
    gate.let_go();
    ASSERT_TRUE(qorva::testing::wait_until([&] { return gate.done == 3; }, 20s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(pool.threads(), 3u);
}

}  // namespace
}  // namespace qorva
