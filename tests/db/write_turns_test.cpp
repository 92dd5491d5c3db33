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

// A holder that wrote nothing moved no line: the writer behind two such
// holders counts its wait from its own call, not from their leaving, so a
// line of holders that give up never keeps a writer waiting past its wait.
// The order of the three is checked from their own clocks, and the round
// is made again when a loaded machine started them out of order.
TEST(WriteTurns, AHolderThatWroteNothingDoesNotRestartTheWait) {
    for (int round = 0; round < 5; ++round) {
        WriteGate gate;
        ASSERT_EQ(gate.enter(1s), WriteGate::Entry::entered);
        struct Writer {
            Clock::time_point called{};
            Clock::time_point entered{};
            Clock::time_point counted_from{};
            WriteGate::Entry entry = WriteGate::Entry::timed_out;
        };
        const auto writer = [&gate](bool wrote) {
            return std::async(std::launch::async, [&gate, wrote] {
                Writer w;
                w.called = Clock::now();
                w.entry = gate.enter(30s, &w.counted_from);
                w.entered = Clock::now();
                if (w.entry == WriteGate::Entry::entered) {
                    std::this_thread::sleep_for(200ms);
                    gate.leave(wrote);
                }
                return w;
            });
        };
        auto ahead = writer(false);  // takes its turn, then gives up
        std::this_thread::sleep_for(150ms);
        auto behind = writer(true);
        std::this_thread::sleep_for(150ms);
        const auto first_leave = Clock::now();
        gate.leave(false);
        ASSERT_EQ(ahead.wait_for(60s), std::future_status::ready);
        ASSERT_EQ(behind.wait_for(60s), std::future_status::ready);
        const Writer a = ahead.get();
        const Writer b = behind.get();
        ASSERT_EQ(a.entry, WriteGate::Entry::entered);
        ASSERT_EQ(b.entry, WriteGate::Entry::entered);
        // Out of order on a loaded machine: the round shows nothing.
        if (!(a.entered < b.entered && b.called < first_leave)) continue;
        EXPECT_LT(b.counted_from, first_leave) << "a leave that wrote nothing started the writer's wait anew";
        return;
    }
    GTEST_SKIP() << "the writers never lined up in five rounds";
}

}  // namespace
}  // namespace qorva::db
