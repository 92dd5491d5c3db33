// Stage rows and their transitions, the stage retry, the session rows'
// start-up recovery and save, evidence files, the action ledger and the
// automatic run with stand-ins for the agent loop and the orchestrator.
#include <gtest/gtest.h>

#include <thread>

#include "core/error.hpp"
#include "core/text.hpp"
#include "services/exploration/live/auto_run.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "services/exploration/live/staged.hpp"
#include "services/llm/billing.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"

namespace qorva::exploration {
namespace {

using testing::ExplorationFixture;
using S = StageStatus;
using E = ExplorationStage;

using qorva::testing::status_and_code_of;

// Each test gets one product with one session in status "exploring". The fixture base is
// constructed before these members, so the database behind add_product is ready when they
// initialise.
class Sessions : public ::testing::Test, public ExplorationFixture {
protected:
    std::int64_t product = add_product("demo");
    // Must stay declared after product: members initialise in declaration order, and this row
    // needs the product's id.
    std::int64_t session = add_session(product, "exploring", "2026-01-01T00:00:00.000Z");
};

// Walks a single stage row through its statuses. status_and_code_of turns a thrown error into
// "status code" text and a normal return into "ok", so refusals and successes fit in one table.
TEST_F(Sessions, StageTransitionsFollowTheTable) {
    const auto created = ensure_stage(state, session, E::UiDraft);
    EXPECT_EQ(created.status, S::Pending);
    EXPECT_FALSE(created.started_at.has_value());
    // Asking again for a stage that has a row returns that row; callers may ensure a stage without
    // checking first.
    EXPECT_EQ(ensure_stage(state, session, E::UiDraft).id, created.id);

    struct Step {
        S target;
        std::string expected;
    };
    // The steps share one row, so their order matters: what is expected depends on the status the
    // previous step left. Paused is refused while the row is pending but accepted after
    // WaitingUser. Repeating Running or Failed is accepted, while leaving Failed for Running is
    // refused; a reset is what brings such a row back.
    const std::vector<Step> steps = {
        {S::Paused, "400 exploration.invalidStageTransition"},
        {S::Running, "ok"},
        {S::Running, "ok"},
        {S::WaitingUser, "ok"},
        {S::Paused, "ok"},
        {S::WaitingUser, "400 exploration.invalidStageTransition"},
        {S::Running, "ok"},
        {S::Failed, "ok"},
        {S::Failed, "ok"},
        {S::Running, "400 exploration.invalidStageTransition"},
    };
    // Holds the start time seen at the first accepted Running. The repeated Running and the resume
    // after a pause must both leave it alone, so started_at tells when the stage first began, not
    // when it last resumed.
    std::string first_start;
    for (const auto& step : steps) {
        EXPECT_EQ(status_and_code_of([&] { transition_stage_status(state, session, E::UiDraft, step.target); }), step.expected)
            << to_text(step.target);
        const auto record = *load_stage(state, session, E::UiDraft);
        if (step.target == S::Running && step.expected == "ok") {
            if (first_start.empty()) first_start = *record.started_at;
            EXPECT_EQ(*record.started_at, first_start);
            EXPECT_FALSE(record.finished_at.has_value());
        }
    }
    // The last step, Running after Failed, was refused, so the finish time set by Failed must
    // still be there.
    EXPECT_TRUE(load_stage(state, session, E::UiDraft)->finished_at.has_value());
    // No row was ensured for this stage. A transition reports the missing row and does not create
    // one.
    EXPECT_EQ(status_and_code_of([&] { transition_stage_status(state, session, E::HelpDocument, S::Running); }), "404 exploration.stageMissing");

    // A status text outside the known set is an internal error both when reading and when changing
    // the row; it is not mapped to some default status.
    exec("UPDATE exploration_stage SET status = 'odd' WHERE id = ?", {created.id});
    EXPECT_EQ(status_and_code_of([&] { transition_stage_status(state, session, E::UiDraft, S::Running); }), "500 internal.error");
    EXPECT_EQ(status_and_code_of([&] { load_stage(state, session, E::UiDraft); }), "500 internal.error");
}

// Four threads race to create the same stage. Whoever loses the race must get the winner's row
// back, not an error or a second row.
TEST_F(Sessions, ConcurrentEnsureCreatesOneRow) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector is not
    // resized under them; no lock is needed.
    std::vector<std::int64_t> ids(4);
    // The index is captured by value because the loop changes i while earlier threads may still be
    // running.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { ids[i] = ensure_stage(state, session, E::AgentLoop).id; });
    for (auto& thread : threads) thread.join();
    for (auto id : ids) EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_stage WHERE session_id = ?", {session}), 1);
}

// Fills the columns of three stages, then compares the two resets: the retry one keeps the input,
// output, artifact and thread id, and the plain one clears them.
TEST_F(Sessions, ResetsKeepOrClearTheWork) {
    for (auto stage : {E::UiDraft, E::UiImplementation, E::HelpDocument}) {
        ensure_stage(state, session, stage);
        transition_stage_status(state, session, stage, S::Running);
        // The stage is finished first and the other columns are saved afterwards, so the saves are
        // also shown to work on a row that has already failed.
        complete_stage(state, session, stage, S::Failed, "{\"out\":1}", std::string("a.yaml"));
        save_stage_input(state, session, stage, "{\"in\":1}");
        save_stage_thread_id(state, session, stage, "thread");
        save_stage_error(state, session, stage, "x.failed", "boom");
        save_stage_progress(state, session, stage, "{}");
    }
    const auto kept = reset_stage_for_retry(state, session, E::UiImplementation);
    EXPECT_EQ(kept.status, S::Pending);
    EXPECT_EQ(kept.input_json, std::optional<std::string>("{\"in\":1}"));
    EXPECT_EQ(kept.output_json, std::optional<std::string>("{\"out\":1}"));
    EXPECT_EQ(kept.artifact_path, std::optional<std::string>("a.yaml"));
    EXPECT_EQ(kept.codex_thread_id, std::optional<std::string>("thread"));
    // The values are joined with "or", so the check passes just when all four are empty: a retry
    // drops the error, the progress and both times.
    EXPECT_FALSE(kept.error_code || kept.progress_json || kept.started_at || kept.finished_at);
    const auto cleared = reset_stage(state, session, E::UiDraft);
    EXPECT_FALSE(cleared.input_json || cleared.output_json || cleared.artifact_path || cleared.codex_thread_id);
    // The stages are reset in list order. HelpDocument has a row, AgentLoop has none, so the call
    // throws at the second entry.
    EXPECT_EQ(status_and_code_of([&] { reset_stages(state, session, {E::HelpDocument, E::AgentLoop, E::UiDraft}); }),
              "404 exploration.stageMissing");
    // The row was Failed before the throwing call and is Pending now: resets made before the
    // missing stage stay in place, with no rollback.
    EXPECT_EQ(load_stage(state, session, E::HelpDocument)->status, S::Pending);

    // A row marked deleted still stands in the way: ensure_stage neither revives it nor adds a new
    // one beside it, but throws.
    exec("UPDATE exploration_stage SET deleted = 1 WHERE stage = 'ui-draft'");
    EXPECT_EQ(status_and_code_of([&] { ensure_stage(state, session, E::UiDraft); }), "500 internal.error");
}

TEST_F(Sessions, RetryChecksTheLiveViewResetsRowsAndSendsTheCommand) {
    auto& live = service();
    // With no exploration set up in the service, the answer is a conflict (409), unlike the 404
    // that the row functions give for a missing row.
    EXPECT_EQ(status_and_code_of([&] { retry_exploration_stage(state); }), "409 exploration.stageMissing");
    ExplorationStateView view;
    view.status = "failed";
    view.session_id = session;
    view.stage = "completed";
    // The handles are kept in a variable because they hold the receiving end of the commands; the
    // retry can deliver its command just while they exist.
    auto handles = live.replace_exploration_state(view);
    EXPECT_EQ(status_and_code_of([&] { retry_exploration_stage(state); }), "409 exploration.stageCompleted");
    view.stage = "ui-implementation";
    view.stage_status = "running";
    handles = live.replace_exploration_state(view);
    EXPECT_EQ(status_and_code_of([&] { retry_exploration_stage(state); }), "409 exploration.stageRunning");

    // A failed stage may be retried. The error put on the view here lets the test see that the
    // retry removes it.
    view.stage_status = "failed";
    view.last_error = read_status_text("boom");
    handles = live.replace_exploration_state(view);
    // Both stages get the same input and error, so the different treatment shows: the retried
    // stage keeps its input, the help document after it is cleared.
    for (auto stage : {E::UiImplementation, E::HelpDocument}) {
        ensure_stage(state, session, stage);
        save_stage_input(state, session, stage, "in");
        save_stage_error(state, session, stage, "c", "m");
    }
    // Takes out what has been published so far, so that the types compared below come from the
    // retry alone.
    published();
    const auto answered = retry_exploration_stage(state);
    EXPECT_EQ(answered.status, "ready");
    EXPECT_EQ(answered.last_step, "Restarting the exploration stage");
    EXPECT_FALSE(answered.last_error.has_value());
    EXPECT_EQ(load_stage(state, session, E::UiImplementation)->input_json, std::optional<std::string>("in"));
    EXPECT_FALSE(load_stage(state, session, E::HelpDocument)->input_json.has_value());
    // The wait has a limit, so a command that is not sent fails the test instead of blocking it.
    const auto command = handles.commands.receive_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(command);
    // std::get throws if the variant holds another kind of command, so this line checks the kind
    // as well as the stage.
    EXPECT_EQ(std::get<ContinueCommand>(*command).stage, E::UiImplementation);
    const auto events = live.exploration_events_since(std::nullopt, 0).events;
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].title_i18n);
    EXPECT_EQ(events[0].title_i18n->code, "server.exploration.stageRetry.ui-implementation");
    EXPECT_EQ(events[0].title, "Preparing to retry exploring and writing the program");
    std::vector<std::string> types;
    // The comparison below includes the order: the event goes out first, then the toolbar state.
    for (const auto& event : published()) types.push_back(event["type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"exploration.event", "exploration.toolbar-state"}));

    // Without a loop the rows are reset and the view is ready, but the answer is 409.
    view.stage = "ui-draft";
    view.stage_status.reset();
    { auto ended = live.replace_exploration_state(view); }
    // The rows and the view are changed before the command is sent, so a failed send leaves them
    // changed.
    EXPECT_EQ(status_and_code_of([&] { retry_exploration_stage(state); }), "409 exploration.notReady");
    EXPECT_EQ(live.exploration_state_snapshot().status, "ready");
    // Nothing in this test created a ui-draft row, so finding one shows that the retry makes the
    // row when it is absent.
    EXPECT_EQ(load_stage(state, session, E::UiDraft)->status, S::Pending);
}

TEST_F(Sessions, RecoveryMarksBusySessionsInOrder) {
    // The names pair by position with the values given to add_session, so both lists must keep the
    // same order.
    const std::string columns = "stage, stage_status, stage_message, current_url, completed_count, workflow";
    const auto paused = add_session(product, "exploring", "2026-01-02T00:00:00.000Z", columns,
                                    {std::string("ui-implementation"), std::string("paused"), std::string("old"),
                                     std::string("https://app.test/x"), std::int64_t{3}, std::string("staged")});
    const auto finishing = add_session(product, "finishing", "2026-01-02T00:00:00.000Z", columns,
                                       {std::string("help-document"), std::string("succeeded"), std::string("done"),
                                        std::string("https://app.test/y"), std::int64_t{1}, std::string("staged")});
    // A session already paused is not busy, so recovery must pass it over.
    const auto idle = add_session(product, "paused", "2026-01-02T00:00:00.000Z");
    exec("INSERT INTO exploration_stage (session_id, stage, status, created_at, updated_at) VALUES "
         "(?, 'ui-implementation', 'paused', 'x', 'x'), (?, 'ui-draft', 'succeeded', 'x', 'x'), (?, 'help-document', 'pending', 'x', 'x')",
         {paused, paused, finishing});
    exec("INSERT INTO recording_session (id, product_id, outline_node_id, status, started_at, created_at, updated_at) "
         "VALUES ('r1', ?, 1, 'recording', 'x', 'x', 'x')",
         {product});

    // One call marks the busy sessions and stops the open recording, but hands back a single
    // session to resume.
    const auto recovered = recover_interrupted_explorations(state);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->view.session_id, session);  // the first row by id
    EXPECT_EQ(text("SELECT status FROM recording_session WHERE id = 'r1'"), "stopped");
    EXPECT_EQ(text("SELECT status || '|' || stage_status || '|' || stage_message || '|' || last_step FROM exploration_session WHERE id = ?",
                   {paused}),
              "interrupted|interrupted|" + std::string(kResumeMessage) + "|" + std::string(kResumeMessage));
    EXPECT_EQ(text("SELECT status || '|' || error_code FROM exploration_stage WHERE session_id = ? AND stage = 'ui-implementation'", {paused}),
              "interrupted|exploration.interrupted");
    // Finished work survives: the interruption touches the paused stage of this session and leaves
    // the succeeded one.
    EXPECT_EQ(text("SELECT status FROM exploration_stage WHERE session_id = ? AND stage = 'ui-draft'", {paused}), "succeeded");
    // This session was finishing and its stage had succeeded, so just the session status changes;
    // stage status and message stay. IFNULL is needed because joining a NULL with || would make
    // the whole text NULL.
    EXPECT_EQ(text("SELECT status || '|' || stage_status || '|' || stage_message || '|' || IFNULL(stage_updated_at, 'none') "
                   "FROM exploration_session WHERE id = ?",
                   {finishing}),
              "interrupted|succeeded|done|none");
    EXPECT_EQ(text("SELECT status FROM exploration_session WHERE id = ?", {idle}), "paused");
    // A pending stage had not begun, so there is nothing to interrupt.
    EXPECT_EQ(text("SELECT status FROM exploration_stage WHERE session_id = ?", {finishing}), "pending");

    // The same rows read again give the same views.
    exec("UPDATE exploration_session SET status = 'exploring' WHERE id IN (?, ?)", {session, paused});
    const auto again = recover_interrupted_explorations(state);
    EXPECT_EQ(again->view.session_id, session);
    // Takes the first session out of the running, so the next recovery returns the paused one and
    // its view can be checked.
    exec("UPDATE exploration_session SET status = 'interrupted' WHERE id = ?", {session});
    exec("UPDATE exploration_session SET status = 'exploring', stage_status = 'paused' WHERE id = ?", {paused});
    const auto view = recover_interrupted_explorations(state)->view;
    EXPECT_EQ(view.session_id, paused);
    EXPECT_EQ(view.status, "interrupted");
    EXPECT_EQ(view.stage_status, std::optional<std::string>("interrupted"));
    EXPECT_EQ(view.stage_message, std::optional<std::string>(kResumeMessage));
    // The start address of the recovered view comes from the row's current_url, and the step count
    // from completed_count, here 3.
    EXPECT_EQ(view.start_url, std::optional<std::string>("https://app.test/x"));
    EXPECT_EQ(view.step_count, 3);
    EXPECT_EQ(view.last_error_code, std::optional<std::string>("exploration.interrupted"));
    // The previous calls marked the busy sessions interrupted, so another recovery finds none and
    // returns an empty optional.
    EXPECT_FALSE(recover_interrupted_explorations(state).has_value());
}

