// The one codex job against the scripted stand-in of the codex program:
// cancellation from a token or a flag, what is read of the answer file and
// of the event lines, and the bounded copies of a flooding agent. Each run
// must leave nothing running and no run folder behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "os/child_process.hpp"
#include "services/agent/codex_job.hpp"
#include "support/test_support.hpp"
#include "services/agent/fake_codex_fixture.hpp"

namespace qorva::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::EnvGuard;
using qorva::testing::TempDir;
using End = CodexJobResult::End;

class CodexJobTest : public FakeCodexTest {
protected:
    bool started() const { return fs::exists(dir_ / "record/runs.txt"); }
    // Call this only after the agent has started: std::stoi throws when the text holds no number.
    int agent_pid() const { return std::stoi(qorva::testing::read_text_file(dir_ / "record/pid.txt")); }
};

TEST_F(CodexJobTest, ACancelledTokenStartsNothing) {
    script({{"answer", "{}"}});
    auto value = job();
    // Cancelled before the job is handed over, so the run must notice it ahead of launching. The
    // script would have given an answer, which makes the missing answer and the missing record
    // tell something.
    value.cancel.cancel();
    const auto run = run_codex_job(std::move(value));
    EXPECT_EQ(run.end, End::cancelled);
    EXPECT_FALSE(run.answer);
    EXPECT_FALSE(started());
    expect_nothing_left();
}

