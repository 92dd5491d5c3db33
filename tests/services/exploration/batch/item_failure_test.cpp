// A failed batch item: the billing stop that pauses the batch for the user
// and leaves the live session waiting, the abort that fails the batch and
// skips what is left, and a cancelled batch that stays cancelled.
#include "services/exploration/batch/item_failure.hpp"

#include <gtest/gtest.h>

#include "services/exploration/batch/registry.hpp"
#include "tests/services/exploration/batch/batch_test_support.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"

namespace qorva::exploration {
namespace {

using testing_batch::drain_batch_events;
using testing_batch::make_batch;

// Gives each test a registry holding one running batch "b" whose six items carry six different
// statuses, so that one failure shows what happens to each kind. The tests fail item "b-1" through
// fail(), then compare three places that must agree: the batch in the registry, the live session
// view held by the service, and the events sent out.
class BatchItemFailure_ : public ::testing::Test, public testing::ExplorationFixture {
protected:
    // The tests that loop over a table call this again for each case, so it must overwrite
    // everything a failure can change: the batch, the active batch id and the live view. The
    // result of published() is dropped, so that events caused by the setup are not taken for the
    // test's own.
    void SetUp() override {
        auto batch = make_batch("b", {"running", "pending", "blocked", "succeeded", "skipped", "cancelled"});
        batch.status = "running";
        batch.current_item_id = "b-1";
        batch.items[0].session_id = 7;
        // A running item would not normally carry an end time. It is set here so that the billing
        // case can show that the stop clears it; without it, the check for an empty finished_at
        // would pass even if nothing had been cleared.
        batch.items[0].finished_at = "2026-01-01T00:00:00.000Z";
        registry.batches.with([&](auto& batches) { batches["b"] = batch; });
        registry.active_batch_id.with([](auto& active) { active = "b"; });
        install_live(7, "ready", "failed");
        published();
    }

    // A live view without a session task, as a recovered session has.
    void install_live(std::int64_t session_id, const std::string& status, std::optional<std::string> stage_status) {
        ExplorationStateView view;
        view.session_id = session_id;
        view.status = status;
        view.stage = "agent-loop";
        view.stage_status = std::move(stage_status);
        // "before" is a marker. A case that still finds it afterwards proves that the stop did not
        // touch the stage detail.
        view.stage_detail = read_status_text("before");
        service().install_recovered_view(view);
    }

    // The lookup result is dereferenced unchecked, so "b" must still be in the registry when this
    // is called.
    ExplorationBatchView batch() { return *lookup_exploration_batch(registry, "b"); }
    std::optional<std::string> active() {
        return registry.active_batch_id.with([](const auto& active) { return active; });
    }
    // Reading drains the events, so a second call returns just what was sent since the first. The
    // table test relies on this to count the events of one case at a time.
    std::vector<Json> batch_events() { return drain_batch_events(events); }

    // The session is an argument of its own and is not taken from the item. That lets a case pass
    // no session while items[0].session_id is still 7.
    BatchItemFailure fail(std::optional<std::int64_t> session, std::optional<std::string> type, std::string message) {
        return fail_batch_item(registry, state, "b", "b-1", session, std::move(type), std::move(message));
    }