TEST_F(Sessions, SaveEvidenceAndLedger) {
    ExplorationStateView view;
    save_exploration_session(state, view);  // no session: nothing written
    view.session_id = session;
    view.status = "ready";
    view.last_error = read_status_text("boom");
    view.recording_id = "rec";
    // The view names no workflow, and the row is saved with "legacy"; last_error goes into
    // failure_reason.
    save_exploration_session(state, view);
    EXPECT_EQ(text("SELECT status || '|' || failure_reason || '|' || workflow || '|' || recording_session_id FROM exploration_session WHERE id = ?",
                   {session}),
              "ready|boom|legacy|rec");
    // A view without a session is skipped quietly, but one naming a session with no row is an
    // error.
    view.session_id = 9999;
    EXPECT_EQ(status_and_code_of([&] { save_exploration_session(state, view); }), "500 internal.error");

    // Evidence lies under evidence/product id/session id, and paths given to read_evidence_file
    // are relative to that session folder.
    const auto folder = state.data_root / "evidence" / std::to_string(product) / std::to_string(session) / "shots";
    std::filesystem::create_directories(folder);
    qorva::testing::write_text_file(folder / "a.png", "png");
    qorva::testing::write_text_file(state.data_root / "secret.txt", "secret");
    EXPECT_EQ(read_evidence_file(state, session, "shots/a.png"), std::optional<std::string>("png"));
    // The climbing path leads to a file that exists: from shots, four steps up pass the session,
    // product and evidence folders and reach the data root. "./shots/a.png" also names a real
    // file. So these are refused for their form, not for a missing file. "shots" is a folder, and
    // the empty path names no file.
    for (const std::string bad : {"/shots/a.png", "C:\\a.png", "shots/../../../../secret.txt", "./shots/a.png", "shots", ""}) {
        EXPECT_FALSE(read_evidence_file(state, session, bad).has_value()) << bad;
    }
    // The file is still on disk; marking the session deleted is enough to hide it.
    exec("UPDATE exploration_session SET deleted = 1 WHERE id = ?", {session});
    EXPECT_FALSE(read_evidence_file(state, session, "shots/a.png").has_value());

    exec("INSERT INTO exploration_action (session_id, request_id, action, delivery_status, created_at, updated_at, deleted) "
         "VALUES (?, 'live', 'click', 'applied', 'x', 'x', 0), (?, 'gone', 'click', 'applied', 'x', 'x', 1)",
         {session, session});
    EXPECT_TRUE(find_action_ledger_entry(state, session, "live").has_value());
    EXPECT_FALSE(find_action_ledger_entry(state, session, "gone").has_value());
    // Request ids are compared with case, and the next line shows that they count within their own
    // session.
    EXPECT_FALSE(find_action_ledger_entry(state, session, "LIVE").has_value());
    EXPECT_FALSE(find_action_ledger_entry(state, session + 1, "live").has_value());
}

