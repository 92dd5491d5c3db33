// Screenshots against the scripted fake runner: masking decides, the frame
// health notices a display without frames, device pictures of a screen that
// may show a secret are never taken, and evidence files never replace one
// another.
#include <gtest/gtest.h>

#include <fstream>

#include "services/exploration/bridge/agent_screenshot.hpp"
#include "services/exploration/bridge/bridge_screenshots.hpp"
#include "core/error.hpp"
#include "services/exploration/bridge/intent_steps.hpp"
#include "services/exploration/bridge/page_probe.hpp"
#include "services/exploration/bridge/resume_summary.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "support/fault_text.hpp"
#include "tests/services/exploration/runner_fixture.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;

// The 8-byte PNG signature, as the fake's default screenshot answers it.
constexpr const char* kPngBase64 = "iVBORw0KGgo=";

// Gives each test its own product, running session and scripted runner. The counters and flags
// below are what the callbacks of a capture target read and write, so a test can steer them and
// look at them afterwards.
class FakeBridge : public testing::FakeRunnerFixture, public ::testing::Test {
protected:
    FakeBridge() {
        product = add_product("p");
        // The session is tied to outline node 11, the same node that add_step uses for its steps.
        session = add_session(product, "running", "2026-01-01T00:00:00.000Z", "outline_node_id", {std::int64_t{11}});
    }

    // Starts the fake with these scripted answers ({"<domain> <command>": [answers]}).
    CaptureTarget target(const Json& answers = Json::object(), bool mobile = false) {
        // The counter gives every runner its own script file, so a test can start several runners
        // with different answers without overwriting an earlier script.
        const fs::path file = temp.path() / ("answers-" + std::to_string(++started) + ".json");
        std::ofstream(file) << answers.dump();
        // Has to be set before the spawn below, because the child process takes its environment
        // when it starts.
        qorva::testing::EnvGuard env("FAKE_RUNNER_ANSWERS", file.string());
        auto shared = std::make_shared<SharedRunner>();
        shared->session = RunnerSession::spawn(
            RunnerLaunch{qorva::testing::built_program("tests/services/exploration/fake_runner"),
                         temp.path() / "runner" / "runner.js", temp.path() / "runner"});
        CaptureTarget t;
        t.runner = shared;
        t.mobile = mobile;
        t.start_address = "https://app.test/";
        // Both callbacks capture the fixture and look at its members when they are called. A test
        // can therefore set restart_flag long after the target was made, but the target must not
        // outlive the fixture.
        t.restart_required = [this] { return restart_flag; };
        t.record_frame_timeout = [this] { ++frame_timeouts; };
        return t;
    }

    // Lists the command names of the logged requests in order, without their domain. A request
    // with no command still takes a place, as an empty name.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& line : requests()) {
            const Json request = Json::parse(line);
            out.push_back(request.value("command", ""));
        }
        return out;
    }

    // Stored pictures carry a path relative to the session's folder, such as "shots/3-1.png", so
    // this folder is where that first part leads.
    fs::path shots() const { return state.data_root / "evidence" / std::to_string(product) / std::to_string(session) / "shots"; }

    // Records a step and returns its row id. Pictures need such a step to get a row in
    // evidence_asset; without one they stay a file alone.
    std::int64_t add_step() {
        IntentStepInput in;
        in.intent = "Open the list";
        in.step_kind = "click";
        in.session_id = session;
        in.node_id = 11;
        return record_intent_step(state, in);
    }

    // Turns the outcome of a call into its error code. Success gives "no error", so a call that
    // wrongly succeeds fails the comparison. An exception that is not an ApiError passes through
    // and fails the test.
    template <class Call>
    std::string code_of(Call&& call) {
        try {
            call();
        } catch (const ApiError& error) {
            return error.code();
        }
        return "no error";
    }

    std::int64_t product = 0;
    std::int64_t session = 0;
    int started = 0;
    bool restart_flag = false;
    int frame_timeouts = 0;
};