// An agent that ignores SIGTERM and leaves a grandchild holding its output:
// either way of cancelling must end the whole group at once, not after the
// time limit.
TEST_F(CodexJobTest, ATokenOrAFlagEndsTheWholeGroupAtOnce) {
    for (const bool by_flag : {false, true}) {
        script({{"answer", "{}"}, {"sleepMs", 120000}, {"grandchild", true}, {"ignoreTerm", true}});
        // Records left by the first round would make the canceller act before the second round's
        // grandchild exists.
        fs::remove(dir_ / "record/runs.txt");
        fs::remove(dir_ / "record/grandchild.txt");
        auto value = job();
        // Lies between the 30 s allowed below and the 120 s sleep, so a missed cancel would end as
        // a timeout rather than as a normal exit.
        value.time_limit = std::chrono::seconds(100);
        std::atomic<bool> gone = false;
        // The job only holds a reference to the flag, which therefore has to outlive the run. In
        // the token round this stays unset, so each way of cancelling is tried alone.
        if (by_flag) value.cancel_when = [&gone] { return gone.load(); };
        // Cancels once the grandchild exists (the case is about it), or after
        // 30 s, when the checks below say what was missing.
        std::jthread canceller([&, token = value.cancel] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!(started() && fs::exists(dir_ / "record/grandchild.txt")) &&
                   std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (by_flag) {
                gone = true;
            } else {
                // The captured token is const inside this lambda, so a copy is cancelled. Copies
                // share their state, which is how the cancel reaches the job although that has
                // been moved into the run.
                CancellationToken copy = token;
                copy.cancel();
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const auto run = run_codex_job(std::move(value));
        // Ends the thread's use of the local flag and of the record files before the results are
        // checked.
        canceller.join();
        EXPECT_EQ(run.end, End::cancelled) << by_flag;
        EXPECT_FALSE(run.answer) << by_flag;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << by_flag;
        // The agent and its grandchild are checked by their own process ids, since the end of the
        // first does not prove the end of the second.
        EXPECT_TRUE(qorva::testing::ends_within(agent_pid())) << by_flag;
        EXPECT_TRUE(qorva::testing::ends_within(
            std::stoi(qorva::testing::read_text_file(dir_ / "record/grandchild.txt"))))
            << by_flag;
        expect_nothing_left();
    }
}

TEST_F(CodexJobTest, TheTimeLimitEndsTheGroupAndIsToldApartFromACancel) {
    // With SIGTERM ignored, a polite request is not enough to end the agent, and its 120 s sleep
    // rules out a normal exit.
    script({{"answer", "{}"}, {"sleepMs", 120000}, {"ignoreTerm", true}});
    auto value = job();
    value.time_limit = std::chrono::milliseconds(300);
    const auto run = run_codex_job(std::move(value));
    // The same group is ended as after a cancel, but the caller must be able to tell which of the
    // two happened.
    EXPECT_EQ(run.end, End::timed_out);
    EXPECT_FALSE(run.answer);
    EXPECT_TRUE(qorva::testing::ends_within(agent_pid()));
    expect_nothing_left();
}

// An agent that cannot reach its model reconnects for ever: a run that has
// only been reconnecting for the limit is ended as unreachable, group and
// all; anything else the agent says in between shows the model answered.
TEST_F(CodexJobTest, AnAgentThatOnlyKeepsReconnectingIsEndedAsUnreachable) {
    // The message holds a closing bracket followed by a quote, which would end a plain raw string,
    // hence the delimiter.
    const std::string reconnecting = R"j({"type":"error","message":"Reconnecting... waiting for network (Connection failed)"})j";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::chrono::milliseconds unreachable_after;
        End end;
    };
    // Two reconnecting lines with nothing after them make the streak that ends a run. A single one
    // does not, even when the agent is silent long past 300 ms, and another event after it clears
    // the streak. A limit of zero turns the check off. The last three rows therefore go on to the
    // time limit.
    const Case cases[] = {
        {"only reconnecting", {R"({"type":"turn.started"})", reconnecting, reconnecting}, std::chrono::milliseconds(300),
         End::model_unreachable},
        {"reconnected, then the model answered",
         {reconnecting, R"({"type":"item.completed","item":{"type":"reasoning","text":"thinking"}})"},
         std::chrono::milliseconds(300), End::timed_out},
        {"one reconnection, then a long answer", {reconnecting}, std::chrono::milliseconds(300), End::timed_out},
        {"no limit", {reconnecting, reconnecting}, std::chrono::milliseconds(0), End::timed_out},
    };
    for (const auto& c : cases) {
        script({{"stdout", c.lines}, {"sleepMs", 120000}, {"ignoreTerm", true}});
        auto value = job();
        // Well above the 300 ms of the streak, so the unreachable end has time to come first, and
        // short enough to end the other rows soon.
        value.time_limit = std::chrono::milliseconds(2500);
        value.unreachable_after = c.unreachable_after;
        const auto start = std::chrono::steady_clock::now();
        const auto run = run_codex_job(std::move(value));
        EXPECT_EQ(run.end, c.end) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
        EXPECT_TRUE(qorva::testing::ends_within(agent_pid())) << c.name;
        expect_nothing_left();
    }
}

// An agent whose provider took its request and never answers says nothing:
// a run quiet on both streams for the quiet limit, counted from its last
// line, is ended, group and all. An agent that talks slowly, each line
// within the limit, runs on however long it takes in all.
TEST_F(CodexJobTest, AnAgentQuietForItsQuietLimitIsEndedAndOneThatKeepsTalkingIsNot) {
    const std::string line = R"({"type":"item.completed","item":{"type":"reasoning","text":"thinking"}})";
    struct Case {
        const char* name;
        json script;
        std::chrono::milliseconds quiet_limit;
        End end;
    };
    const Case cases[] = {
        {"silent after its start", {{"stdout", {R"({"type":"turn.started"})"}}, {"sleepMs", 120000}},
         std::chrono::milliseconds(400), End::quiet},
        {"a line every 100 ms for longer than the limit",
         {{"stdout", std::vector<std::string>(12, line)}, {"lineEveryMs", 100}, {"answer", "{}"}},
         std::chrono::milliseconds(800), End::exited},
        {"no limit", {{"stdout", {R"({"type":"turn.started"})"}}, {"sleepMs", 120000}}, std::chrono::milliseconds(0),
         End::timed_out},
    };
    for (const auto& c : cases) {
        json body = c.script;
        // Added to each script, so a quiet agent has to be ended even when it ignores SIGTERM.
        body["ignoreTerm"] = true;
        script(body);
        auto value = job();
        // Larger than both quiet limits and than the time the talking agent needs, so it decides
        // only the row without a quiet limit.
        value.time_limit = std::chrono::milliseconds(3000);
        value.quiet_limit = c.quiet_limit;
        const auto start = std::chrono::steady_clock::now();
        const auto run = run_codex_job(std::move(value));
        EXPECT_EQ(run.end, c.end) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
        EXPECT_TRUE(qorva::testing::ends_within(agent_pid())) << c.name;
        expect_nothing_left();
    }
}

TEST_F(CodexJobTest, TheAnswerIsReadOnlyWhenItIsWholeUtf8TextWithinTheLimit) {
    struct Case {
        const char* name;
        json script;
        std::optional<std::string> answer;
    };
    // An empty file gives an empty answer, while a file that is too long, is not UTF-8 or does not
    // exist gives none. Base64 lets the script carry bytes that JSON text cannot hold.
    const std::vector<Case> cases = {
        {"text", {{"answer", "{\"a\":\"é\"}"}}, "{\"a\":\"é\"}"},
        {"empty file", {{"answer", ""}}, ""},
        {"failed exit still leaves its file", {{"answer", "{}"}, {"exitCode", 2}}, "{}"},
        {"at the limit", {{"answer", std::string(16, 'x')}}, std::string(16, 'x')},
        {"past the limit", {{"answer", std::string(17, 'x')}}, std::nullopt},
        {"not UTF-8", {{"answerBase64", "e/8="}}, std::nullopt},
        {"no file", {{"exitCode", 0}}, std::nullopt},
    };
    for (const auto& c : cases) {
        script(c.script);
        auto value = job();
        // The limit itself is allowed: 16 bytes are returned whole, while 17 give no answer at all
        // rather than the first 16.
        value.answer_max_bytes = 16;
        const auto run = run_codex_job(std::move(value));
        // An answer that cannot be used does not change how the run ended; telling the two apart
        // is left to the caller.
        EXPECT_EQ(run.end, End::exited) << c.name;
        EXPECT_EQ(run.answer, c.answer) << c.name;
        expect_nothing_left();
    }
}

TEST_F(CodexJobTest, WithoutASchemaThereIsNoAnswerFileAndNoRunFolder) {
    script({{"answer", "{}"}});
    auto value = job();
    // The fixture's job comes with a schema. Without one the agent is not told to write a file, so
    // the scripted answer has nowhere to go and the run still counts as a good exit.
    value.output_schema.reset();
    const auto run = run_codex_job(std::move(value));
    EXPECT_TRUE(run.exited_ok());
    EXPECT_FALSE(run.answer);
    const auto argv = json::parse(qorva::testing::read_text_file(dir_ / "record/argv.json"));
    for (const auto& arg : argv) {
        EXPECT_NE(arg, "--output-schema");
        EXPECT_NE(arg, "-o");
    }
    expect_nothing_left();
}

// The thread id comes first and the failure last: a flood in between must
// lose neither, and the flood itself is kept only as a bounded tail.
TEST_F(CodexJobTest, AFloodingAgentKeepsItsThreadIdItsLastErrorAndABoundedTail) {
    json lines = json::array({R"({"type":"thread.started","thread_id":"th-1"})",
                              R"({"type":"item.completed","item":{"type":"agent_message","text":" first "}})"});
    // Sixteen lines of 64 KiB make 1 MiB between the early events and the failure.
    for (int i = 0; i < 16; ++i) lines.push_back(std::string(64 * 1024, 'x'));
    // A message of blanks only must not replace "first" as the last one.
    lines.push_back(R"({"type":"item.completed","item":{"type":"agent_message","text":"  "}})");
    lines.push_back(R"({"type":"turn.failed","error":{"message":"usage limit: insufficient_quota"}})");
    script({{"stdout", lines}, {"stderr", {"warning"}}, {"exitCode", 1}});
    std::atomic<std::size_t> seen = 0;
    auto value = job();
    value.on_stdout_line = [&seen](std::string_view) { ++seen; };
    const auto run = run_codex_job(std::move(value));
    // The callback gets all 20 lines, including those the bounded tail has since dropped.
    EXPECT_EQ(seen.load(), lines.size());
    EXPECT_EQ(run.end, End::exited);
    EXPECT_EQ(run.exit.code, 1);
    EXPECT_LE(run.stdout_tail.size(), kStdoutTailKeep);
    // The tail keeps the end of the output, so the failure line is still in it after the flood.
    EXPECT_NE(run.stdout_tail.find("insufficient_quota"), std::string::npos);
    // Comes from the first line, which has long left the tail: events are read as the lines arrive
    // and not from the tail afterwards.
    EXPECT_EQ(run.events.thread_id, "th-1");
    EXPECT_EQ(run.events.last_agent_message, "first");
    EXPECT_EQ(run.events.errors, std::vector<std::string>{"usage limit: insufficient_quota"});
    EXPECT_TRUE(run.billing_refused());
    expect_nothing_left();
}

// Once the agent ends, its history of the thread is masked; a stop that
// comes meanwhile (here, while its secrets are read) ends the masking, the
// run ends cancelled at once, and no clear copy of the history is left.
TEST_F(CodexJobTest, AStopWhileTheHistoryIsMaskedEndsTheRunAndLeavesNoClearCopy) {
    // The same id stands in the history's file name and in the event the agent prints, which ties
    // the file to this run.
    constexpr std::string_view kThread = "01a28dbb-b161-7250-b70e-9a676e52fc78";
    const auto rollout = dir_ / "home" / "sessions" / "2026" / "12" / "19" /
                         ("rollout-2026-12-19T09-56-57-" + std::string(kThread) + ".jsonl");
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "not stopped");
        std::filesystem::create_directories(rollout.parent_path());
        // Written again for each round, because the first one masks the file in place.
        qorva::testing::write_text_file(rollout, R"({"payload":{"output":"typed Known-100007-secret"}})" "\n");
        script({{"stdout", {std::string(R"({"type":"thread.started","thread_id":")") + std::string(kThread) + "\"}"}}});
        auto value = job();
        // The token is copied before the job is moved into the run, and the lambda is mutable
        // because cancel() changes its copy.
        value.secrets_to_mask = [token = value.cancel, stopped]() mutable {
            std::vector<std::string> secrets;
            // The list runs from 100000 up, so the secret in the history is its eighth entry. Its
            // length gives the masking real work to do.
            for (int i = 0; i < 20'000; ++i) secrets.push_back("Known-" + std::to_string(100'000 + i) + "-secret");
            // Cancelling from inside the callback puts the stop after the agent's end and before
            // the masking without relying on timing.
            if (stopped) token.cancel();
            return secrets;
        };
        const auto run = run_codex_job(std::move(value));
        // The agent exits by itself in both rounds, so only the stop during masking makes the
        // second one cancelled.
        EXPECT_EQ(run.end, stopped ? End::cancelled : End::exited);
        if (stopped) {
            // A history that could not be masked is removed, since leaving it would keep the
            // secret readable.
            EXPECT_FALSE(std::filesystem::exists(rollout));
        } else {
            // Only the secret is replaced by asterisks; the rest of the line and its line feed
            // stay as they were.
            EXPECT_EQ(qorva::testing::read_text_file(rollout), R"({"payload":{"output":"typed *******************"}})" "\n");
        }
        expect_nothing_left();
    }
}