class AutoRun : public Sessions {
protected:
    // Used twice in a test, once for the view the service holds and once for the working view the
    // run changes, so both begin alike.
    ExplorationStateView working() {
        ExplorationStateView view;
        view.status = "exploring";
        view.session_id = session;
        view.stage = "agent-loop";
        view.stage_status = "running";
        return view;
    }

    // Replacing the state also starts a new event list, which is why tests that call this in a
    // loop can expect one event per run.
    void start_live() { handles = service().replace_exploration_state(working()); }

    // Kept as a member so that the run token and the command channel outlive start_live and last
    // through the run.
    std::optional<ExplorationRunHandles> handles;
    int stops = 0;
};

TEST_F(AutoRun, UserStopBeatsTheOutcome) {
    start_live();
    auto view = working();
    AutoRunCollaborators collaborators{
        [&](ExplorationStateView&, const CancellationToken& token) {
            stop_auto_exploration(state);
            // The token is cancelled by the time stop_auto_exploration returns, so the agent loop
            // can notice it at once.
            EXPECT_TRUE(token.is_cancelled());
            return S::Succeeded;
        },
        [&](const ExplorationStateView&) { ++stops; }};
    run_auto_exploration(state, view, handles->run_token, collaborators);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(view.status, "ready");
    EXPECT_EQ(view.last_step, "已停止自动探索");
    // The run writes the new status to the session row as well as to the view.
    EXPECT_EQ(text("SELECT status FROM exploration_session WHERE id = ?", {session}), "ready");
    const auto events = service().exploration_events_since(std::nullopt, 0).events;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "auto");
    EXPECT_EQ(events[0].title, "Automatic exploration stopped");
}