TEST_F(FakeBridge, AnythingButAPlainMaskedAnswerRefusesThePicture) {
    // Only the exact object {"masked": true} lets a picture be taken. The text "true", a null
    // result, an extra member beside a true "masked" and a runner error are all refused in the
    // same way.
    const std::vector<Json> mask_answers{
        Json{{"result", {{"masked", false}}}},
        Json{{"result", nullptr}},
        Json{{"result", {{"masked", "true"}}}},
        Json{{"result", {{"masked", true}, {"but", "frames"}}}},
        Json{{"code", "boom"}},
    };
    for (const auto& mask : mask_answers) {
        // Masking goes through the browser's "observe" command, so scripting that one answer is
        // enough to break it.
        const auto t = target({{"browser observe", Json::array({mask})}});
        EXPECT_EQ(code_of([&] { capture_screenshot(state, t, session, "agent", false, std::nullopt, "screenshot"); }),
                  "exploration.screenshotMaskFailed")
            << mask.dump();
    }
    const auto sent = commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "screenshot"), 0) << "no picture is taken after a failed mask";
    // The runner masks every frame again and refuses a picture one escapes.
    const auto refused = target({{"browser screenshot", Json::array({Json{{"code", "maskFailed"}}})}});
    // Here the mask itself passes and the refusal comes from the screenshot command. It is
    // reported under the same code, so a caller needs to handle one case only.
    EXPECT_EQ(code_of([&] { capture_screenshot(state, refused, session, "agent", false, std::nullopt, "screenshot"); }),
              "exploration.screenshotMaskFailed");
    // Not even the folder is made: a refused picture is turned away before anything touches the
    // disk.
    EXPECT_FALSE(fs::exists(shots()));
}

