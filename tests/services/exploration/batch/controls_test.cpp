// Pause, resume and cancel on registry state and the live exploration
// service, resume notes merged into the run settings and the current item's
// stage output, and the races the commands must survive.
#include "services/exploration/batch/controls.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <future>

#include "services/exploration/batch/resume_notes.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "tests/services/exploration/batch/batch_fixture.hpp"

namespace qorva::exploration {
namespace {

using namespace testing_batch;
using nlohmann::json;

// Each test builds a batch in memory, puts it in the registry, calls pause, resume or cancel on
// it, and then reads back registry slots, the live session and published events. The three
// commands share that registry with a worker, so many checks are about which slot changes and in
// what order, not only about the answer. Resume notes take a longer path: a scripted agent turns
// them into rules and ignored targets, which are merged into the run settings and, if the current
// item has stage output, into that too. Errors are compared as one string of HTTP status and code.
class BatchControlsTest : public BatchFixture, public ::testing::Test {
protected:
    // Batch "b": item 1 (node 11) running with session `session`, items 2 and 3 pending.
    ExplorationBatchView running_batch(std::optional<std::int64_t> session = 41, const std::string& status = "running") {
        auto batch = make_batch("b", {"running", "pending", "pending"});
        // make_batch numbers nodes from 100, so the ids are replaced with ones the notes tests can
        // name. Node 21, the third item, is covered when node 20 is ignored as a subtree.
        batch.items[0].node_id = 11;
        batch.items[0].title = "退款";
        batch.items[0].session_id = session;
        batch.items[1].node_id = 12;
        batch.items[2].node_id = 21;
        batch.status = status;
        batch.current_item_id = "b-1";
        return batch;
    }
    bool has(BatchSlot<std::set<std::string>>& slot, const std::string& id) {
        // The lookup runs inside the slot's callback and only a bool leaves it, so no reference to
        // the set outlives the access.
        return slot.with([&](auto& ids) { return ids.contains(id); });
    }
    std::optional<std::string> mode_of(const std::string& id) {
        // The explicit return type is needed because the two returns yield different types,
        // nullopt and a string. Testing contains first keeps "no mode recorded" apart from a
        // recorded empty string.
        return registry().resume_modes.with([&](auto& modes) -> std::optional<std::string> {
            if (!modes.contains(id)) return std::nullopt;
            return modes.at(id);
        });
    }
    std::optional<std::string> notes_of(const std::string& id) {
        // An absent entry gives nullopt and an empty note gives "". The tests rely on that
        // difference: a restart without notes records "", while a resume between items records
        // nothing.
        return registry().resume_notes.with([&](auto& notes) -> std::optional<std::string> {
            if (!notes.contains(id)) return std::nullopt;
            return notes.at(id);
        });
    }
    std::vector<std::string> live_event_titles() {
        // The titles are copied out so a test can count them; a count of zero is how a test proves
        // that no stop was attempted.
        std::vector<std::string> out;
        for (const auto& event : exploration_service(state).exploration_events_since(std::nullopt, 0).events) {
            out.push_back(event.title);
        }
        return out;
    }
    // An exploration session row with a "ui-implementation" stage holding `output`.
    std::int64_t session_with_stage(const std::optional<std::string>& output) {
        exec("INSERT INTO exploration_session (product_id, status, created_at, updated_at) VALUES (?, 'paused', 't', 't')",
             {product.id});
        // The inner block ends the statement and releases the connection before ensure_stage goes
        // to the database itself. MAX(id) finds the row inserted above as long as nothing else
        // adds sessions at the same time.
        std::int64_t id = 0;
        {
            auto connection = state.db->acquire();
            db::Statement statement(*connection, "SELECT MAX(id) FROM exploration_session");
            statement.step();
            id = statement.column_int64(0);
        }
        ensure_stage(state, id, ExplorationStage::UiImplementation);
        // With nullopt the stage row exists but has no output, which is a case of its own for
        // resume notes. The artifact path is set so that a later rewrite of the output can be seen
        // to drop it.
        if (output) save_stage_output(state, id, ExplorationStage::UiImplementation, *output, "artifact.txt");
        return id;
    }
    StageOutput stage_output(std::int64_t session) {
        // Both dereferences need a value: the session must have this stage and the stage must have
        // output. Tests for a stage without output call load_stage directly instead.
        return deserialize_stage_output(*load_stage(state, session, ExplorationStage::UiImplementation)->output_json);
    }
};

// Refusals are checked in three layers: status of a known batch, validity of the mode, and
// existence of the batch. No refused command may publish an event.
TEST_F(BatchControlsTest, CommandsRefuseUnknownAndFinishedBatches) {
    for (const std::string status : {"succeeded", "failed", "cancelled"}) {
        put_batch(running_batch(41, status));
        EXPECT_EQ(status_and_code_of([&] { pause_exploration_batch(state, "b"); }), "409 exploration.batchNotActive") << status;
        EXPECT_EQ(status_and_code_of([&] { cancel_exploration_batch(state, "b"); }), "409 exploration.batchNotActive") << status;
        EXPECT_EQ(status_and_code_of([&] { resume_exploration_batch(state, "b", "continue", std::nullopt); }),
                  "409 exploration.batchNotPaused")
            << status;
    }
    // The empty mode passes validation here, since the refusal is about the batch's status and not
    // about the mode.
    for (const std::string status : {"queued", "running"}) {
        put_batch(running_batch(41, status));
        EXPECT_EQ(status_and_code_of([&] { resume_exploration_batch(state, "b", "", std::nullopt); }),
                  "409 exploration.batchNotPaused");
    }
    // The batch does not exist either, yet the answer is 400 and not 404, so the mode is checked
    // before the lookup. Matching is exact: a capital letter or a leading space is enough to be
    // refused.
    for (const std::string mode : {"Restart", "resume", " continue"}) {
        EXPECT_EQ(status_and_code_of([&] { resume_exploration_batch(state, "nope", mode, std::nullopt); }),
                  "400 exploration.batchResumeModeInvalid")
            << mode;
    }
    EXPECT_EQ(status_and_code_of([&] { pause_exploration_batch(state, "nope"); }), "404 exploration.batchNotFound");
    EXPECT_EQ(status_and_code_of([&] { cancel_exploration_batch(state, "nope"); }), "404 exploration.batchNotFound");
    EXPECT_EQ(status_and_code_of([&] { resume_exploration_batch(state, "nope", "restart", std::nullopt); }),
              "404 exploration.batchNotFound");
    // A paused batch without run settings cannot run again.
    put_batch(running_batch(41, "paused"));
    // Emptying the run settings leaves the batch itself in place and paused, so the 404 below
    // comes from the missing settings.
    registry().runs.with([](auto& runs) { runs.clear(); });
    EXPECT_EQ(status_and_code_of([&] { resume_exploration_batch(state, "b", "continue", std::nullopt); }),
              "404 exploration.batchNotFound");
    EXPECT_TRUE(drain_batch_events(events).empty());
}

// Pausing only records a request and stops the session; the batch's status is left for the worker
// to change. The stop depends on the current item's session id matching the live session: 41
// against 99 does nothing, 41 against 41 stops it.
TEST_F(BatchControlsTest, PauseRecordsTheRequestAndStopsOnlyTheBatchsOwnSession) {
    put_batch(running_batch(41));
    live_session(99);  // a session that is not the batch's
    auto answer = pause_exploration_batch(state, "b");
    EXPECT_EQ(answer.status, "running");  // the worker marks it paused
    EXPECT_TRUE(has(registry().pause_requests, "b"));
    // A stop attempt leaves one user event in the live session's log.
    EXPECT_TRUE(live_event_titles().empty());

    // The first request is still recorded at this point, so this also shows that a second pause is
    // accepted and tries the stop again.
    live_session(41);
    pause_exploration_batch(state, "b");
    EXPECT_EQ(live_event_titles().size(), 1u);

    // A paused batch passes; a current item without a session stops nothing.
    registry().pause_requests.with([](auto& ids) { ids.clear(); });
    // The slot was cleared just before, so the request found below must come from this call even
    // though the batch is already paused.
    put_batch(running_batch(std::nullopt, "paused"));
    answer = pause_exploration_batch(state, "b");
    EXPECT_EQ(answer.status, "paused");
    EXPECT_TRUE(has(registry().pause_requests, "b"));
    EXPECT_TRUE(drain_batch_events(events).empty());
}

TEST_F(BatchControlsTest, CancelMarksOpenItemsAndStopsOnlyTheBatchsOwnSession) {
    // One item for each kind of status: the first four are open and must be cancelled, the last
    // four are finished and must keep what they have.
    auto batch = make_batch("b", {"blocked", "pending", "pending", "pending", "succeeded", "failed", "skipped",
                                  "interrupted"});
    batch.items[0].session_id = 41;
    batch.status = "paused";
    batch.current_item_id = "b-1";
    put_batch(batch);
    live_session(99);
    // The active slot names a different batch beforehand, so finding it empty after the cancel
    // shows that the cancel cleared it.
    registry().active_batch_id.with([](auto& id) { id = "other"; });

    const auto answer = cancel_exploration_batch(state, "b");
    EXPECT_EQ(answer.status, "cancelled");
    EXPECT_FALSE(answer.current_item_id);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(answer.items[i].status, "cancelled");
        EXPECT_EQ(answer.items[i].failure_type, "cancelled");
        EXPECT_EQ(answer.items[i].message, "批量探索已取消");
        EXPECT_TRUE(answer.items[i].finished_at);
    }
    for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(answer.items[i].status, batch.items[i].status);
    // All eight items count as completed. The six skipped ones are the four just cancelled plus
    // the ones that were already "skipped" and "interrupted"; the remaining two are the success
    // and the failure.
    EXPECT_EQ(answer.completed, 8u);
    EXPECT_EQ(answer.skipped, 6u);
    EXPECT_EQ(answer.succeeded, 1u);
    EXPECT_EQ(answer.failed, 1u);
    EXPECT_TRUE(has(registry().cancel_requests, "b"));
    EXPECT_FALSE(registry().active_batch_id.with([](auto& id) { return id; }));
    EXPECT_EQ(exploration_service(state).exploration_state_snapshot().status, "exploring") << "not the batch's session";
    const auto published = drain_batch_events(events);
    // Exactly one event is sent for the whole cancel, not one for each item, and its items already
    // carry the localised message.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["status"], "cancelled");
    EXPECT_TRUE(published[0]["items"][0].contains("messageI18n"));

