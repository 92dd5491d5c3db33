// The writers of this process behind a holder that waits for another
// program's lock: one keeps its place in line, the others are told busy at
// once, and the one in line has one budget for its whole wait, the gate's
// and the lock's together.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "db/write_gate.hpp"
#include "support/database_browser.hpp"
#include "support/test_support.hpp"

namespace qorva::db {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WriteTurns, BehindAStalledHolderOneWaitsInLineAndEveryOtherIsToldBusyAtOnce) {
    WriteGate gate;
    ASSERT_EQ(gate.enter(1s), WriteGate::Entry::entered);
    gate.set_holder_stalled(true);
    // Three writers, each ready to wait half a minute for their turn.
    std::vector<std::future<WriteGate::Entry>> writers;
    std::atomic<int> told{0};
    for (int i = 0; i < 3; ++i) {
        writers.push_back(std::async(std::launch::async, [&] {
            const auto entry = gate.enter(30s);
            if (entry == WriteGate::Entry::timed_out) ++told;
            if (entry == WriteGate::Entry::entered) gate.leave();
            return entry;
        }));
    }
    // Two are told at once; "at once" is far below their own half minute.
    const auto deadline = Clock::now() + 10s;
    while (told.load() < 2 && Clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(told.load(), 2) << "the writers behind the one in line waited for their time instead of being told busy";
    // The holder's write ends: the one in line gets its turn.
    gate.leave();
    int entered = 0;
    for (auto& writer : writers) {
        ASSERT_EQ(writer.wait_for(30s), std::future_status::ready);
        if (writer.get() == WriteGate::Entry::entered) ++entered;
    }
    EXPECT_EQ(entered, 1);
}

// A writer's wait for its turn counts from the last write that got through:
// behind a line that keeps moving it waits as long as the line takes, on a
// loaded machine too, while one counted from its call would give up.
TEST(WriteTurns, ALineThatKeepsMovingIsWaitedOutPastTheWait) {
    WriteGate gate;
    constexpr int kWriters = 10;
    constexpr auto kHold = 300ms;  // each write; the last in line waits about 2.7 s in all
    std::vector<std::future<WriteGate::Entry>> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.push_back(std::async(std::launch::async, [&] {
            const auto entry = gate.enter(2s);
            if (entry == WriteGate::Entry::entered) {
                std::this_thread::sleep_for(kHold);
                gate.leave();
            }
            return entry;
        }));
    }
    int entered = 0;
    for (auto& writer : writers) {
        ASSERT_EQ(writer.wait_for(60s), std::future_status::ready);
        if (writer.get() == WriteGate::Entry::entered) ++entered;
    }
    EXPECT_EQ(entered, kWriters) << "a writer gave up behind a line that kept moving";
}

TEST(WriteTurns, TheWriterInLineHasOneBudgetForItsTurnAndTheLockTogether) {
    qorva::testing::TempDir dir;
    const auto path = dir / "qorva.sqlite";
    // A budget long enough that half of one more is room for a loaded machine.
    PoolOptions options;
    options.busy_timeout_ms = 5000;
    options.write_wait = 5000ms;
    options.acquire_timeout = 15000ms;
    const auto pool = connect_database(path, options);
    pool->acquire()->execute_script("CREATE TABLE t (n INTEGER NOT NULL)");
    // Another program holds the write lock for as long as the test runs.
    qorva::testing::DatabaseBrowser other(path);
    other.run("BEGIN IMMEDIATE; INSERT INTO t VALUES (0);");

    const auto write = [&](std::int64_t n) {
        const auto started = Clock::now();
        bool busy = false;
        try {
            pool->acquire()->execute("INSERT INTO t VALUES (?)", {n});
        } catch (const DbError& failure) {
            busy = failure.is_busy();
        }
        return std::make_pair(busy, Clock::now() - started);
    };
    // The first holds the turn and waits for the lock; the second waits for
    // the turn behind it, then for the lock, within the one budget.
    auto first = std::async(std::launch::async, [&] { return write(1); });
    const auto holder_deadline = Clock::now() + 10s;
    while (!database_held_elsewhere() && Clock::now() < holder_deadline) std::this_thread::yield();
    ASSERT_TRUE(database_held_elsewhere()) << "the first write never met the other program's lock";
    const auto [second_busy, second_took] = write(2);
    const auto [first_busy, first_took] = first.get();
    EXPECT_TRUE(first_busy);
    EXPECT_TRUE(second_busy);
    // One budget is 5 s; two would be 10 s. The margin is for a loaded machine.
    EXPECT_LT(second_took, 7500ms) << "the second write waited "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(second_took).count()
                                   << " ms: the gate's wait and a whole lock wait after it";
    EXPECT_GE(second_took, 3750ms) << "the second write gave up before its budget";
    other.run("ROLLBACK;");
    // The next write that gets through says the database is free again.
    pool->acquire()->execute("INSERT INTO t VALUES (3)");
    EXPECT_FALSE(database_held_elsewhere());
}

}  // namespace
}  // namespace qorva::db
