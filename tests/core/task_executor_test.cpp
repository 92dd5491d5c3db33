// The bounded task pool.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "core/task_executor.hpp"
#include "tests/support/bounded_wait.hpp"

namespace qorva {
namespace {

using namespace std::chrono_literals;
using testing::finishes_within;

// How long a pool's end may take once nothing it runs waits any more.
constexpr auto kPoolEnd = 20s;

// Lets go of the pool within its bound: a pool whose end waits for tasks it
// dropped or never ran fails the test here.
#define EXPECT_POOL_ENDS(pool) \
    EXPECT_TRUE(finishes_within([&] { pool.reset(); }, kPoolEnd)) << "the pool's end waited for tasks that never end"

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
    auto pool = std::make_unique<TaskExecutor>(4);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(pool->post([&] {
            gate.wait();
            ++done;
        }));
    }
    ASSERT_TRUE(gate.wait_for_waiting(4));
    EXPECT_EQ(pool->thread_count(), 4u);
    EXPECT_EQ(gate.waiting(), 4);  // the others wait in the queue, not on threads
    EXPECT_EQ(pool->unfinished(), 200u);
    gate.open();
    EXPECT_TRUE(pool->shutdown(10s));
    EXPECT_EQ(done, 200);
    EXPECT_EQ(pool->thread_count(), 4u);
    EXPECT_POOL_ENDS(pool);
}

TEST(TaskExecutor, QuickTasksReuseAnIdleThread) {
    auto pool = std::make_unique<TaskExecutor>(8);
    for (int i = 0; i < 50; ++i) {
        auto ran = std::make_shared<std::promise<void>>();
        ASSERT_TRUE(pool->post([ran] { ran->set_value(); }));
        ASSERT_EQ(ran->get_future().wait_for(10s), std::future_status::ready) << "task " << i << " never ran";
        // The thread goes back to waiting after its task; give it the moment.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (pool->unfinished() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(pool->unfinished(), 0u) << "task " << i << " ran but never counted as ended";
    }
    EXPECT_EQ(pool->thread_count(), 1u);
    EXPECT_POOL_ENDS(pool);
}

TEST(TaskExecutor, ShutdownRunsWhatIsQueuedThenRefusesNewTasks) {
    Gate gate;
    std::atomic<int> done{0};
    auto pool = std::make_unique<TaskExecutor>(1);
    pool->post([&] {
        gate.wait();
        ++done;
    });
    for (int i = 0; i < 5; ++i) pool->post([&] { ++done; });
    ASSERT_TRUE(gate.wait_for_waiting(1));
    // A task that does not end in time: shut-down says so and takes nothing new.
    EXPECT_FALSE(pool->shutdown(50ms));
    EXPECT_FALSE(pool->post([&] { done += 100; }));
    gate.open();
    EXPECT_TRUE(pool->shutdown(10s));
    EXPECT_EQ(done, 6);
    EXPECT_POOL_ENDS(pool);
}

TEST(TaskExecutor, AFailingTaskEndsAloneAndItsCapturesGoBeforeItCountsAsEnded) {
    auto pool = std::make_unique<TaskExecutor>(1);
    pool->post([] { throw std::runtime_error("boom"); });
    auto captured = std::make_shared<int>(1);
    std::weak_ptr<int> watch = captured;
    std::atomic<bool> later_ran{false};
    pool->post([captured = std::move(captured), &later_ran] { later_ran = true; });
    EXPECT_TRUE(pool->shutdown(10s));
    EXPECT_TRUE(later_ran);
    EXPECT_TRUE(watch.expired());
    EXPECT_POOL_ENDS(pool);
}

// A task that reaches its pool through a weak handle (to post the next
// one) may hold it when the owner lets go: the pool then goes inside that
// task. It waits for the other tasks, not for the one it runs in, and that
// task ends, with nothing left of the pool running after it.
TEST(TaskExecutor, ThePoolsLastOwnerLettingGoInsideOneOfItsTasksWaitsForTheOthersNotItself) {
    Gate others;
    Gate owner_gone;
    std::atomic<int> others_done{0};
    std::promise<void> inner_ended;
    auto pool = std::make_shared<TaskExecutor>(4);
    std::weak_ptr<TaskExecutor> handle = pool;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool->post([&] {
            others.wait();
            ++others_done;
        }));
    }
    ASSERT_TRUE(pool->post([&, handle] {
        auto held = handle.lock();
        owner_gone.wait();
        others.open();
        // The last owner goes here, on this task's own thread.
        held.reset();
        // Every other task has ended by now, and this one goes on to its end.
        EXPECT_EQ(others_done, 3);
        inner_ended.set_value();
    }));
    ASSERT_TRUE(others.wait_for_waiting(3));
    ASSERT_TRUE(owner_gone.wait_for_waiting(1));
    ASSERT_TRUE(finishes_within([&] { pool.reset(); }, kPoolEnd)) << "letting go of a held pool waited";  // not the last: the task holds it
    EXPECT_FALSE(handle.expired());
    owner_gone.open();
    ASSERT_EQ(inner_ended.get_future().wait_for(20s), std::future_status::ready) << "the pool waited for itself";
    EXPECT_TRUE(handle.expired());
}

}  // namespace
}  // namespace qorva