TEST(CodexJobBilling, AnyOfTheAgentsChannelsCanTellABillingRefusal) {
    struct Case {
        const char* name;
        std::string stderr_head;
        std::string stdout_tail;
        std::vector<std::string> errors;
        bool refused;
    };
    // Of the error events any one may tell the refusal, not just the latest. Of standard output
    // only the last line with text counts: the blank lines after "insufficient_quota" are skipped,
    // but "final words" after it hides it, so an agent that merely mentioned the words earlier is
    // not taken as refused.
    const std::vector<Case> cases = {
        {"nothing", "boom", "{\"type\":\"turn.completed\"}\n", {}, false},
        {"standard error", "Error: insufficient_quota", "", {}, true},
        {"an error event", "", "", {"Reconnecting... insufficient_quota", "stream closed"}, true},
        {"the last output line", "", "insufficient_quota\n\n  \n", {}, true},
        {"an earlier output line only", "", "insufficient_quota\nfinal words\n", {}, false},
    };
    for (const auto& c : cases) {
        // Filled by hand, as the decision rests on these three fields and needs no process.
        CodexJobResult run;
        run.stderr_head = c.stderr_head;
        run.stdout_tail = c.stdout_tail;
        run.events.errors = c.errors;
        EXPECT_EQ(run.billing_refused(), c.refused) << c.name;
    }
}

