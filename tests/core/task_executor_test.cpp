// The bounded task pool.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "core/task_executor.hpp"

namespace qorva {
namespace {

using namespace std::chrono_literals;

// Holds every task that waits on it until opened.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait_for_waiting(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return waiting_ >= count; });
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST(TaskExecutor, ManyBlockedTasksShareTheBoundedThreadsAndAllRun) {
    Gate gate;
    std::atomic<int> done{0};
    TaskExecutor pool(4);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(pool.post([&] {
            gate.wait();
            ++done;
        }));
    }
    ASSERT_TRUE(gate.wait_for_waiting(4));
    EXPECT_EQ(pool.thread_count(), 4u);
    EXPECT_EQ(gate.waiting(), 4);  // the others wait in the queue, not on threads
    EXPECT_EQ(pool.unfinished(), 200u);
    gate.open();
    EXPECT_TRUE(pool.shutdown(10s));
    EXPECT_EQ(done, 200);
    EXPECT_EQ(pool.thread_count(), 4u);
}

TEST(TaskExecutor, QuickTasksReuseAnIdleThread) {
    TaskExecutor pool(8);
    for (int i = 0; i < 50; ++i) {
        std::promise<void> ran;
        ASSERT_TRUE(pool.post([&] { ran.set_value(); }));
        ran.get_future().wait();
        // The thread goes back to waiting after its task; give it the moment.
        while (pool.unfinished() != 0) std::this_thread::yield();
    }
    EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(TaskExecutor, ShutdownRunsWhatIsQueuedThenRefusesNewTasks) {
    Gate gate;
    std::atomic<int> done{0};
    TaskExecutor pool(1);
    pool.post([&] {
        gate.wait();
        ++done;
    });
    for (int i = 0; i < 5; ++i) pool.post([&] { ++done; });
    ASSERT_TRUE(gate.wait_for_waiting(1));
    // A task that does not end in time: shut-down says so and takes nothing new.
    EXPECT_FALSE(pool.shutdown(50ms));
    EXPECT_FALSE(pool.post([&] { done += 100; }));
    gate.open();
    EXPECT_TRUE(pool.shutdown(10s));
    EXPECT_EQ(done, 6);
}

TEST(TaskExecutor, AFailingTaskEndsAloneAndItsCapturesGoBeforeItCountsAsEnded) {
    TaskExecutor pool(1);
    pool.post([] { throw std::runtime_error("boom"); });
    auto captured = std::make_shared<int>(1);
    std::weak_ptr<int> watch = captured;
    std::atomic<bool> later_ran{false};
    pool.post([captured = std::move(captured), &later_ran] { later_ran = true; });
    EXPECT_TRUE(pool.shutdown(10s));
    EXPECT_TRUE(later_ran);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace qorva
