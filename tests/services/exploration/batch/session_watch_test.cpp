// How the watch of a batch item's session reads the live view and the
// user's requests: one table of live states, and the cancel that wins
// before the live state is even read.
#include "services/exploration/batch/session_watch.hpp"

#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "services/exploration/batch/registry.hpp"

namespace qorva::exploration {
namespace {

using Opt = std::optional<std::string>;

// Flattens an outcome to one line, so a table row can hold its expectation as a literal. An empty
// optional means the watch has no verdict yet and reads "waiting".
std::string describe(const std::optional<BatchItemSessionOutcome>& outcome) {
    if (!outcome) return "waiting";
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            // The lambda has no return after the last branch, so a new alternative in the outcome
            // variant needs a branch of its own here.
            if constexpr (std::is_same_v<T, BatchSessionCompleted>) return "completed";
            if constexpr (std::is_same_v<T, BatchSessionPaused>) return "paused";
            if constexpr (std::is_same_v<T, BatchSessionCancelled>) return "cancelled";
            // A missing code is written as "-", which keeps "no code" apart from an empty one:
            // message "boom" without a code gives "failed boom -".
            if constexpr (std::is_same_v<T, BatchSessionFailed>) return "failed " + value.message + " " + value.code.value_or("-");
        },
        *outcome);
}

struct Case {
    const char* name;
    // Compared with session 7, which every row asks about. Both another number and no number at
    // all count as a replaced session.
    std::optional<std::int64_t> live_session;
    std::string status;
    Opt stage_status;
    Opt last_error;
    Opt last_error_code;
    // The two request flags are independent, so a row can leave both pending and show which one
    // wins.
    bool cancel_requested;
    bool pause_requested;
    // Tells whether an automatic run still drives the session. It decides the failed-stage rows:
    // with a run the watch keeps waiting, without one it ends.
    bool run_attached;
    std::string expected;
};

TEST(BatchItemSessionWatch, ReadsTheLiveViewAndTheRequests) {
    // The rows pin an order of precedence. A replaced session is reported even with a cancel
    // pending, and a failed session keeps its own error over a cancel. With an interrupted session
    // a cancel beats a pause, and a cancelled session with a pause pending reads as paused. A
    // session that is ready without a stage keeps waiting even though a cancel is pending, because
    // this function judges the live state and leaves the early cancel check to the watch.
    const std::vector<Case> cases{
        {"another session", 8, "exploring", "running", {}, {}, false, false, true,
         "failed 探索会话已被替换 exploration.sessionReplaced"},
        {"no session at all, cancel pending", std::nullopt, "idle", {}, {}, {}, true, false, false,
         "failed 探索会话已被替换 exploration.sessionReplaced"},
        {"waiting for the user while exploring", 7, "exploring", "waiting-user", {}, {}, false, false, true, "paused"},
        {"stage paused", 7, "ready", "paused", {}, {}, false, false, false, "paused"},
        {"completed", 7, "completed", "succeeded", {}, {}, false, false, false, "completed"},
        {"failed wins over a pending cancel", 7, "failed", "failed", "boom", "x.code", true, false, false,
         "failed boom x.code"},
        {"failed without a text", 7, "failed", {}, {}, {}, false, false, false, "failed 探索失败 -"},
        {"interrupted with cancel and pause pending", 7, "interrupted", {}, {}, {}, true, true, false, "cancelled"},
        {"cancelled with a pause pending", 7, "cancelled", {}, {}, {}, false, true, false, "paused"},
        {"cancelled on its own keeps its code", 7, "cancelled", {}, {}, "exploration.codexFailed", false, false, false,
         "failed 探索已停止 exploration.codexFailed"},
        {"ready after a stopped run", 7, "ready", "cancelled", {}, {}, false, false, false, "failed 自动探索已停止 -"},
        {"ready after a failed run", 7, "ready", "failed", "欠费", "model.billingRequired", false, false, false,
         "failed 欠费 model.billingRequired"},
        {"ready with a completed stage", 7, "ready", "completed", {}, {}, false, false, false, "waiting"},
        {"ready without a stage", 7, "ready", {}, {}, {}, true, false, false, "waiting"},
        {"exploring while the run works", 7, "exploring", "running", {}, {}, false, false, true, "waiting"},
        // A failed or partial stage that no automatic run drives any more
        // never moves on: the watch ends instead of polling for ever.
        {"exploring, failed stage, run attached", 7, "exploring", "failed", {}, {}, false, false, true, "waiting"},
        {"exploring, failed stage, no run", 7, "exploring", "failed", "boom", {}, false, false, false,
         "failed boom -"},
        {"exploring, partial stage, no run, pause pending", 7, "exploring", "partial", {}, {}, false, true, false,
         "paused"},
        {"exploring, partial stage, no run, nothing pending", 7, "exploring", "partial", {}, {}, false, false, false,
         "failed 自动探索已停止 -"},
    };
    for (const auto& c : cases) {
        // A new registry for each row, so a request left pending by one row can't change the
        // verdict of the next.
        ExplorationBatchRegistry registry;
        // The id put into the request sets has to equal the item id given to the judge below, or
        // the request would not be found.
        if (c.cancel_requested) registry.cancel_requests.with([](auto& ids) { ids.insert("b"); });
        if (c.pause_requested) registry.pause_requests.with([](auto& ids) { ids.insert("b"); });
        ExplorationStateView live;
        live.session_id = c.live_session;
        live.status = c.status;
        live.stage_status = c.stage_status;
        // Left unset when the row has no error text, which is what brings out the fallback texts:
        // "探索失败" for a failed session, "自动探索已停止" for a stopped stage.
        if (c.last_error) live.last_error = read_status_text(*c.last_error);
        live.last_error_code = c.last_error_code;
        EXPECT_EQ(describe(judge_live_item_session(registry, "b", 7, live, c.run_attached)), c.expected) << c.name;
    }
}

// Complements the table, where a cancel doesn't win over a replaced or failed session: the watch
// looks at the cancel first and so never gets that far.
TEST(BatchItemSessionWatch, APendingCancelAnswersBeforeTheLiveStateIsRead) {
    ExplorationBatchRegistry registry;
    registry.cancel_requests.with([](auto& ids) { ids.insert("b"); });
    const AppState no_exploration_service;  // reading the live state would throw
    // The answer "cancelled" is itself the proof of the order, since a read of the live state
    // would end the test with an exception instead.
    EXPECT_EQ(describe(watch_batch_item_session(no_exploration_service, registry, "b", 7)), "cancelled");
}

}  // namespace
}  // namespace qorva::exploration