TEST_F(FakeBridge, EmptyOrMissingImagesAreRefusedAndNothingIsWritten) {
    // A null, an empty text and a text that is not base64 lead to the same code. A step is given
    // each time, so an evidence row could have been written; the count after the loop shows that
    // none was.
    for (const Json& answer : {Json{{"result", nullptr}}, Json{{"result", ""}}, Json{{"result", "@@not base64@@"}}}) {
        const auto t = target({{"browser screenshot", Json::array({answer})}});
        const auto step = add_step();
        EXPECT_EQ(code_of([&] { capture_screenshot(state, t, session, "agent", false, step, "screenshot"); }),
                  "exploration.screenshotInvalid")
            << answer.dump();
    }
    EXPECT_FALSE(fs::exists(shots()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_asset"), 0);
}

TEST_F(FakeBridge, StoredPicturesNeverReplaceOneAnother) {
    const auto t = target();
    const auto step = add_step();
    // Both calls ask for the name "3-1". The first gets 3-1.png, and the second finds it taken and
    // becomes 3-1-2.png.
    const auto first = store_screenshot_evidence(state, session, "screenshot", "3-1", kPngBase64, step, true);
    const auto second = store_screenshot_evidence(state, session, "screenshot", "3-1", "AAAA", step, true);
    EXPECT_EQ(first.relative_path, "shots/3-1.png");
    EXPECT_EQ(second.relative_path, "shots/3-1-2.png");
    // The two texts decode to different bytes, so the hashes differ. The next check then shows
    // that the first file still holds its own bytes after the second was stored.
    EXPECT_NE(first.sha256, second.sha256);
    EXPECT_EQ(qorva::testing::read_text_file(shots() / "3-1.png"), std::string("\x89PNG\r\n\x1a\n", 8));
    // The row has to name the file really written and not the name asked for, or the evidence
    // would point to the first picture.
    EXPECT_EQ(text("SELECT relative_path FROM evidence_asset WHERE id = ?", {*second.asset_id}), "shots/3-1-2.png");
    EXPECT_EQ(text("SELECT redacted FROM evidence_asset WHERE id = ?", {*first.asset_id}), "1");

    // Without a step there is nothing to attach to, so the file is kept but the number of evidence
    // rows stays at 2.
    const auto unattached = capture_screenshot(state, t, session, "agent", false, std::nullopt, "screenshot");
    EXPECT_FALSE(unattached.recorded());
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_asset"), 2);

    // The name becomes part of a path, so one that climbs out of the folder is refused.
    EXPECT_EQ(code_of([&] { store_screenshot_evidence(state, session, "screenshot", "../x", kPngBase64, step, true); }),
              "recording.invalidPath");
    // Deletion is a mark on the row. The session still exists in the table, yet storing answers
    // "not found" for it, and looking up its step node reports a missing node.
    exec("UPDATE exploration_session SET deleted = 1 WHERE id = ?", {session});
    EXPECT_EQ(code_of([&] { store_screenshot_evidence(state, session, "screenshot", "y", kPngBase64, step, true); }),
              "exploration.notFound");
    EXPECT_EQ(code_of([&] { load_action_step_node(state, session); }), "exploration.nodeMissing");
}

TEST_F(FakeBridge, FrameHealthCountsOnlyTimeoutsOfAPageThatStillAnswers) {
    // A time-out whose page answers the follow-up observation is a frame time-out.
    auto answering = target({{"browser screenshot", Json::array({Json{{"code", "timeout"}}})}});
    // The caller sees the runner's time-out either way; whether it counts as a frame time-out
    // shows only in the counter.
    EXPECT_EQ(code_of([&] { capture_masked_web_screenshot(answering, false); }), "exploration.runnerTimeout");
    EXPECT_EQ(frame_timeouts, 1);

    // Here the follow-up observation fails too: the page is gone, not the display.
    auto silent = target({{"browser screenshot", Json::array({Json{{"code", "timeout"}}})},
                          {"browser observe", Json::array({Json{{"result", {{"masked", true}}}}, Json{{"code", "gone"}},
                                                           Json{{"code", "gone"}}})}});
    // The first "observe" answer lets the mask pass, so the time-out comes from the screenshot.
    // The two "gone" answers that follow keep the page silent even if the reading is tried a
    // second time.
    EXPECT_EQ(code_of([&] { capture_masked_web_screenshot(silent, false); }), "exploration.runnerTimeout");
    EXPECT_EQ(frame_timeouts, 1) << "a page that does not answer is no display fault";

    // Set after the target was made, and it still takes effect, because the callback reads the
    // flag at each call.
    restart_flag = true;
    // Taken before the refused calls so that the two sizes can be compared: both the masked and
    // the manual screenshot must stop before they send their first command.
    const auto before = requests().size();
    EXPECT_EQ(code_of([&] { capture_masked_web_screenshot(answering, false); }), "exploration.headlessRestartRequired");
    EXPECT_EQ(code_of([&] { take_manual_screenshot(state, answering, session, false); }),
              "exploration.headlessRestartRequired");
    EXPECT_EQ(requests().size(), before) << "nothing is sent once a restart is required";
}

TEST_F(FakeBridge, DevicePicturesAreTakenByTheRunnerWhichMasksTheirSecureViews) {
    // "writeBase64" makes the fake write these bytes as the picture file, as the device command
    // delivers its picture through a file and not in the answer.
    const Json picture = {{"result", {{"redacted", true}}}, {"writeBase64", kPngBase64}};

    // The runner refuses a screen whose secure views moved, or one it could
    // not check; a device that went away is the device's failure, never a
    // secure screen. Each keeps the runner's code beside it.
    struct Refusal {
        std::string runner_answer;
        std::string code;
        std::string runner_code;
    };
    // A sensitive screen has a code of its own and carries no runner code. The other three share
    // "exploration.runnerFailed", so the runner code is all that tells them apart.
    for (const auto& c : std::vector<Refusal>{
             {"screenshotSensitive", "exploration.screenshotSensitive", ""},
             {"sensitivityCheckFailed", "exploration.runnerFailed", "sensitivityCheckFailed"},
             {"deviceOffline", "exploration.runnerFailed", "deviceOffline"},
             {"adbMissing", "exploration.runnerFailed", "adbMissing"}}) {
        SCOPED_TRACE(c.runner_answer);
        const auto t = target({{"mobile capture.screenshot", Json::array({Json{{"code", c.runner_answer}}})}}, true);
        // Written out instead of using code_of, because the runner code is needed too.
        // RunnerCommandError is caught first: code_of reads runner failures as ApiError, so the
        // wider handler would take them if it stood in front.
        try {
            capture_screenshot(state, t, session, "before", true, add_step(), "screenshot");
            ADD_FAILURE() << "a picture was taken";
        } catch (const RunnerCommandError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.runner_code(), c.runner_code);
        } catch (const ApiError& error) {
            EXPECT_EQ(error.code(), c.code);
            // An error that arrives without a runner code is right only for a row that expects
            // none. This fails the row if the detail was lost on the way.
            EXPECT_EQ(c.runner_code, "");
        }
    }
    // Every refused call was given a step, so an empty table shows that the refusals came before
    // any evidence was recorded.
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_asset"), 0);

    const auto t = target({{"mobile capture.screenshot", Json::array({picture})}}, true);
    // The label has a space and an exclamation mark on purpose. Both become underscores in the
    // temporary file name, so "a b!" turns into "a_b_" followed by "-" and the rest of the name.
    const auto stored = capture_screenshot(state, t, session, "a b!", true, add_step(), "screenshot");
    EXPECT_TRUE(stored.redacted);
    EXPECT_EQ(text("SELECT redacted FROM evidence_asset WHERE id = ?", {*stored.asset_id}), "1");
    // Only the file name is taken from the relative path, since shots() already ends in the
    // "shots" folder.
    EXPECT_EQ(qorva::testing::read_text_file(shots() / fs::path(stored.relative_path).filename()),
              std::string("\x89PNG\r\n\x1a\n", 8));
    const auto sent = commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "capture.snapshot"), 0) << "the runner checks the screen itself";
    // The last request is the capture itself, and its "path" is where the runner was told to
    // write.
    const std::string path = Json::parse(requests().back())["path"];
    EXPECT_NE(path.find("/tmp/mobile-shots/a_b_-"), std::string::npos) << path;
    EXPECT_TRUE(fs::is_empty(state.data_root / "tmp" / "mobile-shots")) << "the temporary picture is gone";

    // A device that wrote a file and then failed leaves nothing behind either.
    const auto failing =
        target({{"mobile capture.screenshot", Json::array({Json{{"code", "boom"}, {"writeBase64", kPngBase64}}})}}, true);
    // The fake writes the file and then answers with an error, so the clean-up has to happen on
    // the failing path too and not only after a picture was moved on.
    EXPECT_EQ(code_of([&] { capture_screenshot(state, failing, session, "x", false, std::nullopt, "screenshot"); }),
              "exploration.runnerFailed");
    EXPECT_TRUE(fs::is_empty(state.data_root / "tmp" / "mobile-shots"));

    // Stands for a picture left by an earlier process that no capture call will come back for.
    // Clearing removes the file but keeps the folder, which is_empty needs to find.
    qorva::testing::write_text_file(state.data_root / "tmp" / "mobile-shots" / "left-1.png", "old");
    clear_mobile_shot_folder(state.data_root);
    EXPECT_TRUE(fs::is_empty(state.data_root / "tmp" / "mobile-shots"));
}