// The stop's marks on the working view are what the interface (and a batch
// waiting for the session) then sees: not a stage still running.
TEST_F(AutoRun, TheStoppedStageReachesThePublishedView) {
    start_live();
    auto view = working();
    view.stage_status = "running";
    AutoRunCollaborators collaborators{[&](ExplorationStateView&, const CancellationToken&) {
                                           stop_auto_exploration(state);
                                           return S::Cancelled;
                                       },
                                       [&](ExplorationStateView& stopped) { stopped.stage_status = "cancelled"; }};
    run_auto_exploration(state, view, handles->run_token, collaborators);
    const auto live = service().exploration_state_snapshot();
    EXPECT_EQ(live.status, "ready");
    EXPECT_EQ(live.stage_status, "cancelled");
}

// The whole session is cancelled before the stop arrives. The stop function still runs, but the
// view and row keep "exploring" and no event is added, unlike a plain user stop.
TEST_F(AutoRun, SessionCancelOnlyStopsTheStagedRun) {
    start_live();
    auto view = working();
    AutoRunCollaborators collaborators{[&](ExplorationStateView&, const CancellationToken&) {
                                           service().cancel_exploration_state();
                                           stop_auto_exploration(state);
                                           return S::Cancelled;
                                       },
                                       [&](const ExplorationStateView&) { ++stops; }};
    run_auto_exploration(state, view, handles->run_token, collaborators);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(view.status, "exploring");
    EXPECT_EQ(text("SELECT status FROM exploration_session WHERE id = ?", {session}), "exploring");
    EXPECT_TRUE(service().exploration_events_since(std::nullopt, 0).events.empty());
}

