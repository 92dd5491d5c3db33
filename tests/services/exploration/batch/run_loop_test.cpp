// The batch run loop on the real orchestrator: item sessions start against
// the scripted fake runner and their automatic runs are played by a small
// stand-in agent loop, so that each way an item can end, and each request
// of the user, can be reached on purpose.
#include "services/exploration/batch/run_loop.hpp"

#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/exploration/batch/registry.hpp"
#include "services/exploration/batch/worker.hpp"
#include "services/exploration/runner/controlled_session.hpp"
#include "services/exploration/runner/orchestrator.hpp"
#include "services/llm/billing.hpp"
#include "tests/services/exploration/batch/batch_test_support.hpp"
#include "tests/services/exploration/runner_fixture.hpp"
#include "tests/support/outline_nodes.hpp"
#include "tests/support/test_support.hpp"

namespace qorva::exploration {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qorva::testing::outline_node;
using qorva::testing::wait_until;

TEST(BatchListPreview, CompactsCountsAndCuts) {
    std::vector<std::string> eleven;
    for (int i = 1; i <= 11; ++i) eleven.push_back("规则" + std::to_string(i));
    struct Case {
        std::vector<std::string> list;
        std::size_t limit;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{}, 10, "（无）"},
        {{"  ", "\n"}, 10, "（无）"},
        {{" a \t b ", "c"}, 10, "a b、c"},
        {eleven, 10, "规则1、规则2、规则3、规则4、规则5、规则6、规则7、规则8、规则9、规则10 等 11 项"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_batch_list_preview(c.list, c.limit), c.expected);
}

TEST(BatchItemStartLines, ShowTheNotesLengthNeverTheNotes) {
    BatchRunSettings settings;
    settings.start.exploration_notes = "  密码是一二三四五六七八九  \n";  // 12 characters, 36 bytes
    settings.rules = {"不要使用真实支付"};
    settings.ignored_node_ids = {21, 12};
    EXPECT_EQ(batch_item_start_lines(2, 3, "登录", settings, std::vector<std::string>{"注册", "找回密码"}),
              (std::vector<std::string>{"开始探索 功能 2/3：登录", "起始配置补充信息：已注入 12 字（敏感内容不写入日志）",
                                        "补充持续规则：不要使用真实支付", "补充忽略列表：注册、找回密码"}));
    // Without the outline the ids stand for the titles; blank notes, no rules.
    settings.start.exploration_notes = " \n ";
    settings.rules.clear();
    EXPECT_EQ(batch_item_start_lines(1, 1, "登录", settings, std::nullopt),
              (std::vector<std::string>{"开始探索 功能 1/1：登录", "补充持续规则：（无）", "补充忽略列表：12、21"}));
    settings.ignored_node_ids.clear();
    EXPECT_EQ(batch_item_start_lines(1, 1, "登录", settings, std::nullopt).size(), 2u);
}

// How the stand-in agent loop plays one automatic run.
enum class Play { Complete, Billing, Fail, BlockUntilStopped, FailedStageLeftExploring };

class BatchRunLoop : public ::testing::Test, public testing::FakeRunnerFixture {
protected:
    void SetUp() override {
        product = add_product("demo", "https://app.test/home");
        const auto docs = docs_store::load_project_docs_store(state, product);
        docs_store::OutlineDocument document;
        document.id = 100;
        document.product_id = product;
        document.created_at = document.updated_at = "2026-01-01T00:00:00.000Z";
        document.nodes = {outline_node(1, std::nullopt, 1, "首页", "home"), outline_node(10, std::nullopt, 1, "账户", "module"),
                          outline_node(11, 10, 2, "登录", "feature"), outline_node(12, 11, 3, "邮箱登录", "scenario"),
                          outline_node(21, 10, 2, "注册", "feature"), outline_node(22, 21, 3, "手机注册", "scenario"),
                          outline_node(31, 10, 2, "设置", "feature"), outline_node(32, 31, 3, "修改头像", "scenario")};
        docs_store::initialize_docs_directory(docs.root, document);
        registry = new_exploration_batch_registry();
        put_feature_state(state, make_exploration_service(
            state.hub, [this](const AppState&, const ExplorationStartPlan&, const std::optional<std::string>&,
                              ExplorationStateView& working, const std::shared_ptr<SharedRunner>&,
                              const CancellationToken& token) { return play(working, token); }));
    }