// Why the runner painted a device picture beyond its secure views stays
// with the picture: on its step, by its path, and as a session event the
// writer sees; a picture painted for its secure views alone says nothing.
TEST_F(FakeBridge, WhyADevicePictureWasPaintedIsKeptWithItAndToldToTheWriter) {
    // Two reasons for one picture: the step must keep the whole list, while the event log gets a
    // single entry.
    const Json why = Json::array({Json{{"code", "windowsUnknown"}, {"message", "the device did not list its windows in time"}},
                                  Json{{"code", "dimmedUnknown"}, {"message", "a window dims a screen the runner has not read"}}});
    const Json painted = {{"result", {{"redacted", true}, {"maskedAreas", 2}, {"why", why}}}, {"writeBase64", kPngBase64}};
    const Json plain = {{"result", {{"redacted", true}, {"maskedAreas", 1}}}, {"writeBase64", kPngBase64}};
    // The answers are used in this order, so the first capture gets the painted picture and the
    // second the plain one. Both mask areas; only the first carries a "why".
    const auto t = target({{"mobile capture.screenshot", Json::array({painted, plain})}}, true);
    const auto first_step = add_step();
    const auto first = capture_screenshot(state, t, session, "painted", false, first_step, "screenshot");
    const Json metadata = Json::parse(text("SELECT metadata_json FROM exploration_step WHERE id = ?", {first_step}));
    // Stops the test here if the member is missing, because reading an absent key from a const
    // Json is undefined.
    ASSERT_TRUE(metadata.contains("paintedScreenshots")) << metadata.dump();
    // Keyed by the picture's relative path, so one step can hold several pictures and each keeps
    // its own reasons unchanged.
    EXPECT_EQ(metadata["paintedScreenshots"][first.relative_path], why);
    // Also serves as the base line: the plain picture at the end must leave the number of events
    // as it is here.
    const auto events = service().exploration_events_since(std::nullopt, 0).events;
    // The event has to name the picture in its title and give the runner's message in its detail.
    // Its detail is optional and is checked before it is read.
    const auto told = std::count_if(events.begin(), events.end(), [&](const ExplorationEventView& e) {
        return e.kind == "screenshot" && e.status == "painted" && e.title.find(first.relative_path) != std::string::npos &&
               e.detail && e.detail->find("did not list its windows") != std::string::npos;
    });
    EXPECT_EQ(told, 1);
    EXPECT_EQ(text("SELECT redacted FROM evidence_asset WHERE id = ?", {*first.asset_id}), "1") << "the stored shape is kept";

    const auto second_step = add_step();
    capture_screenshot(state, t, session, "plain", false, second_step, "screenshot");
    // The column can be null for a step without metadata; COALESCE turns that into an empty text
    // that can be searched.
    const std::string second_metadata = text("SELECT COALESCE(metadata_json, '') FROM exploration_step WHERE id = ?", {second_step});
    EXPECT_EQ(second_metadata.find("paintedScreenshots"), std::string::npos) << second_metadata;
    EXPECT_EQ(service().exploration_events_since(std::nullopt, 0).events.size(), events.size());
}