// With no stop requested, the outcome decides: success leaves the session exploring, cancellation
// makes it ready without an error, and an interruption makes it ready with an error naming the
// outcome.
TEST_F(AutoRun, OutcomesOnTheView) {
    struct Case {
        S outcome;
        std::string status;
        std::optional<std::string> last_error;
    };
    for (const auto& c : std::vector<Case>{{S::Succeeded, "exploring", std::nullopt},
                                           {S::Cancelled, "ready", std::nullopt},
                                           {S::Interrupted, "ready", "探索阶段结束：interrupted"}}) {
        start_live();
        auto view = working();
        view.last_error_code = "old";
        run_auto_exploration(state, view, handles->run_token,
                             {[&](ExplorationStateView&, const CancellationToken&) { return c.outcome; }, {}});
        EXPECT_EQ(view.status, c.status) << to_text(c.outcome);
        EXPECT_EQ(view.last_error, c.last_error) << to_text(c.outcome);
    }
}

// An exception from the agent loop must not leave run_auto_exploration; it is turned into a failed
// stage, a ready view and one event.
TEST_F(AutoRun, ErrorsFailTheActiveStage) {
    ensure_stage(state, session, E::AgentLoop);
    transition_stage_status(state, session, E::AgentLoop, S::Running);
    // The row is moved through Running to WaitingUser, so the failure is shown to reach a stage
    // that was waiting, not just one that was running.
    transition_stage_status(state, session, E::AgentLoop, S::WaitingUser);
    start_live();
    auto view = working();
    view.stage_status = "waiting-user";
    run_auto_exploration(state, view, handles->run_token,
                         {[&](ExplorationStateView&, const CancellationToken&) -> S {
                              // The pair carries the provider and the model; the provider ends up
                              // in last_error_provider on the view.
                              throw ModelBillingRequiredError(std::make_pair(std::string("openai"), std::string("gpt")));
                          },
                          {}});
    EXPECT_EQ(view.status, "ready");
    EXPECT_EQ(view.stage_status, std::optional<std::string>("failed"));
    EXPECT_EQ(view.stage_detail, std::optional<std::string>("阶段执行失败（model.billingRequired）"));
    EXPECT_EQ(view.last_step, std::optional<std::string>("自动探索失败，可重试"));
    EXPECT_EQ(view.last_error_provider, std::optional<std::string>("openai"));
    const auto stage = *load_stage(state, session, E::AgentLoop);
    EXPECT_EQ(stage.status, S::Failed);
    EXPECT_EQ(stage.error_code, std::optional<std::string>("model.billingRequired"));
    auto events = service().exploration_events_since(std::nullopt, 0).events;
    ASSERT_EQ(events.size(), 1u);
    // The event goes out in the English words of its code.
    EXPECT_EQ(events[0].title, "The model account is out of credit");
    EXPECT_EQ(events[0].title_i18n->code, "server.exploration.modelBillingRequired");

    // The first code has a title of its own, the second gets the general one.
    for (const auto& [code, title] : std::vector<std::pair<std::string, std::string>>{
             {"exploration.codexFailed", "The agent failed"}, {"exploration.invalidGoalX", "Exploration failed"}}) {
        start_live();
        auto plain = working();
        // Without a stage on the view there is no active stage to fail, so stage_status must keep
        // its "running".
        plain.stage.reset();
        run_auto_exploration(state, plain, handles->run_token,
                             {[&](ExplorationStateView&, const CancellationToken&) -> S { throw bad_gateway(code); }, {}});
        EXPECT_FALSE(plain.stage_status != std::optional<std::string>("running"));
        events = service().exploration_events_since(std::nullopt, 0).events;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].title, title);
    }
}