    void TearDown() override {
        shutdown_exploration_batch_workers(*registry);
        shutdown_exploration_sessions(state);
    }

    StageStatus play(ExplorationStateView& working, const CancellationToken& token) {
        Play next = Play::Complete;
        {
            std::lock_guard lock(mutex);
            if (!script.empty()) {
                next = script.front();
                script.pop_front();
            }
            ++runs;
        }
        // The run's own publication, as the real agent loop makes it.
        auto publish = [&] { service().publish_session_view(working); };
        working.status = "exploring";
        working.stage = "agent-loop";
        working.stage_status = "running";
        publish();
        switch (next) {
        case Play::Complete:
            working.status = "completed";
            working.stage = "completed";
            working.stage_status = "succeeded";
            publish();
            return StageStatus::Succeeded;
        case Play::Billing:
            throw ModelBillingRequiredError(std::nullopt);
        case Play::Fail:
            throw bad_gateway("exploration.codexFailed");
        case Play::BlockUntilStopped:
            while (!token.wait_for(20ms)) {
            }
            working.stage_status = "cancelled";
            return StageStatus::Cancelled;
        case Play::FailedStageLeftExploring:
            working.stage_status = "failed";
            working.last_error = read_status_text("阶段失败");
            publish();
            return StageStatus::Succeeded;  // the automatic run leaves the view as it is
        }
        return StageStatus::Succeeded;
    }

    void plays(std::initializer_list<Play> steps) {
        std::lock_guard lock(mutex);
        script.assign(steps);
    }

    // Registers a queued batch over the features, as the batch start does.
    void register_batch(const std::vector<std::int64_t>& nodes, BatchRunSettings settings = {}) {
        ExplorationBatchView batch = testing_batch::make_batch("b", std::vector<std::string>(nodes.size(), "pending"));
        batch.product_id = product;
        batch.document_id = 100;
        for (std::size_t i = 0; i < nodes.size(); ++i) batch.items[i].node_id = nodes[i];
        batch.items[0].title = "登录";
        recount_exploration_batch(batch);
        settings.start.product_id = product;
        settings.start.document_id = 100;
        settings.start.generation_mode = "auto";
        registry->batches.with([&](auto& batches) { batches["b"] = batch; });
        registry->runs.with([&](auto& runs) { runs["b"] = settings; });
        registry->active_batch_id.with([](auto& active) { active = "b"; });
    }

    void start_worker() { spawn_exploration_batch_worker(state, registry, "b"); }

    ExplorationBatchView batch() { return *lookup_exploration_batch(*registry, "b"); }
    bool worker_running() {
        return registry->running_workers.with([](const auto& ids) { return ids.contains("b"); });
    }
    std::optional<std::string> active() {
        return registry->active_batch_id.with([](const auto& id) { return id; });
    }

    bool wait_for_batch(const std::string& status) {
        return wait_until([&] { return batch().status == status; });
    }
    bool wait_for_worker_end() {
        return wait_until([&] { return !worker_running(); });
    }

    // What the resume command does to a paused batch before it spawns a
    // worker. Alone, only a worker that stayed through the pause takes the
    // batch up again.
    void run_again() {
        registry->batches.with([](auto& batches) {
            batches["b"].status = "running";
            batches["b"].pause_reason.reset();
        });
        registry->pause_requests.with([](auto& ids) { ids.erase("b"); });
    }
    void resume() {
        run_again();
        start_worker();
    }

    // Whether the job of a worker spawned for the batch has not ended yet.
    bool worker_job_running() { return state.tasks->is_running("explorationBatch", "b"); }