    // The batch's own live session is stopped.
    put_batch(running_batch(41));
    // Now the live session id equals the current item's, so the same command must take the session
    // out of "exploring".
    live_session(41);
    cancel_exploration_batch(state, "b");
    EXPECT_NE(exploration_service(state).exploration_state_snapshot().status, "exploring");
}

// A mode and notes are recorded only when there is an interrupted item for the worker to pick up.
// With the current item already succeeded, resume just sets the batch running and clears the pause
// request and reason.
TEST_F(BatchControlsTest, ResumeBetweenItemsAndWithAnInterruptedItem) {
    auto between = running_batch(std::nullopt, "paused");
    between.items[0].status = "succeeded";
    between.pause_reason = "user";
    put_batch(between, false);
    registry().pause_requests.with([](auto& ids) { ids.insert("b"); });
    // Notes made only of whitespace count as no notes, so the agent is not started and the run
    // count below stays at zero. The empty mode is accepted as well.
    auto answer = resume_exploration_batch(state, "b", "", "  \n ");
    EXPECT_EQ(answer.status, "running");
    EXPECT_FALSE(answer.pause_reason);
    EXPECT_EQ(answer.current_item_id, "b-1");
    EXPECT_FALSE(has(registry().pause_requests, "b"));
    EXPECT_FALSE(mode_of("b"));
    EXPECT_FALSE(notes_of("b"));
    EXPECT_EQ(get_active_exploration_batch(registry())->id, "b");
    EXPECT_EQ(runs(), 0u);
    const auto published = drain_batch_events(events);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["status"], "running");