TEST_F(FakeBridge, SessionAndAgentScreenshots) {
    const auto t = target();
    // The reason becomes the start of the file name, and rfind with position 0 tests just that
    // start. The rest of the name is left open.
    const auto waiting = capture_session_screenshot(state, t, session, "waiting-user");
    EXPECT_FALSE(waiting.recorded()) << "no step yet: the file alone";
    EXPECT_EQ(waiting.relative_path.rfind("shots/waiting-user-", 0), 0u);
    EXPECT_EQ(waiting.kind, "diagnostic");

    // Nothing is passed to the next call to name this step. The session screenshot finds the
    // newest step by itself and attaches to it.
    const auto latest = add_step();
    const auto attached = capture_session_screenshot(state, t, session, "waiting-user");
    EXPECT_EQ(text("SELECT step_id || ' ' || kind FROM evidence_asset WHERE id = ?", {*attached.asset_id}),
              std::to_string(latest) + " diagnostic");
    EXPECT_EQ(take_manual_screenshot(state, t, session, true).rfind("shots/manual-", 0), 0u);
    // The request to picture the full page must reach the runner as given, so the last request
    // sent is searched for it.
    EXPECT_NE(requests().back().find(R"("fullPage":true)"), std::string::npos);

    // An agent screenshot makes its own step, so unlike the session screenshot it is recorded and
    // gets a token even without a step beforehand.
    const auto first = record_agent_screenshot(state, t, session, {false, std::string("s-1"), std::string("   ")});
    const auto second = record_agent_screenshot(state, t, session, {false, std::nullopt, std::nullopt});
    EXPECT_NE(first.token, second.token);
    EXPECT_EQ(first.token.rfind("qorva-shot-", 0), 0u);
    EXPECT_EQ(first.page_url, "");
    EXPECT_TRUE(fs::exists(first.path));
    EXPECT_EQ(to_json_text(serialize_agent_screenshot_output(second)).find(R"("scenarioId":null)") != std::string::npos, true);
    // "qorva-shot-" has 11 characters, and what follows is the id of the evidence row. From there
    // the query leads back to the step made for the picture.
    const auto step = count("SELECT step_id FROM evidence_asset WHERE id = ?", {std::stoll(first.token.substr(11))});
    // Joining with a null column would give null, so the "null" at the end is the JSON text stored
    // for a page that was not read.
    EXPECT_EQ(text("SELECT intent_text || '|' || status || '|' || page_after_json FROM exploration_step WHERE id = ?", {step}),
              "记录页面截图|completed|null");

    restart_flag = true;
    // Counted before the refused call: the restart check has to come before the step is recorded,
    // or each refusal would leave a step without a picture.
    const auto steps = count("SELECT COUNT(*) FROM exploration_step");
    EXPECT_EQ(code_of([&] { record_agent_screenshot(state, t, session, {}); }), "exploration.headlessRestartRequired");
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_step"), steps);
}