    std::int64_t product = 0;
    std::shared_ptr<ExplorationBatchRegistry> registry;
    std::mutex mutex;
    std::deque<Play> script;
    std::atomic<int> runs{0};
};

TEST_F(BatchRunLoop, TwoFeaturesAreExploredOneAfterAnother) {
    register_batch({11, 21});
    start_worker();
    ASSERT_TRUE(wait_for_batch("succeeded")) << to_json(batch()).dump();
    ASSERT_TRUE(wait_for_worker_end());
    const auto done = batch();
    for (const auto& item : done.items) {
        EXPECT_EQ(item.status, "succeeded") << item.id;
        EXPECT_TRUE(item.session_id) << item.id;
        EXPECT_TRUE(item.started_at && item.finished_at) << item.id;
    }
    EXPECT_NE(done.items[0].session_id, done.items[1].session_id);
    EXPECT_EQ(done.succeeded, 2u);
    EXPECT_FALSE(done.current_item_id);
    EXPECT_FALSE(active());
    EXPECT_EQ(runs, 2);

    // Every change reached the interface; the item sessions logged their
    // start (a known text, sent as its English fallback with its code).
    std::vector<std::string> statuses;
    std::vector<std::string> starts;
    for (const auto& event : published()) {
        if (event["type"] == "exploration.batch.updated") statuses.push_back(event["batch"]["status"]);
        if (event["type"] == "exploration.event" && event["event"]["title"].get<std::string>().starts_with("Starting feature")) {
            starts.push_back(event["event"]["title"]);
        }
    }
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "running");
    EXPECT_EQ(statuses.back(), "succeeded");
    EXPECT_EQ(starts, (std::vector<std::string>{"Starting feature exploration 1/2: 登录",
                                                "Starting feature exploration 2/2: F2"}));
}

TEST_F(BatchRunLoop, ABillingStopKeepsTheWorkerSoTheResumeContinuesTheItem) {
    plays({Play::Billing, Play::Complete, Play::Complete});
    register_batch({11, 21});
    start_worker();
    ASSERT_TRUE(wait_for_batch("paused")) << to_json(batch()).dump();
    auto paused = batch();
    EXPECT_EQ(paused.pause_reason, "intervention");
    EXPECT_EQ(paused.current_item_id, "b-1");
    EXPECT_EQ(paused.items[0].status, "blocked");
    EXPECT_EQ(paused.items[0].failure_type, "model.billingRequired");
    EXPECT_EQ(paused.items[1].status, "pending");
    const auto live = service().exploration_state_snapshot();
    EXPECT_TRUE(live.waiting_user);
    EXPECT_EQ(live.stage_status, "cancelled");
    // The worker waits for the user as after a pause of the user: with the
    // batch running again and no new worker, it runs the item again.
    EXPECT_TRUE(worker_running());
    EXPECT_EQ(active(), "b");
    run_again();
    ASSERT_TRUE(wait_until([&] { return runs >= 2; })) << "no worker stayed to take the batch up again";

    // Right after the resume: its own worker ends at once, the old one goes on.
    start_worker();
    ASSERT_TRUE(wait_for_batch("succeeded")) << to_json(batch()).dump();
    const auto done = batch();
    EXPECT_EQ(done.items[0].status, "succeeded");
    EXPECT_EQ(done.items[0].session_id, paused.items[0].session_id);  // the same session, its stage run again
    EXPECT_EQ(done.items[1].status, "succeeded");
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(wait_for_worker_end());
}

TEST_F(BatchRunLoop, AnyOtherFailureAbortsTheBatch) {
    plays({Play::Fail});
    register_batch({11, 21, 31});
    start_worker();
    ASSERT_TRUE(wait_for_batch("failed")) << to_json(batch()).dump();
    ASSERT_TRUE(wait_for_worker_end());
    const auto done = batch();
    EXPECT_EQ(done.items[0].status, "failed");
    EXPECT_EQ(done.items[0].failure_type, "exploration.codexFailed");
    for (const std::size_t i : {1u, 2u}) {
        EXPECT_EQ(done.items[i].status, "skipped");
        EXPECT_EQ(done.items[i].failure_type, "batch.aborted");
        EXPECT_EQ(done.items[i].message, "前序功能失败，已跳过：" + *done.items[0].message);
    }
    EXPECT_EQ(done.error, done.items[0].message);
    EXPECT_FALSE(active());
    EXPECT_EQ(runs, 1);
    // The failed item's session is ended.
    EXPECT_EQ(service().exploration_state_snapshot().status, "cancelled");
}

