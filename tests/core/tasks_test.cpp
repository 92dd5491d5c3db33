/*
 * Pins the contract of the task registry and its cancellation tokens. Registering a pair of texts
 * yields a token, which the job keeps while the registry can cancel it by key; copies of a token
 * share one state. Cancel, finish and abort-all each take entries out, but finish leaves the token
 * uncancelled. The later tests cover what depends on timing: late finishes, racing registrations,
 * callbacks that re-enter the registry, and timed waits.
 */
#include "core/tasks.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qorva {
namespace {

using namespace std::chrono_literals;

TEST(TaskRegistry, RegisteringTwiceSharesOneTokenThatCancelReaches) {
    TaskRegistry registry;
    const CancellationToken first = registry.register_task("chapter", "7");
    const CancellationToken second = registry.register_task("chapter", "7");
    // Equal tokens mean shared state, so one cancel reaches both holders.
    EXPECT_EQ(first, second);
    EXPECT_TRUE(registry.is_running("chapter", "7"));

    registry.cancel("chapter", "7");
    EXPECT_TRUE(first.is_cancelled());
    EXPECT_TRUE(second.is_cancelled());
    // Cancelling also drops the entry at once, without waiting for the job to finish.
    EXPECT_FALSE(registry.is_running("chapter", "7"));
}

TEST(TaskRegistry, KeysCompareBothTextsExactly) {
    TaskRegistry registry;
    const CancellationToken token = registry.register_task("chapter", "7");
    EXPECT_FALSE(registry.is_running("Chapter", "7"));
    EXPECT_FALSE(registry.is_running("chapter", " 7"));
    EXPECT_FALSE(registry.is_running("extraction", "7"));
    // The same id under another kind is a separate task with its own token.
    EXPECT_NE(registry.register_task("extraction", "7"), token);
}

TEST(TaskRegistry, OperationsOnAbsentKeysDoNothing) {
    TaskRegistry registry;
    const CancellationToken kept = registry.register_task("direct-write", "1");
    registry.cancel("direct-write", "2");
    // The token belongs to key "1" but the call names "2": the key has to match as well, or the
    // running task would lose its entry.
    registry.finish("direct-write", "2", kept);
    EXPECT_TRUE(registry.is_running("direct-write", "1"));
    EXPECT_FALSE(kept.is_cancelled());
}

TEST(TaskRegistry, FinishRemovesWithoutCancelling) {
    TaskRegistry registry;
    const CancellationToken token = registry.register_task("extraction", "3");
    registry.finish("extraction", "3", token);
    EXPECT_FALSE(registry.is_running("extraction", "3"));
    EXPECT_FALSE(token.is_cancelled());
}

TEST(TaskRegistry, LateFinishOfCancelledJobKeepsItsSuccessor) {
    TaskRegistry registry;
    const CancellationToken old_job = registry.register_task("chapter", "9");
    registry.cancel("chapter", "9");
    const CancellationToken new_job = registry.register_task("chapter", "9");
    // The cancelled entry is gone, so the key gets a new token. The rest of the test needs the two
    // to differ, as finish tells the jobs apart by token.
    ASSERT_NE(old_job, new_job);

    // The cancelled job winds down after its successor started.
    registry.finish("chapter", "9", old_job);
    EXPECT_TRUE(registry.is_running("chapter", "9"));
    EXPECT_FALSE(new_job.is_cancelled());

    // A stop request reaches the successor, not the old token only.
    registry.cancel("chapter", "9");
    EXPECT_TRUE(new_job.is_cancelled());
}

TEST(TaskRegistry, AbortAllCancelsRegisteredTokensOnly) {
    TaskRegistry registry;
    // Finished before the abort, so the registry no longer holds this token and must not reach it.
    const CancellationToken finished = registry.register_task("chapter", "1");
    registry.finish("chapter", "1", finished);
    const CancellationToken a = registry.register_task("chapter", "2");
    const CancellationToken b = registry.register_task("extraction", "2");

    registry.abort_all();
    EXPECT_TRUE(a.is_cancelled());
    EXPECT_TRUE(b.is_cancelled());
    EXPECT_FALSE(finished.is_cancelled());
    EXPECT_FALSE(registry.is_running("chapter", "2"));
    EXPECT_FALSE(registry.is_running("extraction", "2"));

    // The registry stays usable after an abort, and a reused key starts with an uncancelled token.
    const CancellationToken again = registry.register_task("chapter", "2");
    EXPECT_FALSE(again.is_cancelled());
    EXPECT_TRUE(registry.is_running("chapter", "2"));
}

TEST(TaskRegistry, ConcurrentRegistrationsOfOneKeyGetOneToken) {
    TaskRegistry registry;
    constexpr int kThreads = 16;
    std::vector<CancellationToken> tokens(kThreads);
    // Holds the threads back until all are started, so that their registrations overlap as much as
    // possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            // Each thread writes its own slot of a vector that is already full size, so the slots
            // need no lock.
            tokens[i] = registry.register_task("chapter", "42");
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    for (const auto& token : tokens) EXPECT_EQ(token, tokens.front());

    registry.cancel("chapter", "42");
    for (const auto& token : tokens) EXPECT_TRUE(token.is_cancelled());
}

TEST(TaskRegistry, StopCallbackMayUseTheRegistry) {
    TaskRegistry registry;
    const CancellationToken token = registry.register_task("chapter", "5");
    // Starts as true, so a false at the end proves both that the callback ran and that the entry
    // was removed before the stop was signalled.
    bool seen_running = true;
    std::stop_callback on_stop(token.stop_token(), [&] { seen_running = registry.is_running("chapter", "5"); });
    registry.cancel("chapter", "5");  // would deadlock if the callback ran under the registry lock
    EXPECT_FALSE(seen_running);

    const CancellationToken other = registry.register_task("chapter", "6");
    // Runs inside abort_all, on the calling thread. The task it adds must survive, so the abort
    // may not clear the registry after signalling the tokens.
    std::stop_callback on_abort(other.stop_token(), [&] { registry.register_task("chapter", "after"); });
    registry.abort_all();
    EXPECT_TRUE(registry.is_running("chapter", "after"));
}

TEST(CancellationToken, WaitForTimesOutOrWakesOnCancel) {
    const CancellationToken idle;
    EXPECT_FALSE(idle.wait_for(20ms));

    const CancellationToken token;
    // The copy shares its state with the const original, so cancelling it from the other thread
    // wakes the wait below.
    CancellationToken copy = token;
    const auto started = std::chrono::steady_clock::now();
    std::thread canceller([copy]() mutable {
        std::this_thread::sleep_for(20ms);
        copy.cancel();
    });
    EXPECT_TRUE(token.wait_for(30s));
    canceller.join();
    // Far below the 30 s limit, which shows that the cancel ended the wait and not the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    // Already cancelled: returns at once.
    EXPECT_TRUE(token.wait_for(0ms));
}

}  // namespace
}  // namespace qorva