TEST_F(FakeBridge, ResumeSummaryFromRecordsAndLiveness) {
    const auto step = add_step();
    // Inserts an action row directly, so that delivery states can be set up without driving a
    // browser. A missing sequence is stored as null.
    const auto add_action = [&](const char* request, const char* status, std::optional<std::int64_t> sequence,
                                const char* after) {
        exec("INSERT INTO exploration_action (session_id, request_id, action, delivery_status, sequence, after_signature, "
             "created_at, updated_at) VALUES (?, ?, 'click', ?, ?, ?, 'now', 'now')",
             {session, std::string(request), std::string(status),
              sequence ? db::DbValue(*sequence) : db::DbValue(std::monostate{}), std::string(after)});
    };
    // Sequence 2 is the last completed one: "failed" counts as finished, while "dispatched" at 3
    // does not. Two rows share sequence 2, and the later one gives the page signature, "sig-2b".
    // The uncertain action has no sequence and is listed by its request id alone.
    add_action("a", "settled", 1, "sig-1");
    add_action("b", "failed", 2, "sig-2a");
    add_action("c", "failed", 2, "sig-2b");
    add_action("d", "dispatched", 3, "sig-3");
    add_action("e", "uncertain", std::nullopt, "x");
    exec("INSERT INTO evidence_asset (step_id, kind, relative_path, byte_size, sha256, created_at, updated_at) "
         "VALUES (?, 'screenshot', 'shots/a.png', 1, 'x', 'now', 'now')", {step});
    // Marked as deleted and given the higher id. The evidence mark must skip it, which is why the
    // smallest id is expected below although it looks like a maximum.
    exec("INSERT INTO evidence_asset (step_id, kind, relative_path, byte_size, sha256, created_at, updated_at, deleted) "
         "VALUES (?, 'screenshot', 'shots/b.png', 1, 'x', 'now', 'now', 1)", {step});
    // A negative revision is an odd but readable value; the summary passes it on as stored.
    exec("INSERT INTO exploration_stage (session_id, stage, status, output_json, created_at, updated_at) "
         "VALUES (?, 'agent-loop', 'running', '{\"revision\":-4}', 'now', 'now')", {session});

    // The flag says whether this process owns the bridge. When it does not, the summary comes from
    // the records alone and a restart is required.
    const auto foreign = build_resume_summary(state, session, false, nullptr);
    EXPECT_EQ(foreign.last_completed_sequence, 2);
    EXPECT_EQ(foreign.last_page_signature, "sig-2b");
    EXPECT_EQ(foreign.uncertain_request_ids, std::vector<std::string>{"e"});
    EXPECT_EQ(foreign.evidence_high_watermark, count("SELECT MIN(id) FROM evidence_asset"));
    EXPECT_EQ(foreign.ir_revision, -4);
    EXPECT_TRUE(foreign.requires_restart);
    EXPECT_EQ(foreign.message, "浏览器桥接不属于当前进程，需要重新启动探索；以下仅是持久化恢复摘要");

    // Owned by this process but without a target to ask: still a restart, with another explanation
    // for the user.
    EXPECT_EQ(build_resume_summary(state, session, true, nullptr).message, "浏览器已关闭，需要重新启动探索，不能伪造从中断处继续");

    const auto live = target({{"browser observe", Json::array({Json{{"result", {{"url", "https://app.test/list"}}}}})}});
    const auto summary = build_resume_summary(state, session, true, &live);
    EXPECT_TRUE(summary.browser_available);
    EXPECT_FALSE(summary.requires_restart);
    ASSERT_TRUE(summary.observed);
    // With a live page the signature comes from the new observation and replaces "sig-2b" from the
    // records, which may describe an older page.
    EXPECT_EQ(summary.last_page_signature, observation_signature(*summary.observed));
    // The message is for callers within the program and is not written out; an absent scenario id
    // is written as null.
    const Json written = serialize_resume_output(summary);
    EXPECT_FALSE(written.contains("message"));
    EXPECT_EQ(written["irScenarioId"], nullptr);

    const auto broken = target({{"browser observe", Json::array({Json{{"code", "timeout"}}})}});
    // Having a target is not enough: the browser must also answer. When it does not, the runner's
    // own error text is put after the explanation.
    const auto unavailable = build_resume_summary(state, session, true, &broken);
    EXPECT_TRUE(unavailable.requires_restart);
    EXPECT_EQ(unavailable.message, "受控浏览器不可用，需要重新启动探索：Exploration runner timeout.");
}