// A failure that carries the agent's own account shows it wherever the user
// reads the failure, first, before what it meant for the exploration; the
// code stays the one the checks gave.
TEST_F(AutoRun, AFailureReasonLeadsInTheViewTheStageAndTheEvent) {
    struct Case {
        const char* name;
        std::optional<std::string> reason;
        std::string headline;
    };
    // The rows show how reason and failure text are joined. "Could not sign in" gains a full stop
    // and a space. A reason with its own stop is trimmed and gains no second one. A Chinese reason
    // ends in "。" with no space after it. A blank reason counts as none.
    const Case cases[] = {
        {"a refused sign-in", "Could not sign in", "Could not sign in. Exploration agent loop document missing."},
        {"a reason with its own stop", " Sign-in was refused: the test account is locked. ",
         "Sign-in was refused: the test account is locked. Exploration agent loop document missing."},
        {"a reason in Chinese", "登录被拒绝", "登录被拒绝。Exploration agent loop document missing."},
        {"no reason", std::nullopt, "Exploration agent loop document missing."},
        {"a blank reason", "  ", "Exploration agent loop document missing."},
    };
    for (const auto& c : cases) {
        ensure_stage(state, session, E::AgentLoop);
        // The row is shared by the cases and the previous one left it Failed, from which Running
        // is refused; the reset makes it pending again.
        reset_stage_for_retry(state, session, E::AgentLoop);
        transition_stage_status(state, session, E::AgentLoop, S::Running);
        start_live();
        auto view = working();
        // Counted after start_live and compared after the run, so the check is for one added event
        // whatever the list held.
        const auto events_before = service().exploration_events_since(std::nullopt, 0).events.size();
        run_auto_exploration(state, view, handles->run_token,
                             {[&](ExplorationStateView&, const CancellationToken&) -> S {
                                  auto error = bad_request("exploration.agentLoopDocumentMissing");
                                  // The reason is added to the same error, so the code is equal in
                                  // all the cases and just the wording differs.
                                  if (c.reason) throw std::move(error).with_reason(*c.reason);
                                  throw error;
                              },
                              {}});
        EXPECT_EQ(view.last_error, std::optional<std::string>(c.headline)) << c.name;
        // Told by its code alone, the failure is worded by the interface, the code its key.
        ASSERT_TRUE(view.last_error) << c.name;
        // Mirrors the joining rule: a reason made of white space does not count as wording.
        const bool worded = c.reason && !trim_white_space(*c.reason).empty();
        // With a reason the error is finished text and has no message code; without one it keeps
        // the code for the interface to word.
        ASSERT_EQ(view.last_error->message().has_value(), !worded) << c.name;
        if (!worded) {
            EXPECT_EQ(view.last_error->message()->code, "error.exploration.agentLoopDocumentMissing") << c.name;
        }
        EXPECT_EQ(view.last_error_code, std::optional<std::string>("exploration.agentLoopDocumentMissing")) << c.name;
        EXPECT_EQ(view.stage_message, std::optional<std::string>(c.headline)) << c.name;
        const auto stage = *load_stage(state, session, E::AgentLoop);
        EXPECT_EQ(stage.error_code, std::optional<std::string>("exploration.agentLoopDocumentMissing")) << c.name;
        // The stage row stores the same headline as the view, so the reason can still be read from
        // the database after the run.
        EXPECT_EQ(stage.error_message, std::optional<std::string>(c.headline)) << c.name;
        const auto events = service().exploration_events_since(std::nullopt, 0).events;
        ASSERT_EQ(events.size(), events_before + 1) << c.name;
        EXPECT_EQ(events.back().detail, std::optional<std::string>(c.headline)) << c.name;
    }
}

}  // namespace
}  // namespace qorva::exploration