    auto interrupted = running_batch(41, "paused");
    // A blocked current item is one that was interrupted, so this time the mode must be recorded,
    // with "" as the note because none was given.
    interrupted.items[0].status = "blocked";
    interrupted.pause_reason = "intervention";
    put_batch(interrupted);
    resume_exploration_batch(state, "b", "restart", std::nullopt);
    EXPECT_EQ(mode_of("b"), "restart");
    EXPECT_EQ(notes_of("b"), "");
    // The status is set back by hand because resume refuses a running batch. The second resume
    // must then replace "restart" with "continue".
    registry().batches.with([](auto& batches) { batches["b"].status = "paused"; });
    resume_exploration_batch(state, "b", "continue", std::nullopt);
    EXPECT_EQ(mode_of("b"), "continue");
}

// One resume with notes is followed through everything it changes: the recorded note, the agent's
// prompt, the run settings and the stored stage output. Both merges keep existing entries, add new
// ones and drop duplicates.
TEST_F(BatchControlsTest, ResumeNotesMergeIntoSettingsAndTheItemsStage) {
    // The stored text is deliberately uneven: scenarios sit under "cases" with "b" before "a",
    // their ids use two different keys, and "mystery" is an unknown field. The merge has to read
    // all of this and write it back in one regular form.
    const std::string original =
        R"({"summary":"s","irYaml":"y","revision":3,"cases":{"b":{"testCaseId":"b","title":"B","status":"ok","summary":"","changedFiles":[],"gaps":[],"attempt":1,"threadFallback":false},"a":{"scenarioId":"a","title":"A","status":"ok","summary":"","changedFiles":[],"gaps":["g"],"attempt":2,"threadFallback":true}},"userDirectives":["不要使用真实支付"],"forbiddenTargets":[{"id":30,"title":"旧","kind":"feature"}],"mystery":1})";
    const auto session = session_with_stage(original);
    auto batch = running_batch(session, "paused");
    put_batch(batch);
    // These settings overlap the agent's answer: the rule is repeated there and must appear once,
    // and the excluded ids are out of order so that sorting shows.
    registry().runs.with([](auto& runs) {
        runs["b"].rules = {"保持演示项目"};
        runs["b"].start.excluded_node_ids = {112, 3};
    });
    script({{"answer",
             R"({"rules":["保持演示项目","不要使用真实支付","每次先切换到项目A"],"ignoredTargets":[{"nodeId":20,"title":"设置","scope":"subtree"}]})"}});

    const auto answer = resume_exploration_batch(state, "b", "continue", "  跳过设置模块，另外保持演示项目  ");
    EXPECT_EQ(answer.status, "running");
    // The recorded note is the user's own text with the outer spaces trimmed, not the rules the
    // agent drew from it.
    EXPECT_EQ(notes_of("b"), "跳过设置模块，另外保持演示项目");
    const auto prompt = qorva::testing::read_text_file(temp / "record/stdin.txt");
    // The prompt must point out the current item, here position 1, node 11, and give its exact
    // title, so that the agent can relate a note to it.
    EXPECT_NE(prompt.find("* 1. · 11 `退款` (running)"), std::string::npos);
    EXPECT_NE(prompt.find("- 精确标题：退款\n"), std::string::npos);

    const auto run = settings("b");
    EXPECT_EQ(run.rules, (std::vector<std::string>{"保持演示项目", "不要使用真实支付", "每次先切换到项目A"}));
    // The agent named only node 20, but its scope is "subtree", so its child 21 is ignored too.
    // The excluded ids then become 3 and 112 from before plus 20 and 21, in ascending order.
    EXPECT_TRUE(run.ignored_node_ids.contains(20) && run.ignored_node_ids.contains(21));
    EXPECT_EQ(run.start.excluded_node_ids, (std::vector<std::int64_t>{3, 20, 21, 112}));

    const auto output = stage_output(session);
    // The order differs from the run's rules because each list keeps its own earlier entries
    // first: the stage already held the payment directive, the run already held the demo project
    // rule.
    EXPECT_EQ(output.user_directives,
              (std::vector<std::string>{"不要使用真实支付", "保持演示项目", "每次先切换到项目A"}));
    ASSERT_EQ(output.forbidden_targets.size(), 2u);
    EXPECT_EQ(output.forbidden_targets[0].id, 20);  // the module only, not its feature
    EXPECT_EQ(output.forbidden_targets[0].kind, "module");
    EXPECT_EQ(output.forbidden_targets[1].id, 30);
    EXPECT_EQ(output.revision, 3);
    EXPECT_EQ(output.scenarios.begin()->first, "a");
    // Rewriting the output also clears the "artifact.txt" path that session_with_stage had stored.
    EXPECT_TRUE(load_stage(state, session, ExplorationStage::UiImplementation)->artifact_path == std::nullopt);
    const auto written = *load_stage(state, session, ExplorationStage::UiImplementation)->output_json;
    // The raw text is checked as well as the parsed form: the unknown field is gone, and the
    // scenarios are written under "scenarios" with "a" first.
    EXPECT_EQ(written.find("mystery"), std::string::npos);
    EXPECT_NE(written.find(R"("scenarios":{"a":)"), std::string::npos);
}