TEST_F(BatchRunLoop, AStartRefusedByAnotherSessionAtWorkAbortsTheBatch) {
    StartExplorationInput manual;
    manual.product_id = product;
    manual.node_id = 31;
    manual.generation_mode = "manual";
    start_exploration_session(state, manual);
    ASSERT_TRUE(wait_until([&] { return service().exploration_state_snapshot().status == "ready"; }));

    register_batch({11, 21});
    start_worker();
    ASSERT_TRUE(wait_for_batch("failed")) << to_json(batch()).dump();
    ASSERT_TRUE(wait_for_worker_end());
    const auto done = batch();
    EXPECT_EQ(done.items[0].status, "failed");
    EXPECT_EQ(done.items[0].failure_type, "exploration.busy");
    EXPECT_FALSE(done.items[0].session_id);
    EXPECT_EQ(done.items[1].status, "skipped");
    EXPECT_EQ(runs, 0);
    // The other session is left alone.
    EXPECT_EQ(service().exploration_state_snapshot().status, "ready");
}

TEST_F(BatchRunLoop, AStageLeftFailedWithoutARunEndsTheWatch) {
    plays({Play::FailedStageLeftExploring});
    register_batch({11, 21});
    start_worker();
    ASSERT_TRUE(wait_for_batch("failed")) << to_json(batch()).dump();
    EXPECT_EQ(batch().items[0].status, "failed");
    EXPECT_EQ(batch().items[0].message, "阶段失败");
    EXPECT_TRUE(wait_for_worker_end());
}

TEST_F(BatchRunLoop, AUserPauseWhileAnItemRunsAndItsResume) {
    plays({Play::BlockUntilStopped, Play::Complete, Play::Complete});
    register_batch({11, 21});
    start_worker();
    ASSERT_TRUE(wait_until([&] { return service().exploration_state_snapshot().stage_status == "running"; }));
    // What the pause command does: the request first, then the stop.
    registry->pause_requests.with([](auto& ids) { ids.insert("b"); });
    request_auto_exploration_stop(state);
    ASSERT_TRUE(wait_for_batch("paused")) << to_json(batch()).dump();
    const auto paused = batch();
    EXPECT_EQ(paused.pause_reason, "user");
    EXPECT_EQ(paused.items[0].status, "running");
    EXPECT_EQ(paused.current_item_id, "b-1");
    EXPECT_TRUE(worker_running());
    EXPECT_EQ(batch().status, "paused");

    // The worker stayed through the pause: the batch running again is taken
    // up by it, with no new worker, and the resume's own worker ends at once.
    run_again();
    ASSERT_TRUE(wait_until([&] { return runs >= 2; })) << "no worker stayed to take the batch up again";
    start_worker();
    ASSERT_TRUE(wait_for_batch("succeeded")) << to_json(batch()).dump();
    EXPECT_EQ(batch().items[0].session_id, paused.items[0].session_id);
    EXPECT_EQ(runs, 3);
}

TEST_F(BatchRunLoop, APauseBetweenItemsWaitsAndACancelEndsTheWorker) {
    register_batch({11, 21});
    registry->pause_requests.with([](auto& ids) { ids.insert("b"); });
    start_worker();
    ASSERT_TRUE(wait_for_batch("paused")) << to_json(batch()).dump();
    EXPECT_EQ(batch().pause_reason, "user");
    EXPECT_FALSE(batch().current_item_id);
    // Set running again while the pause is still asked for, the batch is
    // paused again: the worker is still there, looking, and starts nothing.
    registry->batches.with([](auto& batches) { batches["b"].status = "running"; });
    ASSERT_TRUE(wait_for_batch("paused")) << "no worker looked at the batch again: " << to_json(batch()).dump();
    EXPECT_TRUE(worker_running());
    EXPECT_EQ(runs, 0);

    registry->cancel_requests.with([](auto& ids) { ids.insert("b"); });
    ASSERT_TRUE(wait_for_worker_end());
    EXPECT_EQ(batch().status, "paused");  // the cancel command writes the batch, not the worker
}

TEST_F(BatchRunLoop, APauseWithNothingLeftToExploreCompletesTheBatch) {
    register_batch({11});
    registry->batches.with([](auto& batches) { batches["b"].items[0].status = "skipped"; });
    registry->pause_requests.with([](auto& ids) { ids.insert("b"); });
    start_worker();
    ASSERT_TRUE(wait_for_batch("succeeded")) << to_json(batch()).dump();
    EXPECT_TRUE(wait_for_worker_end());
}

