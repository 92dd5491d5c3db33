// The bounded task pool and the backlog of answers waiting for slow clients.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

#include "http/answer_backlog.hpp"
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

// Steps on a backlog of limit 100: which connections are shed.
TEST(AnswerBacklog, TheConnectionsWaitingLongestAreShedUntilTheRestFits) {
    enum Op { add, remove, progress, leave };
    struct Step {
        int entry;
        Op op;
        std::size_t bytes = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::set<int> shed;
        std::size_t total;  // counted at the end, shed ones included until they leave
    };
    const std::vector<Case> cases = {
        {"under the limit", {{0, add, 60}, {1, add, 30}}, {}, 90},
        {"exactly the limit", {{0, add, 60}, {1, add, 40}}, {}, 100},
        {"the older of two", {{0, add, 60}, {1, add, 50}}, {0}, 110},
        {"as many as it takes, oldest first", {{0, add, 30}, {1, add, 30}, {2, add, 30}, {3, add, 80}}, {0, 1, 2}, 170},
        {"one that took bytes since is younger", {{0, add, 60}, {1, add, 30}, {0, progress}, {2, add, 20}}, {1}, 110},
        {"an emptied one starts waiting again", {{0, add, 60}, {1, add, 30}, {0, remove, 60}, {0, add, 20}, {2, add, 60}},
         {1}, 110},
        {"a lone answer over the limit stays", {{0, add, 150}}, {}, 150},
        {"until another arrives", {{0, add, 150}, {1, add, 10}}, {0}, 160},
        {"one holding nothing is never shed", {{0, add, 10}, {0, remove, 10}, {1, add, 60}, {2, add, 50}}, {1}, 110},
        {"a shed one that leaves frees its bytes", {{0, add, 60}, {1, add, 50}, {0, leave}}, {0}, 50},
        {"a shed one is shed once", {{0, add, 60}, {1, add, 50}, {1, add, 10}}, {0}, 120},
    };
    for (const auto& c : cases) {
        auto backlog = std::make_shared<AnswerBacklog>(100);
        std::vector<std::unique_ptr<AnswerBacklog::Entry>> entries;
        std::multiset<int> shed;
        for (int i = 0; i < 4; ++i) entries.push_back(backlog->join([&shed, i] { shed.insert(i); }));
        for (const auto& step : c.steps) {
            auto& entry = entries[static_cast<std::size_t>(step.entry)];
            switch (step.op) {
            case add: entry->add(step.bytes); break;
            case remove: entry->remove(step.bytes); break;
            case progress: entry->progressed(); break;
            case leave: entry.reset(); break;
            }
        }
        EXPECT_EQ(std::set<int>(shed.begin(), shed.end()), c.shed) << c.name;
        EXPECT_EQ(shed.size(), c.shed.size()) << c.name;
        EXPECT_EQ(backlog->total(), c.total) << c.name;
        entries.clear();
        EXPECT_EQ(backlog->total(), 0u) << c.name;
    }
}

}  // namespace
}  // namespace qorva