// When the notes say to ignore the very feature the current item explores, its stage output must
// not be touched. The run settings still take the ignored node and the new rule.
TEST_F(BatchControlsTest, ResumeNotesIgnoringTheCurrentFeatureLeaveItsSessionAlone) {
    const std::string original = R"({"userDirectives":[]})";
    const auto session = session_with_stage(original);
    put_batch(running_batch(session, "paused"));
    script({{"answer", R"({"rules":["只看首页"],"ignoredTargets":[{"nodeId":11,"title":"退款","scope":"node"}]})"}});
    resume_exploration_batch(state, "b", "continue", "跳过退款");
    // The comparison is with the raw stored text, so a change of formatting or an added field
    // would fail it, not just a changed directive.
    EXPECT_EQ(*load_stage(state, session, ExplorationStage::UiImplementation)->output_json, original);
    EXPECT_TRUE(settings("b").ignored_node_ids.contains(11));
    EXPECT_EQ(settings("b").rules, (std::vector<std::string>{"只看首页"}));
}

// The agent's answer must be obtained and its targets resolved before resume changes anything.
// After either failure the batch is still paused, its pause request still stands, and a retry
// starts from the same state.
TEST_F(BatchControlsTest, FailedResumeAnalysisLeavesTheBatchPaused) {
    put_batch(running_batch(41, "paused"));
    registry().pause_requests.with([](auto& ids) { ids.insert("b"); });
    struct Case {
        std::string name;
        json script;
        std::string outcome;
    };
    for (const auto& c : std::vector<Case>{
             {"agent fails", {{"exitCode", 1}, {"stderr", {"boom"}}}, "502 exploration.codexFailed"},
             {"unknown target",
              {{"answer", R"({"rules":["r"],"ignoredTargets":[{"nodeId":null,"title":"无此节点","scope":"node"}]})"}},
              "400 exploration.ignoredTargetNotFound"}}) {
        script(c.script);
        EXPECT_EQ(status_and_code_of([&] { resume_exploration_batch(state, "b", "restart", "新的说明"); }), c.outcome) << c.name;
        EXPECT_EQ(stored("b").status, "paused");
        EXPECT_TRUE(has(registry().pause_requests, "b"));
        EXPECT_FALSE(mode_of("b"));
        // In the second case the answer held a usable rule "r". It must not be kept when one of
        // the answer's targets cannot be found, so the notes are applied whole or not at all.
        EXPECT_TRUE(settings("b").rules.empty());
    }
    EXPECT_TRUE(drain_batch_events(events).empty());
}