    ExplorationBatchRegistry registry;
};

// A billing stop needs two things: a session, and either the billing code or a billing phrase in
// the message. "Provider: INSUFFICIENT BALANCE" with no code pauses the batch, while the billing
// code without a session aborts it.
TEST_F(BatchItemFailure_, BillingFailuresOfAnItemWithASessionPauseTheBatch) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> session;
        std::optional<std::string> type;
        std::string message;
        bool billing_stop;
    };
    // The third and fifth cases share the type "exploration.codexFailed", so their different
    // outcomes can come from the message alone. The first case is the reverse: its message holds
    // no billing phrase, and the code decides.
    const std::vector<Case> cases{
        {"code without a phrase", 7, "model.billingRequired", "模型调用失败", true},
        {"phrase in capitals, no code", 7, std::nullopt, "Provider: INSUFFICIENT BALANCE", true},
        {"Chinese phrase", 7, "exploration.codexFailed", "模型账户欠费，请充值", true},
        {"billing without a session", std::nullopt, "model.billingRequired", "模型已欠费", false},
        {"any other failure", 7, "exploration.codexFailed", "智能体执行失败", false},
    };
    for (const auto& c : cases) {
        SetUp();
        const auto result = fail(c.session, c.type, c.message);
        const auto after = batch();
        const auto& item = after.items[0];
        if (c.billing_stop) {
            EXPECT_EQ(result, BatchItemFailure::PausedForIntervention) << c.name;
            EXPECT_EQ(item.status, "blocked") << c.name;
            // The type is stored as it was passed. In the case with no code it stays empty:
            // recognising the phrase does not fill in "model.billingRequired".
            EXPECT_EQ(item.failure_type, c.type) << c.name;
            EXPECT_FALSE(item.finished_at) << c.name;
            EXPECT_EQ(after.status, "paused") << c.name;
            EXPECT_EQ(after.pause_reason, "intervention") << c.name;
            EXPECT_EQ(after.current_item_id, "b-1") << c.name;
            EXPECT_EQ(after.items[1].status, "pending") << c.name;
            EXPECT_EQ(active(), "b") << c.name;
            // A pause is sent as a single event, whereas the abort in the other branch sends two.
            EXPECT_EQ(batch_events().size(), 1u) << c.name;
        } else {
            EXPECT_EQ(result, BatchItemFailure::Aborted) << c.name;
            EXPECT_EQ(item.status, "failed") << c.name;
            EXPECT_TRUE(item.finished_at) << c.name;
            EXPECT_EQ(after.status, "failed") << c.name;
            EXPECT_EQ(after.error, c.message) << c.name;
            // An aborted batch gives up the active slot, while a paused one keeps it along with
            // its current item.
            EXPECT_FALSE(active()) << c.name;
            // The item's result first (batch still running), then the abort.
            const auto sent = batch_events();
            ASSERT_EQ(sent.size(), 2u) << c.name;
            EXPECT_EQ(sent[0]["status"], "running") << c.name;
            EXPECT_EQ(sent[1]["status"], "failed") << c.name;
        }
        EXPECT_EQ(item.message, c.message) << c.name;
    }
}