TEST_F(BatchRunLoop, ACancelWhileAnItemRunsCancelsTheItemAndKeepsTheBatchCancelled) {
    plays({Play::BlockUntilStopped});
    register_batch({11, 21});
    start_worker();
    ASSERT_TRUE(wait_until([&] { return service().exploration_state_snapshot().stage_status == "running"; }));
    // What the cancel command does: request, stop, batch and open items cancelled.
    registry->cancel_requests.with([](auto& ids) { ids.insert("b"); });
    stop_exploration_session(state);
    registry->batches.with([](auto& batches) {
        auto& batch = batches["b"];
        batch.status = "cancelled";
        for (auto& item : batch.items) item.status = "cancelled";
    });
    ASSERT_TRUE(wait_for_worker_end());
    const auto done = batch();
    EXPECT_EQ(done.status, "cancelled");
    EXPECT_EQ(done.items[0].message, "批量探索已取消");
    EXPECT_EQ(done.items[0].failure_type, "cancelled");
    EXPECT_EQ(done.items[1].status, "cancelled");
    EXPECT_EQ(runs, 1);
}

TEST_F(BatchRunLoop, ACancelBetweenThePassCheckAndTheNextItemStartsNothing) {
    register_batch({11, 21});
    const auto item = batch().items[0];  // as the pass found it: pending
    // The cancel lands before the item is taken.
    registry->batches.with([](auto& batches) {
        batches["b"].status = "cancelled";
        for (auto& entry : batches["b"].items) entry.status = "cancelled";
    });
    published();
    const auto settings = registry->runs.with([](auto& runs) { return runs["b"]; });
    EXPECT_TRUE(run_pending_batch_item(state, "b", *registry, item, 2, settings));
    EXPECT_EQ(batch().status, "cancelled");
    EXPECT_EQ(batch().items[0].status, "cancelled");
    EXPECT_FALSE(batch().current_item_id);
    EXPECT_TRUE(published().empty());
    EXPECT_FALSE(service().exploration_state_snapshot().session_id);
    EXPECT_EQ(runs, 0);
}

TEST_F(BatchRunLoop, IgnoredItemsAreSkippedWithoutASession) {
    BatchRunSettings settings;
    settings.ignored_node_ids = {21};
    // 31's only scenario is excluded: nothing of it is left to explore.
    settings.start.excluded_node_ids = {32};
    register_batch({11, 21, 31}, settings);
    start_worker();
    ASSERT_TRUE(wait_for_batch("succeeded")) << to_json(batch()).dump();
    const auto done = batch();
    EXPECT_EQ(done.items[0].status, "succeeded");
    EXPECT_EQ(done.items[1].status, "skipped");
    EXPECT_EQ(done.items[1].failure_type, "user.ignored");
    EXPECT_EQ(done.items[1].message, "已按用户要求忽略「F2」");
    EXPECT_EQ(done.items[2].status, "skipped");
    EXPECT_EQ(done.items[2].message, "已按用户要求忽略「F3」的全部场景");
    EXPECT_EQ(runs, 1);
}

TEST_F(BatchRunLoop, ASecondWorkerForTheSameBatchEndsAtOnce) {
    register_batch({11});
    registry->running_workers.with([](auto& ids) { ids.insert("b"); });
    exploration_batch_worker(state, "b", registry);
    EXPECT_EQ(batch().status, "queued");
    EXPECT_TRUE(worker_running());
    registry->running_workers.with([](auto& ids) { ids.clear(); });
}

TEST_F(BatchRunLoop, ShutDownLeavesNoWorkerRunning) {
    plays({Play::BlockUntilStopped});
    register_batch({11, 21});
    start_worker();
    ASSERT_TRUE(wait_until([&] { return service().exploration_state_snapshot().stage_status == "running"; }));
    shutdown_exploration_batch_workers(*registry);
    EXPECT_FALSE(worker_running());
    ASSERT_TRUE(wait_until([&] { return !worker_job_running(); })) << "the stopped worker's job never ended";
    // A worker spawned after the shut-down began does nothing: its job ends
    // with the batch as it was and no item run.
    const auto before = to_json(batch()).dump();
    start_worker();
    ASSERT_TRUE(wait_until([&] { return !worker_job_running(); })) << "the late worker's job never ended";
    EXPECT_FALSE(worker_running());
    EXPECT_EQ(to_json(batch()).dump(), before);
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace qorva::exploration