// Having no output is normal and has nothing to merge into, so resume succeeds and leaves it
// empty. Output that cannot be read is an error, and the batch must then stay paused.
TEST_F(BatchControlsTest, StageWithoutOutputOrUnreadableOutput) {
    const auto bare = session_with_stage(std::nullopt);
    put_batch(running_batch(bare, "paused"));
    script({{"answer", R"({"rules":["r1"],"ignoredTargets":[]})"}});
    resume_exploration_batch(state, "b", "continue", "说明");
    EXPECT_FALSE(load_stage(state, bare, ExplorationStage::UiImplementation)->output_json);

    const auto broken = session_with_stage(R"({"paused":{}})");
    put_batch(running_batch(broken, "paused"));
    EXPECT_EQ(status_and_code_of([&] { resume_exploration_batch(state, "b", "continue", "说明"); }), "500 internal.error");
    EXPECT_EQ(stored("b").status, "paused");
}

// A worker polling the paused batch acts as soon as it reads "running": by
// then the pause request must be gone (or it pauses the batch again) and the
// interrupted item's mode recorded (or it resumes the item as "continue").
TEST_F(BatchControlsTest, AWorkerThatSeesTheBatchRunningFindsTheResumeComplete) {
    auto paused = running_batch(41, "paused");
    paused.items[0].status = "blocked";
    put_batch(paused);
    std::atomic<bool> done{false};
    std::atomic<int> seen_running{0};
    std::atomic<int> incomplete{0};
    // Each round pauses the batch again; a look that straddles that reset is not counted.
    std::atomic<int> round{0};
    std::thread worker([&] {
        while (!done) {
            // The round is read before the batch and compared again after the checks. For example,
            // if the batch is read as running in round 4 and the main loop then resets it, the
            // slots may already belong to round 5, so the look is dropped.
            const int before = round;
            const auto batch = lookup_exploration_batch(registry(), "b");
            if (!batch || batch->status != "running") continue;
            const bool complete = !has(registry().pause_requests, "b") && mode_of("b") == "restart";
            if (round != before) continue;
            ++seen_running;
            if (!complete) ++incomplete;
        }
    });
    // Holding the pause-request slot now and then stretches the moments
    // between the resume's steps, so a step taken too late is seen.
    std::thread holder([&] {
        while (!done) {
            registry().pause_requests.with([](auto&) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 1000; ++i) {
        // Paused before the round changes: a look that starts in the new
        // round can only find the batch paused, or running by this resume.
        registry().batches.with([](auto& batches) { batches["b"].status = "paused"; });
        // The round changes before the pause request is inserted and the mode erased. If it
        // changed afterwards, a look begun in the old round could find those slots already reset,
        // still see the old number, and be counted as an incomplete resume.
        ++round;
        registry().pause_requests.with([](auto& ids) { ids.insert("b"); });
        registry().resume_modes.with([](auto& modes) { modes.erase("b"); });
        resume_exploration_batch(state, "b", "restart", std::nullopt);
    }
    // Both threads use local variables by reference, so they must be told to stop and be joined
    // before the test returns.
    done = true;
    worker.join();
    holder.join();
    // Without this check the test would also pass if the worker had never once caught the batch
    // running.
    EXPECT_GT(seen_running.load(), 0);
    EXPECT_EQ(incomplete.load(), 0);
}

// A cancel that lands while the resume's notes are being read wins: the
// resume must not bring a cancelled batch back to "running" without a worker.
TEST_F(BatchControlsTest, CancelDuringResumeAnalysisStaysCancelled) {
    put_batch(running_batch(41, "paused"));
    script({{"answer", R"({"rules":[],"ignoredTargets":[]})"}, {"sleepMs", 3000}});
    auto resume = std::async(std::launch::async,
                             [&] { return status_and_code_of([&] { resume_exploration_batch(state, "b", "continue", "慢"); }); });
    // The agent has started once its run is recorded; it then holds the
    // resume for three seconds, ample time for the cancel on a loaded machine.
    for (int i = 0; i < 400 && runs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cancel_exploration_batch(state, "b").status, "cancelled");
    // The batch was paused when the resume began, so this refusal shows that the status is checked
    // again after the agent has answered.
    EXPECT_EQ(resume.get(), "409 exploration.batchNotPaused");
    EXPECT_EQ(stored("b").status, "cancelled");
    EXPECT_FALSE(get_active_exploration_batch(registry()));
}

// The worker finishes the batch while the cancel stops its session: the
// batch's real outcome stands and the cancel is refused.
TEST_F(BatchControlsTest, CancelRacingTheBatchsCompletionKeepsTheOutcome) {
    auto batch = running_batch(41);
    // Only the first item is still open, so the callback can complete the whole batch by finishing
    // that one item.
    batch.items[1].status = batch.items[2].status = "succeeded";
    put_batch(batch);
    live_session(41);
    // The stop publishes the live session's change; the batch completes right then.
    auto watcher = state.hub->subscribe();
    // The callback changes the registry in the middle of the cancel, after its first status check
    // has passed. This fixes the moment of the race without relying on sleeps.
    watcher.set_notify([this] {
        registry().batches.with([](auto& batches) {
            batches["b"].status = "succeeded";
            batches["b"].items[0].status = "succeeded";
        });
    });
    EXPECT_EQ(status_and_code_of([&] { cancel_exploration_batch(state, "b"); }), "409 exploration.batchNotActive");
    // The callback is removed before the results are read, so nothing that happens later can write
    // to the batch again.
    watcher.clear_notify();
    EXPECT_EQ(stored("b").status, "succeeded");
    EXPECT_EQ(stored("b").items[0].status, "succeeded");
    EXPECT_TRUE(drain_batch_events(events).empty());
}

// What a connecting client is sent: the active batch, localised.
TEST_F(BatchControlsTest, ServiceHandsOutTheActiveBatchLocalised) {
    EXPECT_FALSE(active_exploration_batch_view(state));
    auto batch = running_batch(41, "paused");
    batch.items[1].status = "cancelled";
    batch.items[1].message = "批量探索已取消";
    put_batch(batch);
    const auto active = active_exploration_batch_view(state);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->items[1].message_i18n->code, "server.exploration.batchCancelled");
    // The localised message is added to the copy that is handed out; the stored batch keeps only
    // the plain message.
    EXPECT_FALSE(stored("b").items[1].message_i18n);
    // Changing the status alone is enough: a batch that has finished is not reported as active.
    registry().batches.with([](auto& batches) { batches["b"].status = "failed"; });
    EXPECT_FALSE(active_exploration_batch_view(state));
}

// These two helpers need no database or registry, so the test runs without the fixture on a small
// outline: 5 with child 7, and 9 with child 8.
TEST(ResumeNotesRecords, ForbiddenTargetsAndDirectives) {
    auto n = [](std::int64_t id, std::optional<std::int64_t> parent, std::string kind) {
        docs_store::OutlineNode node;
        node.id = id;
        node.parent_id = parent;
        node.level = parent ? 2 : 1;
        node.kind = std::move(kind);
        node.title = "N" + std::to_string(id);
        return node;
    };
    OutlineNodes nodes{n(5, std::nullopt, "module"), n(7, 5, "feature"), n(9, std::nullopt, "section"),
                       n(8, 9, "feature")};
    auto ids = [](const std::vector<ForbiddenTarget>& targets) {
        std::vector<std::int64_t> out;
        for (const auto& t : targets) out.push_back(t.id);
        return out;
    };
    // A node whose parent is also ignored is left out, because the parent covers it: 7 falls under
    // 5, and 8 under 9. The order of the given ids does not matter, and 404, which is not in the
    // outline, is dropped.
    EXPECT_EQ(ids(collect_forbidden_targets(nodes, {7, 5})), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(ids(collect_forbidden_targets(nodes, {8, 9, 404})), (std::vector<std::int64_t>{9}));
    // Node 9 is a "section" in the outline but is reported as a "module".
    EXPECT_EQ(collect_forbidden_targets(nodes, {9})[0].kind, "module");
    // A node marked as removed is no longer a target, even when its id is given explicitly.
    nodes[0].change_kind = "removed";
    EXPECT_TRUE(collect_forbidden_targets(nodes, {5}).empty());

    StageOutput output;
    // The text is trimmed first and then cut: 2500 letters become 2000, and the surrounding spaces
    // do not use up any of that limit.
    EXPECT_TRUE(add_user_directive(output, "  " + std::string(2500, 'x') + " "));
    EXPECT_EQ(output.user_directives[0].size(), 2000u);
    // This text equals the directive as stored after the cut, so it is a duplicate and is refused,
    // as is a blank one. The list therefore still has one entry.
    EXPECT_FALSE(add_user_directive(output, std::string(2000, 'x')));
    EXPECT_FALSE(add_user_directive(output, " \n\t"));
    EXPECT_EQ(output.user_directives.size(), 1u);
}

}  // namespace
}  // namespace qorva::exploration