// The counts below are running totals, so each call is checked by how far it moves them, and the
// calls must stay in this order to match the script.
TEST_F(FakeBridge, ReadingsRetryOnlyWhatIsWorthRetrying) {
    // Counts both reading commands, since a page can be read by "observe" or by "probe".
    const auto observes = [&] {
        const auto sent = commands();
        return std::count(sent.begin(), sent.end(), "observe") + std::count(sent.begin(), sent.end(), "probe");
    };
    auto t = target({{"browser observe", Json::array({Json{{"code", "timeout"}}, Json{{"code", "boom"}},
                                                     Json{{"result", {{"url", "https://app.test/b"}}}}})},
                     {"browser probe", Json::array({Json{{"result", {{"url", "u"}, {"title", "t"}}}},
                                                   Json{{"result", Json::array({"u", "t", "sig"})}},
                                                   Json{{"result", {{"url", "u"}, {"title", "t"}}}}})}});
    // The reading functions take the session itself and not the target, so the test holds the
    // mutex while it uses the session directly.
    std::lock_guard lock(t.runner->mutex);
    RunnerSession& runner = *t.runner->session;
    // Uses up the first scripted answer only. Had it been tried again, the count would be 2 and
    // the next call would start from the wrong answer.
    EXPECT_EQ(code_of([&] { observe_with_retry(runner, t.start_address, false); }), "exploration.runnerTimeout");
    EXPECT_EQ(observes(), 1) << "a time-out is not tried again";
    // Meets "boom" first and then the good page within one call, which takes the total from 1 to
    // 3.
    EXPECT_EQ(observe_with_retry(runner, t.start_address, false).url, "https://app.test/b");
    EXPECT_EQ(observes(), 3) << "another failure is tried once more";
    // The first answer lacks the signature, so an unreadable probe is worth another try as well.
    // The second comes as an array, and its members are read by position.
    const auto probe = probe_page_with_retry(runner, t.start_address, false);
    EXPECT_EQ(probe.signature, "sig");
    EXPECT_EQ(probe.form_field_count, 0u);
    // Without the retry the third answer, again lacking a signature, surfaces as an error at once.
    EXPECT_EQ(code_of([&] { probe_page(runner, t.start_address, false); }), "exploration.probeInvalid");
}