// Starting from running, pending, blocked, succeeded, skipped and cancelled, the abort turns the
// first item to failed and the next two to skipped. The last three already have a final status and
// keep it.
TEST_F(BatchItemFailure_, AnAbortSkipsOnlyPendingAndBlockedItems) {
    fail(7, std::string("exploration.codexFailed"), "失败了");
    const auto after = batch();
    const std::vector<std::string> statuses{"failed", "skipped", "skipped", "succeeded", "skipped", "cancelled"};
    for (std::size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(after.items[i].status, statuses[i]) << i;
    // Indexes 1 and 2 are the pending and the blocked item. Both get the same code, an end time,
    // and a message made of a fixed prefix and the failing item's own message, here "失败了".
    for (const std::size_t i : {1u, 2u}) {
        EXPECT_EQ(after.items[i].failure_type, "batch.aborted");
        EXPECT_EQ(after.items[i].message, "前序功能失败，已跳过：失败了");
        EXPECT_TRUE(after.items[i].finished_at);
    }
    EXPECT_FALSE(after.items[4].failure_type);  // skipped before: left as it was
    // The counters cover all six items: one failed, one succeeded, three skipped and one
    // cancelled. The cancelled item is counted under skipped, which is why that counter is 4
    // although three items have the status "skipped".
    EXPECT_EQ(after.completed, 6u);
    EXPECT_EQ(after.failed, 1u);
    EXPECT_EQ(after.skipped, 4u);
    // The failed item's session is cancelled.
    EXPECT_EQ(service().exploration_state_snapshot().status, "cancelled");
}

// The stop changes a session status of "failed" to "cancelled" and leaves "exploring" and "ready"
// alone. A stage that is failed, running or waiting for the user becomes cancelled and gets a new
// detail text; a completed or absent stage keeps both its status and its detail.
TEST_F(BatchItemFailure_, ABillingStopLeavesTheItemsSessionWaitingForTheUser) {
    struct Case {
        std::string status;
        std::optional<std::string> stage_status;
        std::string status_after;
        std::optional<std::string> stage_after;
        std::string detail_after;
    };
    const std::vector<Case> cases{
        {"failed", "failed", "cancelled", "cancelled", "已停止，处理问题后可重试当前功能"},
        {"exploring", "running", "exploring", "cancelled", "已停止，处理问题后可重试当前功能"},
        {"ready", "waiting-user", "ready", "cancelled", "已停止，处理问题后可重试当前功能"},
        {"ready", "completed", "ready", "completed", "before"},
        {"ready", std::nullopt, "ready", std::nullopt, "before"},
    };
    for (const auto& c : cases) {
        SetUp();
        install_live(7, c.status, c.stage_status);
        fail(7, std::string("model.billingRequired"), "模型已欠费");
        ExplorationStateView live;
        service().read_state([&](const ExplorationServiceState& s) { live = s.view; });
        EXPECT_EQ(live.status, c.status_after) << c.status;
        EXPECT_EQ(live.stage_status, c.stage_after) << c.status;
        EXPECT_EQ(live.stage_detail, c.detail_after) << c.status;
        // The waiting flag, its reason and the last step are expected in every case, even where
        // status and stage stay as they were. The reason is the failure message itself.
        EXPECT_TRUE(live.waiting_user);
        EXPECT_EQ(live.waiting_reason, "模型已欠费");
        EXPECT_EQ(live.last_step, "自动探索已停止，处理问题后点击重试当前功能");
    }

    // Another session's view keeps its fields, but is stamped and published.
    SetUp();
    install_live(8, "exploring", "running");
    // Drops the events of the setup and of installing session 8, so that the toolbar event looked
    // for below has to come from the failure.
    published();
    fail(7, std::string("model.billingRequired"), "模型已欠费");
    const auto live = service().exploration_state_snapshot();
    EXPECT_EQ(live.stage_status, "running");
    EXPECT_FALSE(live.waiting_user);
    EXPECT_TRUE(live.updated_at);
    bool toolbar = false;
    for (const auto& event : published()) toolbar = toolbar || event["type"] == "exploration.toolbar-state";
    EXPECT_TRUE(toolbar);
    EXPECT_EQ(batch().status, "paused");
}

// Publishing an older copy of the view must not undo the stop. The waiting fields and the
// cancelled stage survive, while step count, last step and status are taken from the copy, so the
// run can still report progress.
TEST_F(BatchItemFailure_, ABillingStopSurvivesThePublicationOfARunThatReadTheViewBefore) {
    install_live(7, "exploring", "running");
    // The session's run holds a copy read before the stop, reports its own
    // progress afterwards and ends its run as ready.
    auto working = service().session_view();
    // The order matters: working was read before this call, so it still says that the stage is
    // running and knows nothing of the wait. Reading it afterwards would leave nothing to protect.
    fail(7, std::string("model.billingRequired"), "模型已欠费");
    working.step_count = 5;
    working.last_step = fixed_exploration_text("checkingPage");
    service().publish_session_view(working);
    working.status = "ready";
    service().publish_session_view(working);

    ExplorationStateView live;
    service().read_state([&](const ExplorationServiceState& s) { live = s.view; });
    EXPECT_TRUE(live.waiting_user);
    EXPECT_EQ(live.waiting_reason, "模型已欠费");
    EXPECT_EQ(live.stage_status, "cancelled");
    EXPECT_EQ(live.stage_detail, "已停止，处理问题后可重试当前功能");
    EXPECT_EQ(live.step_count, 5);
    // The stop had written its own last step, and the run's later text replaces it. Unlike the
    // waiting reason, this field belongs to whoever publishes last.
    EXPECT_EQ(live.last_step, "正在检查页面");
    EXPECT_EQ(live.status, "ready");
    EXPECT_EQ(batch().status, "paused");
}

// The batch is cancelled and its active slot cleared before the item fails, as when a failure
// arrives late. Neither the pausing nor the aborting kind of failure may then change the batch
// status, set a pause reason or error, or skip the pending item.
TEST_F(BatchItemFailure_, ACancelledBatchStaysCancelled) {
    for (const char* type : {"model.billingRequired", "exploration.codexFailed"}) {
        SetUp();
        registry.batches.with([](auto& batches) { batches["b"].status = "cancelled"; });
        registry.active_batch_id.with([](auto& active) { active.reset(); });
        fail(7, std::string(type), "失败");
        const auto after = batch();
        EXPECT_EQ(after.status, "cancelled") << type;
        EXPECT_FALSE(after.pause_reason) << type;
        EXPECT_FALSE(after.error) << type;
        EXPECT_EQ(after.items[1].status, "pending") << type;
        // The number of events is left open, and none at all would pass too. What counts is that
        // no event announces the batch as paused or failed.
        for (const auto& sent : batch_events()) EXPECT_EQ(sent["status"], "cancelled") << type;
    }
}

// Settling acts only if the live view belongs to the given session. With session 8 live, settling
// 7 changes nothing, and settling 8 then cancels it, which shows that the first call was held back
// by the id.
TEST_F(BatchItemFailure_, SettlingLeavesAnotherSessionAlone) {
    install_live(8, "exploring", "running");
    settle_batch_item_session(state, 7);
    EXPECT_EQ(service().exploration_state_snapshot().status, "exploring");
    settle_batch_item_session(state, 8);
    EXPECT_EQ(service().exploration_state_snapshot().status, "cancelled");
}

}  // namespace
}  // namespace qorva::exploration
