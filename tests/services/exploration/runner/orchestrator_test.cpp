// The session lifecycle against the scripted fake runner: start, ready,
// the page toolbar's stop, manual recording through the command channel,
// stop, close, plan ids, and a runner that cannot be found.
#include "services/exploration/runner/orchestrator.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/exploration/runner/session_commands.hpp"
#include "tests/services/exploration/runner_fixture.hpp"
#include "tests/support/outline_nodes.hpp"
#include "support/test_support.hpp"

namespace qorva::exploration {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto node = qorva::testing::outline_node;

using qorva::testing::status_and_code_of;

class Orchestrator : public ::testing::Test, public testing::FakeRunnerFixture {
protected:
    // A start names a product and an outline node, so both must exist first. Node 11, which
    // input() uses, sits under module 10 and has section 12 below it.
    void SetUp() override {
        product = add_product("demo", "https://app.test/home");
        const auto docs = docs_store::load_project_docs_store(state, product);
        docs_store::OutlineDocument document;
        document.id = 100;
        document.product_id = product;
        document.created_at = document.updated_at = "2026-01-01T00:00:00.000Z";
        document.nodes = {node(1, std::nullopt, 1, "首页", "home"), node(10, std::nullopt, 1, "账户", "module"),
                          node(11, 10, 2, "登录", "feature"), node(12, 11, 3, "登录页面", "section")};
        docs_store::initialize_docs_directory(docs.root, document);
    }

    // Session work runs beside the test, so it is shut down here, before the fixture's state is
    // destroyed under it.
    void TearDown() override { shutdown_exploration_sessions(state); }

    // Gives the smallest input for a web session. Device tests add device_kind and mobile to the
    // copy they get.
    StartExplorationInput input(const std::string& mode = "manual") {
        StartExplorationInput in;
        in.product_id = product;
        in.node_id = 11;
        in.generation_mode = mode;
        return in;
    }