TEST(PageProbeReading, RequiredMembersTypesAndArrayForm) {
    // Only these three members are required. The others start at zero, false or empty, and unknown
    // members are ignored.
    const auto valid = deserialize_page_probe(Json::parse(R"({"url":"u","title":"t","signature":"s","extra":1})"));
    EXPECT_EQ(valid.text_length, 0u);
    EXPECT_FALSE(valid.loading);
    // Nine of ten elements: an array may stop early once the required three are there, and the
    // rest take their defaults. The seventh element holds the validation errors.
    EXPECT_EQ(deserialize_page_probe(Json::parse(R"(["u","t","s",4,2,1,["e"],[],true])")).validation_errors,
              std::vector<std::string>{"e"});
    // A fault inside a member starts with its path, down to the index in a list, while a fault of
    // the whole value has none. Null is no substitute for leaving a number out. Arrays fail below
    // three elements, where the signature would be missing, and above ten.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {R"({"url":"u","title":"t"})", "missing field `signature`"},
        {R"({"url":"u","title":"t","signature":"s","textLength":null})",
         "textLength: invalid type: null, expected u64"},
        {R"({"url":"u","title":"t","signature":"s","elementCount":-1})",
         "elementCount: invalid value: integer `-1`, expected u64"},
        {R"({"url":"u","title":"t","signature":"s","messages":["a",2]})",
         "messages[1]: invalid type: integer `2`, expected a string"},
        {R"(["u","t"])", "invalid length 2, expected struct PageProbe with 10 elements"},
        {R"(["u","t","s",0,0,0,[],[],false,false,1])", "invalid length 11, expected struct PageProbe with 10 elements"},
        {R"("u")", R"(invalid type: string "u", expected struct PageProbe)"},
    };
    // The texts are compared in full, so a change in wording shows up here as well as a change in
    // what is accepted.
    for (const auto& [text, expected] : bad) {
        EXPECT_EQ(qorva::testing::fault_text<JsonShapeError>([&] { deserialize_page_probe(Json::parse(text)); }), expected)
            << text;
    }
}

// A mobile screen has no page to probe, so the values are worked out from the nodes of a snapshot.
TEST_F(FakeBridge, AMobileProbeIsDerivedFromTheScreen) {
    auto t = target({{"mobile capture.snapshot",
                      Json::array({Json{{"result", {{"nodes", {{{"label", "Save"}, {"ref", "r1"}, {"role", "button"}}}}}}}})}},
                    true);
    std::lock_guard lock(t.runner->mutex);
    const auto probe = probe_page(*t.runner->session, "", true);
    // A fixed address stands in for the page's, as a mobile screen has none; changes of screen
    // show in the signature instead.
    EXPECT_EQ(probe.url, "app://mobile");
    EXPECT_EQ(probe.signature.rfind("sha256:", 0), 0u);
    // One node gives one element, and its label "Save" gives a text length of 4. A button is no
    // form field, so that count stays 0.
    EXPECT_EQ(probe.element_count, 1u);
    EXPECT_EQ(probe.text_length, 4u);
    EXPECT_EQ(probe.form_field_count, 0u);
    EXPECT_FALSE(probe.loading);
    // The probe asks for an ordinary snapshot and does not force a full one.
    EXPECT_EQ(Json::parse(requests().back())["forceFull"], false);
}

}  // namespace
}  // namespace qorva::exploration
