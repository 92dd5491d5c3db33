// Starting and cancelling direct writes, and what the agent reports and
// saves, on a real docs folder; the agent is not started (the launcher only
// records).
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "direct_write_support.hpp"
#include "core/error.hpp"
#include "services/direct_write/agent_reports.hpp"
#include "support/test_support.hpp"

namespace qorva::direct_write {
namespace {

using testing::DirectWriteFixture;
using testing::Launched;
using docs_store::ChapterRecord;
using nlohmann::json;

// Takes runs from start to end through the service and the tool functions, with the test acting as
// the agent. start() returns the reply to a command and started() the run id, which progress, save
// and finish then need. A run lives in several places at once: its record, its pending nodes, its
// token and its registered task. The tests check that these change together when a run starts, is
// cancelled or gets its last save.
std::string failure_code(const json& reply) {
    EXPECT_EQ(reply["type"], "direct-write.failed") << reply.dump();
    EXPECT_EQ(reply["requestId"], "r1");
    return reply["error"]["code"].get<std::string>();
}

using qorva::testing::status_and_code_of;

// GoogleTest builds a new object for each test, so every test begins with its own product, outline
// and service and no active run.
class DirectWriteStartTest : public DirectWriteFixture, public ::testing::Test {};

TEST_F(DirectWriteStartTest, AStartStoresTheRunItsPendingNodesAndItsTokenAndHandsThemToTheAgent) {
    // Subscribed before the start, so that the queued run is the first update received.
    auto updates = service->subscribe_updates();
    // The local variable hides the method of the same name, even in its own initializer, hence the
    // explicit this.
    auto command = this->command({11});
    command.notes = "  Focus on orders \n";
    const auto reply = start(command);
    ASSERT_EQ(reply["type"], "direct-write.started") << reply.dump();
    const auto& task = reply["task"];
    EXPECT_TRUE(task["id"].get<std::string>().starts_with("direct-write-"));
    EXPECT_EQ(task["status"], "queued");
    EXPECT_EQ(task["notes"], "Focus on orders");
    EXPECT_EQ(task["totalFeatures"], 1);
    EXPECT_EQ(task["totalScenarios"], 2);
    // The feature's overview counts as a node of its own: one overview and two scenarios make
    // three.
    EXPECT_EQ(task["totalNodes"], 3);
    ASSERT_EQ(task["logs"].size(), 1u);
    EXPECT_EQ(task["logs"][0]["message"], "Direct write started: 1 features, 2 scenarios, 3 nodes to write");
    EXPECT_EQ(task["logs"][0]["messageI18n"]["code"], "server.directWrite.started");

    ASSERT_EQ(launched.size(), 1u);
    const auto& run = launched[0];
    EXPECT_EQ(run.run_id, task["id"]);
    // The token has the shape of a version 4 UUID: 36 characters, with the version digit at index
    // 14, after groups of eight and four and their two hyphens.
    EXPECT_EQ(run.token.size(), 36u);
    EXPECT_EQ(run.token[14], '4');
    EXPECT_EQ(service->run_for_token(run.token), run.run_id);
    EXPECT_TRUE(state.tasks->is_running(kDirectWriteTaskKind, run.run_id));
    EXPECT_EQ(service->active_direct_write_run()->id, run.run_id);
    EXPECT_EQ(updates.try_recv().value->id, run.run_id);
    // The callback gets null when the run has no pending nodes stored. The overview's entry is
    // keyed by the feature's own id and has no scenario title; a scenario's entry names its parent
    // feature.
    service->with_pending(run.run_id, [](const DirectWritePending* pending) {
        ASSERT_NE(pending, nullptr);
        ASSERT_EQ(pending->pending_nodes.size(), 3u);
        EXPECT_FALSE(pending->pending_nodes.at(11).scenario_title);
        EXPECT_EQ(pending->pending_nodes.at(13).scenario_title, "Cancel order");
        EXPECT_EQ(pending->pending_nodes.at(13).feature_node_id, 11);
    });
}

TEST_F(DirectWriteStartTest, StartRefusalsLeaveNoRunTokenOrTaskBehind) {
    const auto other = add_product(std::nullopt);  // no outline written
    ChapterRecord generating = chapters::testing::queued_chapter(21);
    generating.status = "running";
    write_chapter(product, generating);
    {
        // The registered task is what makes the chapter busy. Its file still says "running" after
        // the task is finished below, and later starts are accepted all the same.
        const auto cancel_token = state.tasks->register_task("chapter", "21");
        auto elsewhere = command({10});
        EXPECT_EQ(failure_code(start(elsewhere)), "directWrite.chapterBusy");  // another node than the selection
        state.tasks->finish("chapter", "21", cancel_token);
    }
    auto missing = command();
    missing.product_id = 9999;
    EXPECT_EQ(failure_code(start(missing)), "product.notFound");
    auto no_outline = command();
    no_outline.product_id = other.id;
    EXPECT_EQ(failure_code(start(no_outline)), "outline.notFound");
    auto mismatch = command();
    // The fixture's outline is document 1, so a command made for another document is refused
    // before anything is selected.
    mismatch.document_id = 2;
    EXPECT_EQ(failure_code(start(mismatch)), "directWrite.documentMismatch");
    // The only chosen node now has content and the command does not overwrite, so no target is
    // left. The same choice is accepted below with overwriting on.
    write_body(1, "# Welcome");
    EXPECT_EQ(failure_code(start(command({1}))), "directWrite.empty");
    // None of the refusals got as far as the launcher or left a run that would block the next
    // start.
    EXPECT_TRUE(launched.empty());
    EXPECT_FALSE(service->active_direct_write_run());

    auto overwrite = command({1});
    overwrite.overwrite_existing = true;
    const auto first = started(overwrite);
    // One run at a time; a start after its end is accepted again.
    EXPECT_EQ(failure_code(start(command())), "directWrite.busy");
    EXPECT_EQ(launched.size(), 1u);
    // Cancelling frees the single place for an active run, with no need for the agent to report
    // back first.
    service->cancel_direct_write(state, first);
    const auto second = started(command());
    EXPECT_NE(first, second);
}

TEST_F(DirectWriteStartTest, CancelSettlesTheRunRevokesItsTokenAndStopsItsTask) {
    const auto run_id = started(command({11}));
    const auto token = launched[0].token;
    // The agent has written the overview of the feature and started a scenario.
    ASSERT_NO_THROW(direct_write_save_tool(state, run_id, {11, 11, std::nullopt, "# Order list"}));
    // The progress input is feature, scenario title and detail.
    ASSERT_NO_THROW(direct_write_progress_tool(state, run_id, {11, std::string("Create order"), std::nullopt}));
    // Subscribed after the two tool calls, so that the first update to arrive is the cancellation.
    auto updates = service->subscribe_updates();

    const auto cancelled = service->cancel_direct_write(state, run_id);
    EXPECT_EQ(cancelled.status, "cancelled");
    EXPECT_TRUE(cancelled.cancel_requested);
    EXPECT_FALSE(cancelled.current_feature_node_id || cancelled.current_scenario_title);
    // The feature is cancelled although its overview is written, and so are both scenarios, the
    // running one and the pending one. The overview flag and the count of one stay, so the record
    // still shows what was saved.
    EXPECT_EQ(cancelled.features[0].status, "cancelled");
    EXPECT_TRUE(cancelled.features[0].overview_written);
    EXPECT_EQ(cancelled.features[0].scenarios[0].status, "cancelled");
    EXPECT_EQ(cancelled.features[0].scenarios[1].status, "cancelled");
    EXPECT_EQ(cancelled.completed_nodes, 1u);
    EXPECT_EQ(cancelled.logs.back().message_i18n->code, "server.directWrite.stopped");
    EXPECT_EQ(cancelled.logs.back().message, "Direct write stopped. Completed content was kept.");
    // The launcher's copy of the cancellation token sees the change, which is how a real agent
    // would learn to stop.
    EXPECT_TRUE(launched[0].cancel.is_cancelled());
    EXPECT_FALSE(state.tasks->is_running(kDirectWriteTaskKind, run_id));
    // Once revoked, the token leads to no run.
    EXPECT_FALSE(service->run_for_token(token));
    EXPECT_FALSE(service->active_direct_write_run());
    EXPECT_EQ(updates.try_recv().value->status, "cancelled");
    // The saved chapter stays.
    EXPECT_EQ(chapter(product, 11)->markdown, "# Order list");

    // A second cancel answers the run unchanged and publishes nothing.
    const auto again = service->cancel_direct_write(state, run_id);
    EXPECT_EQ(to_json(again), to_json(cancelled));
    // The one update from the first cancel was taken above, so an empty channel shows that nothing
    // more was sent.
    EXPECT_EQ(updates.try_recv().kind, BroadcastReceiver<DirectWriteRun>::Item::Kind::empty);
    EXPECT_EQ(status_and_code_of([&] { service->cancel_direct_write(state, "direct-write-0-0"); }), "404 directWrite.notFound");
}

TEST_F(DirectWriteStartTest, RunIdsDifferWithinOneMillisecond) {
    std::set<std::string> ids;
    // The set drops duplicates, so a single repeated id would bring the size below 200.
    for (int i = 0; i < 200; ++i) ids.insert(next_direct_write_run_id());
    EXPECT_EQ(ids.size(), 200u);
}

// ---- MCP guard ----

// ---- Tools ----

TEST_F(DirectWriteStartTest, ProgressMarksTheRunRunningAndLogsTargetsAndScenarios) {
    // Four nodes in all: the overviews of 11 and 21 and the scenarios 12 and 13.
    const auto run_id = started(command({11, 21}));
    // Fetches the record anew on each call, since a copy taken earlier would not show later
    // reports.
    auto run = [&] { return *service->find_direct_write_run(run_id); };
    // An unknown target is refused, yet the run has become "running".
    EXPECT_EQ(status_and_code_of([&] { direct_write_progress_tool(state, run_id, {99, std::nullopt, std::nullopt}); }),
              "400 directWrite.unknownFeature");
    EXPECT_EQ(run().status, "running");

    // The position is the target's place in the run, not the order of the reports: 21 is reported
    // first but logged as 2/2. Reporting progress completes no node.
    const auto result = direct_write_progress_tool(state, run_id, {21, std::nullopt, std::string("reading routes")});
    EXPECT_EQ(result, (Json{{"completedNodes", 0}, {"ok", true}, {"totalNodes", 4}}));
    auto entry = to_json(run().logs.back());
    EXPECT_EQ(entry["message"], "Writing target 2/2: Tool list");
    EXPECT_EQ(entry["messageI18n"]["params"], (Json{{"position", "2"}, {"title", "Tool list"}, {"total", "2"}}));
    EXPECT_EQ(entry["detail"], "reading routes");
    EXPECT_EQ(run().features[1].status, "running");

    // A scenario title that fits none of the feature's scenarios is still logged and shown as
    // current, not refused.
    direct_write_progress_tool(state, run_id, {11, std::string("No such scenario"), std::nullopt});
    entry = to_json(run().logs.back());
    EXPECT_EQ(entry["message"], "Writing scenario: No such scenario");
    EXPECT_EQ(entry["scenarioTitle"], "No such scenario");
    EXPECT_FALSE(entry.contains("detail"));
    EXPECT_EQ(run().current_scenario_title, "No such scenario");
    EXPECT_EQ(run().current_feature_title, "Order list");
    // A title that matches also marks that scenario as running.
    direct_write_progress_tool(state, run_id, {11, std::string("Create order"), std::nullopt});
    EXPECT_EQ(run().features[0].scenarios[0].status, "running");
}

TEST_F(DirectWriteStartTest, SaveRefusalsWriteNothing) {
    write_body(12, "# Kept by the user");  // has content before the start: not a target
    const auto run_id = started(command({11}));
    // One character above the accepted length of 1,000,000.
    const std::string big(1'000'001, 'a');
    // Each row breaks one rule: white space alone, too long, node 12 left out at the start because
    // it had content, node 13 placed under feature 14 instead of 11, and the title of 12 given for
    // 13.
    const std::vector<std::pair<SaveToolInput, std::string>> cases = {
        {{11, 11, std::nullopt, " \n\t "}, "400 directWrite.emptyMarkdown"},
        {{11, 11, std::nullopt, big}, "400 directWrite.markdownTooLarge"},
        {{11, 12, std::nullopt, "# x"}, "400 directWrite.nodeNotTarget"},
        {{14, 13, std::nullopt, "# x"}, "400 directWrite.featureMismatch"},
        {{11, 13, std::string("Create order"), "# x"}, "400 directWrite.scenarioMismatch"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(status_and_code_of([&] { direct_write_save_tool(state, run_id, input); }), expected);
    }
    EXPECT_FALSE(chapter(product, 11));
    EXPECT_FALSE(chapter(product, 13));

    // A chapter being generated is not written over.
    ChapterRecord generating = chapters::testing::queued_chapter(13);
    generating.status = "running";
    write_chapter(product, generating);
    // With the task registered, chapter 13 counts as being generated and the save is turned away.
    const auto busy = state.tasks->register_task("chapter", "13");
    EXPECT_EQ(status_and_code_of([&] { direct_write_save_tool(state, run_id, {11, 13, std::nullopt, "# x"}); }), "409 chapter.busy");
    // Ended first, so that the next refusal comes from the chapter's content and not from the
    // task.
    state.tasks->finish("chapter", "13", busy);
    // The user wrote the node after the start: kept, since the run does not overwrite.
    write_body(13, "# The user's own", false, true);
    EXPECT_EQ(status_and_code_of([&] { direct_write_save_tool(state, run_id, {11, 13, std::nullopt, "# x"}); }), "409 chapter.conflict");
    EXPECT_EQ(chapter(product, 13)->markdown, "# The user's own");

    // The outline now holds another document.
    auto nodes = testing::sample_nodes();
    docs_store::OutlineDocument other;
    other.id = 2;
    other.product_id = product.id;
    other.created_at = other.updated_at = testing::kTime;
    other.nodes = nodes;
    // The run was started for document 1. Each save compares this with the outline on disk, so
    // text meant for the old document does not land in the new one.
    docs_store::initialize_docs_directory(paths(product).root, other);
    EXPECT_EQ(status_and_code_of([&] { direct_write_save_tool(state, run_id, {11, 11, std::nullopt, "# x"}); }),
              "409 directWrite.documentChanged");
    EXPECT_FALSE(chapter(product, 11));
    // None of the refused saves moved the count.
    EXPECT_EQ(service->find_direct_write_run(run_id)->completed_nodes, 0u);
}

TEST_F(DirectWriteStartTest, SavesWriteTheMarkedChapterAndTheLastOneCompletesTheRun) {
    const auto run_id = started(command({11}));
    // The largest body accepted, surrounded by white space that is trimmed away.
    const std::string largest = "# Order list\n" + std::string(1'000'000 - 13, 'a');
    auto result = direct_write_save_tool(state, run_id, {11, 11, std::nullopt, "\n  " + largest + "  \n"});
    EXPECT_EQ(result, (Json{{"completedNodes", 1}, {"ok", true}, {"totalNodes", 3}}));
    const auto saved = chapter(product, 11);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->markdown, largest);
    EXPECT_EQ(saved->mode, "direct_write");
    EXPECT_EQ(saved->status, "succeeded");
    // Marked as a direct write and not as edited, so a later run may treat the chapter as empty
    // until a user changes it.
    EXPECT_TRUE(saved->direct_written);
    EXPECT_FALSE(saved->manual_edited);
    EXPECT_EQ(saved->last_step, "批量直写已写入指南");
    EXPECT_EQ(saved->generated_at, saved->updated_at);
    EXPECT_EQ(saved->document_id, 1);

    // Saved again: written anew, counted once.
    result = direct_write_save_tool(state, run_id, {11, 11, std::nullopt, "# Order list, again"});
    EXPECT_EQ(result["completedNodes"], 1);
    EXPECT_EQ(chapter(product, 11)->markdown, "# Order list, again");
    // One of three nodes is written, so finishing is refused, yet the run stays open and takes the
    // saves that follow.
    EXPECT_EQ(status_and_code_of([&] { direct_write_finish_tool(state, run_id); }), "400 directWrite.incomplete");

    // A scenario saved without its title passes the title check.
    direct_write_save_tool(state, run_id, {11, 12, std::nullopt, "# Create"});
    auto run = *service->find_direct_write_run(run_id);
    EXPECT_EQ(run.features[0].status, "pending");  // only progress reports move it
    EXPECT_EQ(run.completed_scenarios, 1u);
    EXPECT_EQ(run.logs.back().message, "Scenario written: Create order");
    EXPECT_EQ(run.logs.back().feature_title, "Order list");
    // With scenario 13 still open the agent has to keep running.
    EXPECT_FALSE(launched[0].cancel.is_cancelled());

    auto updates = service->subscribe_updates();
    // The last pending node completes the run within the save itself; the agent need not call
    // finish.
    result = direct_write_save_tool(state, run_id, {11, 13, std::string("Cancel order"), "# Cancel"});
    EXPECT_EQ(result, (Json{{"completedNodes", 3}, {"ok", true}, {"totalNodes", 3}}));
    run = *service->find_direct_write_run(run_id);
    EXPECT_EQ(run.status, "succeeded");
    EXPECT_EQ(run.completed_features, 1u);
    EXPECT_EQ(run.completed_scenarios, 2u);
    EXPECT_EQ(run.logs.back().message_i18n->code, "server.directWrite.completed");
    // The first update after the save already shows the end state, with no "running" record sent
    // before it.
    EXPECT_EQ(updates.try_recv().value->status, "succeeded");
    // Nothing is left: the agent's task is stopped.
    EXPECT_TRUE(launched[0].cancel.is_cancelled());
    EXPECT_FALSE(state.tasks->is_running(kDirectWriteTaskKind, run_id));

    // A run that has ended takes no more saves or reports. The code is the same whether it
    // succeeded or was cancelled.
    EXPECT_EQ(status_and_code_of([&] { direct_write_save_tool(state, run_id, {11, 12, std::nullopt, "# x"}); }),
              "409 directWrite.cancelled");
    EXPECT_EQ(status_and_code_of([&] { direct_write_progress_tool(state, run_id, {11, std::nullopt, std::nullopt}); }),
              "409 directWrite.cancelled");
    const auto logged = run.logs.size();
    // Finishing a run that has already succeeded answers its counts and status, and the log keeps
    // its length, so an agent that calls finish after its last save gets a normal answer.
    result = direct_write_finish_tool(state, run_id);
    EXPECT_EQ(result, (Json{{"completedNodes", 3}, {"ok", true}, {"status", "succeeded"}, {"totalNodes", 3}}));
    EXPECT_EQ(service->find_direct_write_run(run_id)->logs.size(), logged);
}

TEST_F(DirectWriteStartTest, ToolsOfAFinishedOrUnknownRunAreRefused) {
    // For an unknown run, finish and save answer 409, while progress answers 404.
    EXPECT_EQ(status_and_code_of([&] { direct_write_finish_tool(state, "nope"); }), "409 directWrite.finished");
    EXPECT_EQ(status_and_code_of([&] { direct_write_save_tool(state, "nope", {1, 1, std::nullopt, "# x"}); }),
              "409 directWrite.finished");
    EXPECT_EQ(status_and_code_of([&] { direct_write_progress_tool(state, "nope", {1, std::nullopt, std::nullopt}); }),
              "404 directWrite.notFound");
    const auto run_id = started(command({11}));
    // The record outlives the cancellation, so a late save gets "cancelled" instead of the answer
    // for an unknown run, and no chapter is written.
    service->cancel_direct_write(state, run_id);
    EXPECT_EQ(status_and_code_of([&] { direct_write_save_tool(state, run_id, {11, 11, std::nullopt, "# x"}); }),
              "409 directWrite.cancelled");
    EXPECT_FALSE(chapter(product, 11));
}

}  // namespace
}  // namespace qorva::direct_write
