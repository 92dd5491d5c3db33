// The batch start on a real product, outline, chapters and model, with the
// scripted codex program reading the notes.
#include <gtest/gtest.h>

#include <future>

#include "core/logging.hpp"
#include "tests/services/exploration/batch/batch_fixture.hpp"

namespace qorva::exploration {
namespace {

using namespace testing_batch;
using nlohmann::json;

// Starts batches through start_exploration_batch and checks which features become items, which
// settings are kept for the later runs and which starts are refused. The fixture marks the
// registry as stopping, so a registered batch stays queued and can be inspected. One active batch
// blocks the next start, which is why tests that start twice first cancel the batch or clear the
// active id. Notes that are not blank lead to a run of the scripted program, whose answer supplies
// rules and ignored nodes, and failures of that step are looked up in the agent log.
class BatchStartTest : public BatchFixture, public ::testing::Test {
protected:
    std::vector<std::int64_t> item_nodes(const ExplorationBatchView& batch) {
        std::vector<std::int64_t> out;
        for (const auto& item : batch.items) out.push_back(item.node_id);
        return out;
    }
    // The agent channel log. Logging is set up once per process (a second
    // set-up would rotate the file away), in a folder that lives as long as
    // the process: a test's own folder is removed when the test ends.
    std::string agent_log() {
        static const qorva::testing::TempDir folder;
        static const fs::path logs = [] {
            init_logging(folder / "logs", "info", {LogChannel::agent});
            return folder / "logs";
        }();
        // Written behind by the log's writer thread.
        published_channel_log_state()->flush();
        // The log keeps growing across tests in one process. Callers therefore note its length
        // first and examine just what was added after it.
        std::ifstream in(logs / "agent.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(BatchStartTest, RegistersAQueuedBatchWithItsTemplate) {
    auto c = command();
    c.root_node_id = 10;
    c.plan_id = "  plan-keep  ";
    c.generation_mode = "manual";
    c.start_url = "http://127.0.0.1:3000/";
    c.exploration_notes = " \n ";  // blank: no agent run, kept as sent
    // Node 112 exists and 3 does not, so the stored settings keep 112 alone. Feature 11 remains an
    // item because its other scenario, 111, is still open.
    c.excluded_node_ids = {112, 3};
    c.overwrite_existing = true;
    const auto batch = start_exploration_batch(state, c);

    const std::string prefix = "exploration-batch-1-";
    ASSERT_TRUE(batch.id.starts_with(prefix)) << batch.id;
    const auto millis = batch.id.substr(prefix.size());
    // The last part of the id is a Unix time in milliseconds, which has 13 digits.
    EXPECT_EQ(millis.size(), 13u);
    EXPECT_TRUE(std::all_of(millis.begin(), millis.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) << batch.id;
    EXPECT_EQ(batch.status, "queued");
    EXPECT_EQ(batch.plan_id, "plan-keep");
    EXPECT_EQ(batch.root_kind, "module");
    EXPECT_EQ(batch.root_node_id, 10);
    // Module 10 gives its two features in outline order. Feature 12 is an item although it has no
    // scenarios, and item ids count from 1, so the second ends in "-2".
    EXPECT_EQ(item_nodes(batch), (std::vector<std::int64_t>{11, 12}));
    EXPECT_EQ(batch.items[1].id, batch.id + "-2");
    EXPECT_EQ(batch.total, 2u);
    EXPECT_EQ(batch.created_at, batch.updated_at);
    EXPECT_EQ(runs(), 0u);

    const auto run = settings(batch.id);
    // The command asked for "manual", but the settings kept for a batch always say "auto" here,
    // and the node id stays 0 because these settings are a template for several features.
    EXPECT_EQ(run.start.generation_mode, "auto");
    EXPECT_EQ(run.start.exploration_notes, " \n ");
    EXPECT_EQ(run.start.node_id, 0);
    EXPECT_EQ(run.start.document_id, 1);
    EXPECT_EQ(run.start.plan_id, "plan-keep");
    EXPECT_EQ(run.start.start_url, "http://127.0.0.1:3000/");
    EXPECT_TRUE(run.start.overwrite_existing);
    EXPECT_EQ(run.start.excluded_node_ids, (std::vector<std::int64_t>{112}));  // ids naming no node are dropped
    EXPECT_TRUE(run.rules.empty() && run.ignored_node_ids.empty());

    EXPECT_EQ(get_active_exploration_batch(registry())->id, batch.id);
    const auto published = drain_batch_events(events);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["status"], "queued");

    // The next start is refused while this one is active; the sequence moves on.
    EXPECT_EQ(status_and_code_of([&] { start_exploration_batch(state, command()); }), "409 exploration.batchBusy");
    // The active id still points at this batch; changing its status to cancelled is enough to let
    // the next start through.
    registry().batches.with([&](auto& batches) { batches[batch.id].status = "cancelled"; });
    const auto second = start_exploration_batch(state, command());
    // The refused start in between took no number, so this batch is the second one.
    EXPECT_TRUE(second.id.starts_with("exploration-batch-2-")) << second.id;
    EXPECT_EQ(second.root_kind, "document");
    EXPECT_FALSE(second.root_node_id);
    EXPECT_TRUE(second.plan_id.starts_with("plan-"));
    // A generated plan id has five characters for "plan-" and 36 after them.
    EXPECT_EQ(second.plan_id.size(), 41u);
    EXPECT_EQ(item_nodes(second), (std::vector<std::int64_t>{11, 12, 21}));
}

TEST_F(BatchStartTest, RefusalsRegisterNothing) {
    struct Case {
        std::string name;
        std::function<void(ExplorationBatchStart&)> change;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"unknown product", [](auto& c) { c.product_id = 999; }, "404 product.notFound"},
        {"unknown document", [](auto& c) { c.document_id = 7; }, "404 outline.notFound"},
        {"home root", [](auto& c) { c.root_node_id = 1; }, "400 exploration.batchUnsupportedLevel"},
        {"unknown root", [](auto& c) { c.root_node_id = 404; }, "404 outline.nodeNotFound"},
        {"everything excluded", [](auto& c) { c.excluded_node_ids = {10, 20}; }, "400 exploration.batchEmpty"},
        {"bad plan id", [](auto& c) { c.plan_id = "bad plan/id"; }, "400 exploration.invalidPlanId"},
    };
    // Excluding modules 10 and 20 empties the batch because their features go with them. Node 1
    // exists but its level cannot be a root, which is a different answer from the unknown node
    // 404.
    for (const auto& c : cases) {
        auto cmd = command();
        c.change(cmd);
        EXPECT_EQ(status_and_code_of([&] { start_exploration_batch(state, cmd); }), c.outcome) << c.name;
    }
    EXPECT_TRUE(registry().batches.with([](auto& batches) { return batches.empty(); }));
    EXPECT_FALSE(get_active_exploration_batch(registry()));
    EXPECT_TRUE(drain_batch_events(events).empty());
    // The rejected plan id consumed its sequence number.
    EXPECT_TRUE(start_exploration_batch(state, command()).id.starts_with("exploration-batch-2-"));
}

TEST_F(BatchStartTest, PausedBatchIsBusyAndAWorkingSessionIsInTheWay) {
    auto paused = make_batch("old", {"pending"});
    paused.status = "paused";
    put_batch(paused);
    EXPECT_EQ(status_and_code_of([&] { start_exploration_batch(state, command()); }), "409 exploration.batchBusy");
    // Frees the active place but leaves the paused batch in the registry. The next refusal
    // therefore carries the session's code, exploration.busy, and not batchBusy.
    registry().active_batch_id.with([](auto& id) { id.reset(); });

    live_session(5, "exploring");
    EXPECT_EQ(status_and_code_of([&] { start_exploration_batch(state, command()); }), "409 exploration.busy");
    EXPECT_FALSE(get_active_exploration_batch(registry()));
}

TEST_F(BatchStartTest, MissingOnlyDropsWrittenFeatures) {
    auto written = [&](std::int64_t node_id, std::string body, bool direct = false, bool edited = false) {
        auto chapter = chapters::testing::queued_chapter(node_id);
        chapter.markdown = std::move(body);
        chapter.direct_written = direct;
        chapter.manual_edited = edited;
        write_chapter(product, chapter);
    };
    written(111, "# 申请退款\n正文");
    written(112, "   \n");        // blank: not written
    written(12, "支付正文", true);  // direct write never edited: not written
    written(21, "账户正文", true, true);
    auto c = command();
    c.missing_only = true;
    const auto batch = start_exploration_batch(state, c);
    // Feature 11 stays because scenario 112 is blank, though 111 is written. Feature 12 was
    // written directly and never edited, so it still counts as open, while the edited 21 is
    // dropped.
    EXPECT_EQ(item_nodes(batch), (std::vector<std::int64_t>{11, 12}));
    // A written scenario inside a feature that stays must be excluded by id, or the feature's run
    // would cover it again.
    const auto excluded = settings(batch.id).start.excluded_node_ids;
    EXPECT_NE(std::find(excluded.begin(), excluded.end(), 111), excluded.end());

    // Overwriting switches the filter off.
    registry().active_batch_id.with([](auto& id) { id.reset(); });
    c.overwrite_existing = true;
    EXPECT_EQ(item_nodes(start_exploration_batch(state, c)), (std::vector<std::int64_t>{11, 12, 21}));

    // Now both scenarios of feature 11 are written and 12 has been edited, so module 10 has
    // nothing left and the start is refused as empty.
    written(112, "撤销正文");
    written(12, "支付正文", true, true);
    registry().active_batch_id.with([](auto& id) { id.reset(); });
    c.overwrite_existing = false;
    c.root_node_id = 10;
    EXPECT_EQ(status_and_code_of([&] { start_exploration_batch(state, c); }), "400 exploration.batchEmpty");
}

TEST_F(BatchStartTest, NotesAnalysisGivesRulesAndIgnoredNodes) {
    // The answer names no node id, and its title 支付功能 is longer than the outline's 支付; the target
    // is still matched to node 12.
    script({{"answer", R"({"rules":["不要使用真实支付"],"ignoredTargets":[{"nodeId":null,"title":"支付功能","scope":"subtree"}]})"}});
    auto c = command();
    c.exploration_notes = "  请跳过支付，不要使用真实支付  ";
    const auto batch = start_exploration_batch(state, c);
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(item_nodes(batch), (std::vector<std::int64_t>{11, 21}));
    const auto run = settings(batch.id);
    EXPECT_EQ(run.rules, (std::vector<std::string>{"不要使用真实支付"}));
    EXPECT_TRUE(run.ignored_node_ids.contains(12));
    EXPECT_NE(std::find(run.start.excluded_node_ids.begin(), run.start.excluded_node_ids.end(), 12),
              run.start.excluded_node_ids.end());
    // The settings keep the notes with their outer spaces, while the prompt checked below contains
    // them trimmed.
    EXPECT_EQ(run.start.exploration_notes, c.exploration_notes);
    const auto prompt = qorva::testing::read_text_file(temp / "record/stdin.txt");
    EXPECT_NE(prompt.find("* 1. · 11 `退款` (running)"), std::string::npos);
    EXPECT_NE(prompt.find("## 用户补充信息\n请跳过支付，不要使用真实支付\n"), std::string::npos);
}

TEST_F(BatchStartTest, FailedAnalysisIsLoggedAndTheStartGoesOn) {
    const auto log_before = agent_log();
    // Without a model the analysis cannot run. The notes are an aid to the start and not a
    // condition for it, so the batch is queued with no rules and the cause goes to the log.
    exec("DELETE FROM model_config");
    auto c = command();
    c.exploration_notes = "不要使用真实支付";
    const auto batch = start_exploration_batch(state, c);
    EXPECT_EQ(batch.status, "queued");
    EXPECT_TRUE(settings(batch.id).rules.empty());
    const auto log = agent_log().substr(log_before.size());
    EXPECT_NE(log.find("batch start guidance analysis failed"), std::string::npos) << log;
    EXPECT_NE(log.find("model.notConfigured"), std::string::npos) << log;
}

TEST_F(BatchStartTest, RejectedIgnoreTargetKeepsTheRules) {
    const auto log_before = agent_log();
    script({{"answer", R"({"rules":["保持演示项目"],"ignoredTargets":[{"nodeId":null,"title":"不存在","scope":"node"}]})"}});
    auto c = command();
    c.exploration_notes = "保持演示项目";
    const auto batch = start_exploration_batch(state, c);
    // The title fits no node, so nothing is ignored and the full set of features stays. The rules
    // from the same answer are kept.
    EXPECT_EQ(item_nodes(batch), (std::vector<std::int64_t>{11, 12, 21}));
    EXPECT_EQ(settings(batch.id).rules, (std::vector<std::string>{"保持演示项目"}));
    EXPECT_TRUE(settings(batch.id).ignored_node_ids.empty());
    const auto log = agent_log().substr(log_before.size());
    EXPECT_NE(log.find("batch start ignored targets rejected"), std::string::npos) << log;
    EXPECT_NE(log.find("exploration.ignoredTargetNotFound"), std::string::npos) << log;
}

TEST_F(BatchStartTest, IgnoringEverythingLeavesNothingToStart) {
    // The two subtrees cover features 11, 12 and 21, so the batch turns out empty after the
    // analysis, and no active batch may be left behind.
    script({{"answer", R"({"rules":[],"ignoredTargets":[{"nodeId":10,"title":"订单","scope":"subtree"},{"nodeId":20,"title":"设置","scope":"subtree"}]})"}});
    auto c = command();
    c.exploration_notes = "只看首页";
    EXPECT_EQ(status_and_code_of([&] { start_exploration_batch(state, c); }), "400 exploration.batchEmpty");
    EXPECT_FALSE(get_active_exploration_batch(registry()));
}

// Two starts at once: the second waits for the first (slowed by its notes
// analysis) and then finds it active, instead of both passing the busy check.
TEST_F(BatchStartTest, ConcurrentStartsRegisterOneBatch) {
    script({{"answer", R"({"rules":[],"ignoredTargets":[]})"}, {"sleepMs", 400}});
    auto c = command();
    c.exploration_notes = "慢一点";
    auto first = std::async(std::launch::async, [&] { return status_and_code_of([&] { start_exploration_batch(state, c); }); });
    auto second = std::async(std::launch::async, [&] { return status_and_code_of([&] { start_exploration_batch(state, c); }); });
    std::vector<std::string> outcomes{first.get(), second.get()};
    // Either thread may win, so the outcomes are sorted before comparing; "409" sorts before "ok".
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"409 exploration.batchBusy", "ok"}));
    EXPECT_EQ(registry().batches.with([](auto& batches) { return batches.size(); }), 1u);
}

}  // namespace
}  // namespace qorva::exploration