    // Polls the live state until `check` holds (generous: a loaded machine).
    bool wait_for(const std::function<bool(const ExplorationStateView&)>& check) {
        const auto until = Clock::now() + 20s;
        while (Clock::now() < until) {
            // The check gets a fresh snapshot each round and runs before the first sleep, so a
            // state that already holds returns at once. On a timeout the result is false and
            // nothing is thrown, so callers have to assert it.
            if (check(service().exploration_state_snapshot())) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Sees only the status at the moment of a poll. One that lasts less than the 20 ms between
    // polls can be missed, so wait for a status the session rests in.
    bool wait_for_status(const std::string& status) {
        return wait_for([&](const ExplorationStateView& view) { return view.status == status; });
    }

    std::vector<std::string> event_titles() {
        std::vector<std::string> titles;
        // No session is named and the count starts at 0, so the titles come from the beginning of
        // the event list.
        for (const auto& event : service().exploration_events_since(std::nullopt, 0).events) titles.push_back(event.title);
        return titles;
    }

    // Known texts arrive as their English fallbacks (the Chinese original has a message code).
    bool has_event(const std::string& title) {
        const auto titles = event_titles();
        return std::find(titles.begin(), titles.end(), title) != titles.end();
    }

    // Uses the polling loop only for its timing: the view is ignored and the event list is read
    // again each round. Use this when an event is recorded later than the status it belongs to.
    bool wait_for_event(const std::string& title) {
        return wait_for([&](const ExplorationStateView&) { return has_event(title); });
    }

    std::int64_t product = 0;
};

TEST_F(Orchestrator, AManualWebSessionLaunchesReachesReadyAndStops) {
    const auto started = start_exploration_session(state, input());
    ASSERT_TRUE(started.session_id.has_value());
    EXPECT_EQ(started.mode, std::optional<std::string>("recording"));
    // The answer names no workflow for a manual start, while the stored row says "legacy".
    EXPECT_FALSE(started.workflow.has_value());
    EXPECT_EQ(text("SELECT workflow FROM exploration_session WHERE id = ?", {*started.session_id}), "legacy");
    ASSERT_TRUE(wait_for_status("ready"));
    // The session shows "ready" a moment before it records the event.
    EXPECT_TRUE(wait_for_event("Controlled device ready")) << ::testing::PrintToString(event_titles());
    const auto lines = requests();
    // Stops the test here if a line is missing, as the indexing below would run past the end.
    ASSERT_GE(lines.size(), 2u);
    const Json launch = Json::parse(lines[0]);
    EXPECT_EQ(launch["command"], "launch");
    EXPECT_EQ(launch["incognito"], true);
    EXPECT_EQ(lines[1], R"({"command":"navigate","domain":"browser","id":2,"url":"https://app.test/home"})");
    // A session that waits for the user to record is not replaced by a new start.
    EXPECT_EQ(status_and_code_of([&] { start_exploration_session(state, input()); }), "409 exploration.busy");

    const auto stopped = stop_exploration_session(state);
    // The stop answers "cancelled" straight away, but the browser is closed afterwards by the
    // session's task. The close request is looked for only once its event is there.
    EXPECT_EQ(stopped.status, "cancelled");
    ASSERT_TRUE(wait_for_event("Controlled browser closed"));
    // Position 0 means the line starts with this text. The rest, with the running id, is left open
    // because it depends on how many commands went before.
    EXPECT_EQ(requests().back().find(R"({"command":"close","domain":"browser")"), 0u);
    EXPECT_EQ(text("SELECT status FROM exploration_session WHERE id = ?", {*started.session_id}), "cancelled");
    // The ended session's task has let go: another start goes ahead.
    EXPECT_EQ(start_exploration_session(state, input()).status, "launching");
}

// A start whose session cannot be stored fails; the view it installed is
// marked failed instead of holding every later start at "exploration.busy".
TEST_F(Orchestrator, AStartThatCannotStoreItsSessionLeavesNoBusyView) {
    // Inserts still pass and only updates abort, so the start gets as far as installing its view
    // before storing fails. That is the state that could block later starts.
    exec("CREATE TRIGGER refuse_session_update BEFORE UPDATE ON exploration_session "
         "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END");
    EXPECT_EQ(status_and_code_of([&] { start_exploration_session(state, input()); }), "500 internal.error");
    EXPECT_EQ(service().exploration_state_snapshot().status, "failed");
    exec("DROP TRIGGER refuse_session_update");
    // With the trigger gone the same start must succeed. If the failed view still counted as
    // running, this would be "409 exploration.busy".
    EXPECT_EQ(start_exploration_session(state, input()).status, "launching");
}

TEST_F(Orchestrator, TheToolbarStopEndsTheSession) {
    // The value is JSON text, so the word keeps its own quotes. It is set before the start so that
    // the fake finds it when it runs.
    qorva::testing::EnvGuard action("FAKE_RUNNER_TOOLBAR_ACTION", R"("stop")");
    start_exploration_session(state, input());
    // The test never calls stop itself: the toolbar's answer alone must lead to the close.
    ASSERT_TRUE(wait_for_event("Controlled browser closed"));
    EXPECT_EQ(service().exploration_state_snapshot().status, "cancelled");
    EXPECT_TRUE(has_event("User action · terminated the session"));
}

TEST_F(Orchestrator, AManualRecordingKeepsEventsFramesAndItsManifest) {
    qorva::testing::EnvGuard events(
        "FAKE_RUNNER_EVENTS",
        R"([{"kind":"click","path":"/list.html","pageTitle":"Tasks","target":{"name":"Save","selector":"#save"}},)"
        R"({"kind":"navigation","path":"/settings.html"}])");
    start_exploration_session(state, input());
    ASSERT_TRUE(wait_for_status("ready"));
    set_exploration_recording(state, true);
    // Both page events have to become steps before the recording is switched off, or the counts
    // below would depend on timing.
    ASSERT_TRUE(wait_for([](const ExplorationStateView& view) { return view.step_count == 2; }));
    EXPECT_TRUE(has_event("Click: Save") || has_event("点击 · Save")) << ::testing::PrintToString(event_titles());
    set_exploration_recording(state, false);
    // The session was "ready" before the recording too, so can_finish is asked for with it, to
    // show that a recording has ended.
    ASSERT_TRUE(wait_for([](const ExplorationStateView& view) { return view.status == "ready" && view.can_finish; }));
    ASSERT_TRUE(wait_for_event("User action · stopped recording"));
    // The id is not returned to the caller, so it is read from the database. This works because
    // the product has just one recording.
    const std::string recording = text("SELECT id FROM recording_session WHERE product_id = ?", {product});
    EXPECT_EQ(text("SELECT status FROM recording_session WHERE id = ?", {recording}), "stopped");
    EXPECT_EQ(count("SELECT event_count FROM recording_session WHERE id = ?", {recording}), 2);
    // Evidence is laid out by product id, then the kind "recording", then the recording id. Frames
    // are numbered from 1 with six digits.
    const auto folder = state.data_root / "evidence" / std::to_string(product) / "recording" / recording;
    EXPECT_TRUE(std::filesystem::exists(folder / "recording.json"));
    EXPECT_TRUE(std::filesystem::exists(folder / "frames" / "000001.png"));
    EXPECT_TRUE(std::filesystem::exists(folder / "frames" / "000002.png"));  // the navigation's frame
}

TEST_F(Orchestrator, RecordingFramesThePageCannotMaskAreNeverTaken) {
    qorva::testing::EnvGuard mask("FAKE_RUNNER_MASK", R"({"masked":false})");
    // A navigation is a page change that would normally get a frame, so a missing frame here can
    // only come from the mask answer.
    qorva::testing::EnvGuard events("FAKE_RUNNER_EVENTS", R"([{"kind":"navigation","path":"/settings.html"}])");
    start_exploration_session(state, input());
    ASSERT_TRUE(wait_for_status("ready"));
    set_exploration_recording(state, true);
    // The step itself still counts. Only its picture is left out.
    ASSERT_TRUE(wait_for([](const ExplorationStateView& view) { return view.step_count == 1; }));
    set_exploration_recording(state, false);
    ASSERT_TRUE(wait_for_event("User action · stopped recording"));
    const std::string recording = text("SELECT id FROM recording_session WHERE product_id = ?", {product});
    const auto folder = state.data_root / "evidence" / std::to_string(product) / "recording" / recording;
    EXPECT_FALSE(std::filesystem::exists(folder / "frames" / "000001.png"));
    // A missing file could also mean a picture that was taken and thrown away. The request lines
    // prove that none was asked for.
    for (const auto& line : requests()) EXPECT_EQ(line.find(R"("command":"screenshot")"), std::string::npos) << line;
    EXPECT_EQ(count("SELECT evidence_count FROM recording_session WHERE id = ?", {recording}), 0);
}

TEST_F(Orchestrator, AMissingRunnerFailsTheSessionWithoutClosingABrowser) {
    // The path lies in the test's temporary folder and nothing is there, so the runner cannot be
    // launched at all.
    qorva::testing::EnvGuard node("QORVA_NODE_BIN", (temp.path() / "no-node").string());
    start_exploration_session(state, input());
    ASSERT_TRUE(wait_for_status("failed"));
    const auto view = service().exploration_state_snapshot();
    EXPECT_EQ(view.last_error_code, std::optional<std::string>("exploration.runnerUnavailable"));
    EXPECT_EQ(view.last_step, std::optional<std::string>("Exploration failed"));
    ASSERT_TRUE(wait_for_event("Exploration failed"));
    // No browser was opened, so the event list must not claim that one was closed.
    EXPECT_FALSE(has_event("Controlled browser closed"));
    // A failed session whose task has ended is simply replaced.
    ASSERT_TRUE(wait_for([&](const ExplorationStateView&) { return !service().has_exploration_command_channel(); }));
    EXPECT_EQ(start_exploration_session(state, input()).status, "launching");
}

// A start the device refused fails with the runner error as the code gives
// it; the runner's own code goes beside it as the failure's detail, and a
// device run's runner is never called a browser.
TEST_F(Orchestrator, ADeviceStartThatFailedTellsWhyBesideTheRunnerError) {
    struct Case {
        std::string command;      // the runner command that fails
        std::string runner_code;  // its answer's code
        // Empty when the runner's code has no reason text of its own, as with "somethingElse". The
        // failure then shows only the general error.
        std::optional<std::string> detail;
    };
    const std::vector<Case> cases = {
        {"mobile configure", "deviceOffline", "server.exploration.runnerReason.deviceOffline"},
        {"mobile configure", "deviceNoPermissions", "server.exploration.runnerReason.deviceNoPermissions"},
        {"mobile configure", "adbMissing", "server.exploration.runnerReason.adbMissing"},
        {"mobile apps.install", "installFailed", "server.exploration.runnerReason.installFailed"},
        {"mobile apps.openUrl", "appNotForeground", "server.exploration.runnerReason.appNotForeground"},
        {"mobile apps.openUrl", "somethingElse", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runner_code);
        // Builds an answer list with one failure, for example {"mobile configure": [{"code":
        // "deviceOffline"}]}.
        script(Json{{c.command, Json::array({Json{{"code", c.runner_code}}})}}.dump());
        auto in = input();
        in.device_kind = "mobile";
        // The package path gives the apps.install case a step to fail at, and the cases on
        // apps.openUrl must get past it first.
        in.mobile = MobileDeviceInput{"android", "emulator-5554", "com.example.notes", "/tmp/notes.apk", std::nullopt};
        const auto started = start_exploration_session(state, in);
        ASSERT_TRUE(wait_for([&](const ExplorationStateView& view) {
            // The view of the case before is "failed" as well, so the session id must match, or
            // the wait could end on old data.
            return view.session_id == started.session_id && view.status == "failed";
        }));
        const auto view = service().exploration_state_snapshot();
        EXPECT_EQ(view.last_error_code, std::optional<std::string>("exploration.runnerFailed"));
        // An error may be plain text without a message code, so both the error and its message are
        // checked before the code is read.
        ASSERT_TRUE(view.last_error && view.last_error->message());
        EXPECT_EQ(view.last_error->message()->code, "server.exploration.mobile.runnerFailed");
        // Both sides are optional codes, so "no detail" compares equal to "none expected" without
        // a separate branch.
        EXPECT_EQ(view.last_error_detail ? std::optional(view.last_error_detail->code) : std::nullopt, c.detail);
        const Json shown = to_json(view);
        // The JSON leaves the member out when there is no detail instead of writing null.
        EXPECT_EQ(shown.contains("lastErrorDetailI18n"), c.detail.has_value()) << shown.dump();
        // The failure's event carries the same detail, the agent's words with the runner's reason its fallback.
        const auto events = service().exploration_events_since(std::nullopt, 0).events;
        ASSERT_FALSE(events.empty());
        // The failure has to be the newest event at this point. A closing event recorded after it
        // would show up here as the wrong kind.
        const auto& failed = events.back();
        EXPECT_EQ(failed.kind, "error");
        EXPECT_EQ(failed.detail_i18n ? std::optional(failed.detail_i18n->code) : std::nullopt, c.detail);
        if (c.detail) {
            // The event text holds the runner's code in brackets, such as "[deviceOffline]", and
            // the fake's own words, so the raw cause can be read without a translation.
            EXPECT_NE(failed.detail->find("[" + c.runner_code + "]"), std::string::npos) << *failed.detail;
            EXPECT_NE(failed.detail->find("scripted failure"), std::string::npos) << *failed.detail;
        }
        // The next case starts a new session in the same service, so this one's task has to let go
        // first.
        ASSERT_TRUE(wait_for([&](const ExplorationStateView&) { return !service().has_exploration_command_channel(); }));
    }
    // A browser's runner failure keeps the browser's words and has no detail.
    script(R"({"browser navigate": [{"code": "failed"}]})");
    // The default input is a web session, so the failing command is now the browser's navigate.
    // Its message code differs from the device one, though both share the runner error.
    const auto started = start_exploration_session(state, input());
    ASSERT_TRUE(wait_for([&](const ExplorationStateView& view) {
        return view.session_id == started.session_id && view.status == "failed";
    }));
    const auto view = service().exploration_state_snapshot();
    ASSERT_TRUE(view.last_error && view.last_error->message());
    EXPECT_EQ(view.last_error->message()->code, "error.exploration.runnerFailed");
    EXPECT_FALSE(view.last_error_detail);
}

TEST_F(Orchestrator, PlanIdsAreCheckedAndNeverCrossProducts) {
    const auto other = add_product("other");
    // Stores "shared-plan" on a session of the other product, which makes that product its owner.
    add_session(other, "completed", "2026-01-01T00:00:00.000Z", "plan_id", {std::string("shared-plan")});
    // The "legacy-session-" form is refused even though no session in this test uses that id.
    EXPECT_EQ(status_and_code_of([&] { choose_plan_id(state, std::string("legacy-session-4"), product); }), "400 exploration.invalidPlanId");
    EXPECT_EQ(status_and_code_of([&] { choose_plan_id(state, std::string("shared-plan"), product); }), "400 exploration.invalidPlanId");
    EXPECT_EQ(status_and_code_of([&] { choose_plan_id(state, std::string("a b"), product); }), "400 exploration.invalidPlanId");
    // Spaces around an id are trimmed away, while a space inside, as in "a b", makes it invalid.
    EXPECT_EQ(choose_plan_id(state, std::string(" shared-plan "), other), "shared-plan");
    // A blank id is treated as none given, so a new one is made instead of an error.
    const auto fresh = choose_plan_id(state, std::string("   "), product);
    // Five characters for "plan-" and 36 for a UUID with its dashes.
    EXPECT_EQ(fresh.size(), 5u + 36u);
    EXPECT_EQ(fresh.substr(0, 5), "plan-");
    // In a UUID's text, index 14 holds the version digit. Behind the prefix that is index 19, and
    // 4 marks a random UUID.
    EXPECT_EQ(fresh[5 + 14], '4');
}

TEST_F(Orchestrator, ClosableSessionsFollowTheirStatusModeAndRecording) {
    struct Case {
        std::string status;
        std::optional<std::string> mode;
        std::optional<std::string> stage_status;
        bool recording;
        bool waiting;
        bool closable;
    };
    // A ready automatic session is closable until a recording or a wait for the user holds it.
    // While exploring, the stage decides: "running" keeps it open and "partial" lets it close. The
    // mode counts as well, since ready and failed sessions in "recording" mode stay open.
    const std::vector<Case> cases{
        {"ready", "auto", {}, false, false, true},          {"ready", "recording", {}, false, false, false},
        {"ready", "auto", {}, true, false, false},          {"ready", "auto", {}, false, true, false},
        {"launching", "auto", {}, false, false, false},     {"finishing", "auto", {}, false, false, false},
        {"exploring", "auto", "running", false, false, false}, {"exploring", "auto", "partial", false, false, true},
        {"completed", std::nullopt, {}, false, false, true}, {"failed", "recording", {}, false, false, false},
    };
    for (const auto& c : cases) {
        // The rule reads only the view, so the cases are built by hand and no session has to run.
        ExplorationStateView view;
        view.status = c.status;
        view.mode = c.mode;
        view.stage_status = c.stage_status;
        // Having a recording id is what counts as recording here, not a flag of its own.
        if (c.recording) view.recording_id = "recording-1";
        view.waiting_user = c.waiting;
        EXPECT_EQ(is_stopped_session_closable(view), c.closable) << c.status << " " << c.mode.value_or("-");
    }
}

TEST_F(Orchestrator, CommandsNeedARunningSession) {
    // Nothing has been started, so the commands must fail with their own codes and not wait for a
    // session. The codes differ: an automatic stop says "autoNotRunning" and a resume says
    // "notFound".
    EXPECT_EQ(status_and_code_of([&] { toggle_exploration_session(state); }), "409 exploration.notReady");
    EXPECT_EQ(status_and_code_of([&] { set_exploration_recording(state, false); }), "409 exploration.notReady");
    EXPECT_EQ(status_and_code_of([&] { request_auto_exploration_stop(state); }), "409 exploration.autoNotRunning");
    EXPECT_EQ(status_and_code_of([&] { resume_exploration(state, "", true); }), "409 exploration.notFound");
    // Closing with nothing live does nothing and records nothing.
    close_exploration_session(state);
    EXPECT_TRUE(event_titles().empty());
}


// An automatic run whose stand-in agent reads the device's screen twice and
// then fails for want of evidence, as an agent does once the phone is gone.
class DeviceAwayRun : public Orchestrator {
protected:
    void SetUp() override {
        put_feature_state(state, make_exploration_service(state.hub, [](const AppState&, const ExplorationStartPlan&,
                                                                        const std::optional<std::string>&,
                                                                        ExplorationStateView&,
                                                                        const std::shared_ptr<SharedRunner>& runner,
                                                                        const CancellationToken&) -> StageStatus {
            // Two readings, to match the two answers each case scripts.
            for (int i = 0; i < 2; ++i) {
                // The runner is shared with the session's other work, so its mutex is held for a
                // send. The lock ends with each round, which lets others in between the readings.
                std::lock_guard lock(runner->mutex);
                try {
                    runner->session->send("mobile", "capture.snapshot", Json::object());
                } catch (const ApiError&) {
                    // The agent is told and goes on.
                }
            }
            // The agent always ends with this same error, whatever the readings said. A different
            // error on the view must therefore come from what the session noticed about the
            // device.
            throw bad_request("exploration.agentLoopEvidenceMissing");
        }));
        Orchestrator::SetUp();
    }
};

// A run that ends after the runner said the device went away (whichever of
// its codes) ends with the device's words, in both languages, on its last
// error and its step; once the device answered again, or when the failure
// was one on its screen, the run's own failure stands.
TEST_F(DeviceAwayRun, ARunThatEndsAfterTheDeviceWentAwaySaysSo) {
    struct Case {
        std::string name;
        Json answers;              // the two screen readings
        std::string error_key;     // the last error's message code
        std::string step_key;      // the last step's
    };
    const Json offline{{"code", "deviceOffline"}};
    // What counts is whether the device was still away at the end. After deviceOffline, dumpFailed
    // leaves it away, but elementNotFound means its screen was read, so it is back and the agent's
    // own error stands. In the third case a good reading comes first and the app leaves the front
    // after it, so the device's words win.
    const std::vector<Case> cases{
        {"offline", Json::array({offline, offline}), "server.exploration.runnerReason.deviceOffline",
         "server.exploration.autoDeviceFailedRetry"},
        {"adb gone", Json::array({Json{{"code", "adbMissing"}}, Json{{"code", "adbMissing"}}}),
         "server.exploration.runnerReason.adbMissing", "server.exploration.autoDeviceFailedRetry"},
        {"app left the front", Json::array({Json{{"result", Json::object()}}, Json{{"code", "appNotForeground"}}}),
         "server.exploration.runnerReason.appNotForeground", "server.exploration.autoDeviceFailedRetry"},
        // A gone device's screen cannot be read either: that says nothing of its return.
        {"offline, then the screen unreadable", Json::array({offline, Json{{"code", "dumpFailed"}}}),
         "server.exploration.runnerReason.deviceOffline", "server.exploration.autoDeviceFailedRetry"},
        {"offline, then no picture", Json::array({offline, Json{{"code", "screenshotFailed"}}}),
         "server.exploration.runnerReason.deviceOffline", "server.exploration.autoDeviceFailedRetry"},
        {"offline, then an element not found", Json::array({offline, Json{{"code", "elementNotFound"}}}),
         "error.exploration.agentLoopEvidenceMissing", "server.exploration.autoFailedRetry"},
        {"back again", Json::array({offline, Json{{"result", Json::object()}}}),
         "error.exploration.agentLoopEvidenceMissing", "server.exploration.autoFailedRetry"},
        {"a screen failure", Json::array({Json{{"code", "elementNotFound"}}, Json{{"code", "elementNotFound"}}}),
         "error.exploration.agentLoopEvidenceMissing", "server.exploration.autoFailedRetry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(Json{{"mobile capture.snapshot", c.answers}}.dump());
        auto in = input("auto");
        in.device_kind = "mobile";
        // No package file is given, so the device readings are the only scripted part of the run.
        in.mobile = MobileDeviceInput{"android", "emulator-5554", "com.example.notes", std::nullopt, std::nullopt};
        const auto started = start_exploration_session(state, in);
        ASSERT_TRUE(wait_for([&](const ExplorationStateView& view) {
            // Waits for the error and the step together, because both are checked below and a view
            // holding just one would fail by chance.
            return view.session_id == started.session_id && view.last_error && view.last_step;
        }));
        const auto view = service().exploration_state_snapshot();
        ASSERT_TRUE(view.last_error->message()) << view.last_error->text();
        EXPECT_EQ(view.last_error->message()->code, c.error_key) << to_json(view).dump();
        ASSERT_TRUE(view.last_step->message());
        EXPECT_EQ(view.last_step->message()->code, c.step_key);
        // The checks inside apply only when the device's words replaced the agent's. Otherwise the
        // message and step codes above are enough.
        if (c.step_key == "server.exploration.autoDeviceFailedRetry") {
            // The English words the agent and the log read, the stage row's error too.
            EXPECT_EQ(view.last_error->text(), *view.last_error->message()->fallback);
            // The agent threw agentLoopEvidenceMissing, so the error code has to be replaced along
            // with the words, or the two would disagree.
            EXPECT_EQ(view.last_error_code, std::optional<std::string>("exploration.runnerFailed"));
            // Beside the code, the device's own reason, for whoever reads the error later.
            EXPECT_EQ(view.last_error_detail ? std::optional(view.last_error_detail->code) : std::nullopt,
                      std::optional<std::string>(c.error_key));
        }
        // The session is ended here and its channel awaited, so that the next case's start is not
        // refused as busy.
        stop_exploration_session(state);
        ASSERT_TRUE(wait_for([&](const ExplorationStateView&) { return !service().has_exploration_command_channel(); }));
    }
}

}  // namespace
}  // namespace qorva::exploration