TEST(CodexJobEvents, EventLinesFillTheEventsAndAnythingElseIsIgnored) {
    CodexEvents events;
    for (const std::string_view line : {
             "not json",
             "{broken",
             "\xFF{}",
             R"([{"thread_id":"array"}])",
             R"({"type":"thread.started","thread_id":"th-1"})",
             R"({"type":"thread.started","thread_id":"th-2"})",
             R"({"type":"item.completed","item":{"type":"agent_message","text":"  answer  "}})",
             R"({"type":"item.completed","item":{"type":"command_execution","text":"ls"}})",
             R"({"type":"error","message":"Reconnecting... 1/5"})",
             R"({"type":"turn.failed","error":{"message":"bad request"}})",
             R"({"type":"turn.failed","error":{"message":"   "}})",
         }) {
        // Called without a time, which matters only for the reconnection streak checked further
        // down. Lines that are not JSON objects must pass without throwing.
        read_codex_event_line(events, line);
    }
    // The first thread id is kept when another one follows.
    EXPECT_EQ(events.thread_id, "th-1");
    // Trimmed, and not replaced by the later item, whose type is not an agent message.
    EXPECT_EQ(events.last_agent_message, "answer");
    // Both kinds of error event are collected in order; the failure with only blanks for a message
    // adds nothing.
    EXPECT_EQ(events.errors, (std::vector<std::string>{"Reconnecting... 1/5", "bad request"}));

    // The streak of reconnections starts at the first and ends with any other event.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The space before the word shows that the message is trimmed before it is matched.
    const std::string reconnecting = R"j({"type":"error","message":" Reconnecting... 2/5 (stream disconnected)"})j";
    // Times are passed in, so the streak is checked exactly and without waiting.
    read_codex_event_line(events, reconnecting, t0);
    read_codex_event_line(events, reconnecting, t0 + std::chrono::seconds(5));
    // The second line raises the count but leaves the start alone; moving it each time would keep
    // a steadily reconnecting agent from ever reaching its limit.
    EXPECT_EQ(events.reconnecting_since, t0);
    EXPECT_EQ(events.reconnections, 2u);
    // This is also an error event, but not a reconnecting one, so it ends the streak.
    read_codex_event_line(events, R"({"type":"error","message":"stream closed"})", t0 + std::chrono::seconds(6));
    EXPECT_FALSE(events.reconnecting_since);
    read_codex_event_line(events, reconnecting, t0 + std::chrono::seconds(7));
    // The new streak is counted from its own first line, with nothing carried over from the
    // earlier one.
    EXPECT_EQ(events.reconnecting_since, t0 + std::chrono::seconds(7));
    EXPECT_EQ(events.reconnections, 1u);
    read_codex_event_line(events, R"({"type":"turn.completed"})", t0 + std::chrono::seconds(8));
    EXPECT_FALSE(events.reconnecting_since);
    EXPECT_EQ(events.reconnections, 0u);

    // Five more than are kept, so the oldest must go: the list stays at its limit and ends with
    // the newest, numbered four above the limit because counting starts at zero.
    for (std::size_t i = 0; i < CodexEvents::kKeptErrors + 5; ++i) {
        read_codex_event_line(events, json{{"type", "error"}, {"message", "e" + std::to_string(i)}}.dump());
    }
    // Asserted rather than expected, so that back() is not reached with a list of the wrong size.
    ASSERT_EQ(events.errors.size(), CodexEvents::kKeptErrors);
    EXPECT_EQ(events.errors.back(), "e" + std::to_string(CodexEvents::kKeptErrors + 4));
}

}  // namespace
}  // namespace qorva::agent
