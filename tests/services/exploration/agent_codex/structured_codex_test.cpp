// The structured codex run and the agent loop's call against the scripted
// stand-in of the codex program: what the agent is handed, where the answer
// comes from, the one repair run, and every way out leaving nothing behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

#include "os/child_process.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "services/exploration/agent_codex/agent_loop_codex.hpp"
#include "services/agent/codex_launch.hpp"
#include "support/test_support.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::EnvGuard;
using qorva::testing::TempDir;

// Runs the codex launch code against a scripted fake program, so each test decides what the agent
// prints, answers and returns. A test writes script.json, starts a run through
// run_agent_loop_codex, run_codex_structured or run_codex_for_json, then reads back what the fake
// wrote under record: arguments, environment, standard input and a line per run. Environment
// guards point the fake at these paths and move TMPDIR into the test's own directory, which lets
// leftover temporary files be detected. The script has to be written before the run starts, and
// the record files read after it.
class StructuredCodexTest : public ::testing::Test {
protected:
    StructuredCodexTest()
        : script_env_(EnvGuard("FAKE_CODEX_SCRIPT", (dir_ / "script.json").string())),
          record_env_(EnvGuard("FAKE_CODEX_RECORD", (dir_ / "record").string())),
          temp_env_(EnvGuard("TMPDIR", (dir_ / "tmp").string())) {
        fs::create_directories(dir_ / "record");
        fs::create_directories(dir_ / "tmp");
        fs::create_directories(dir_ / "project");
        launch_.program = qorva::testing::built_program("tests/fakes/fake_codex");
        launch_.working_dir = dir_ / "project";
        launch_.home_dir = dir_ / "data/harness";
        launch_.model.provider = "openai";
        launch_.model.model = "test-model";
        launch_.model.base_url = "http://127.0.0.1:9/v1";
        launch_.model.api_key = "sk-test";
        launch_.reasoning_mode = AgentReasoningMode::High;
    }

    // Replaces the whole script, so keys from an earlier call do not carry over to the next run.
    void script(const json& value) { qorva::testing::write_text_file(dir_ / "script.json", value.dump()); }

    AgentLoopCodexCall call() {
        AgentLoopCodexCall out;
        out.prompt = "Explore the feature";
        out.mcp_url = "http://127.0.0.1:4000/api/v1/explore/mcp";
        out.token = "secret-run-token";
        out.session_id = 42;
        // The callback captures the fixture and appends under mutex_; read notes_ under the same
        // lock, and do not let the returned call outlive the test.
        out.progress = [this](CodexProgressNote note) {
            std::lock_guard lock(mutex_);
            notes_.push_back(std::move(note));
        };
        return out;
    }

    // Holds the arguments of the latest run only: after a repair, the first run's arguments are
    // gone. Element 0 is the program, so comparisons start at begin() + 1.
    std::vector<std::string> argv() const {
        return json::parse(qorva::testing::read_text_file(dir_ / "record/argv.json")).get<std::vector<std::string>>();
    }

    // Counts lines in a file that grows across all runs of one test. If no run has started, the
    // file is missing, the stream fails to open and the result is 0.
    std::size_t runs() const {
        std::ifstream in(dir_ / "record/runs.txt");
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }

    // Turns a thrown ApiError into its code so that a test can compare strings. A run that returns
    // normally, a cancelled one included, gives "no error"; an exception of another type passes
    // through and fails the test.
    std::string failure_code(const AgentLoopCodexCall& value) {
        try {
            run_agent_loop_codex(launch_, value, cancel_);
        } catch (const ApiError& error) {
            return error.code();
        }
        return "no error";
    }

    // Checks both kinds of leftovers: files in the redirected TMPDIR and child processes still
    // counted as live. It makes sense only once the run has returned.
    void expect_nothing_left() {
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
        EXPECT_EQ(process::live_child_count(), 0u);
    }

    // Must stay declared before the guards: members are built in declaration order and the guards'
    // initializers use this path. Destruction runs in reverse, so the guards go before the
    // directory does.
    TempDir dir_;
    EnvGuard script_env_;
    EnvGuard record_env_;
    EnvGuard temp_env_;
    agent::CodexLaunch launch_;
    CancellationToken cancel_;
    std::mutex mutex_;
    std::vector<CodexProgressNote> notes_;
};

// Parses as a JSON object, so a run that answers with it needs no repair.
const std::string kAnswer =
    R"({"summary":"done","scenarios":[],"documentSaved":true,"remainingGaps":[]})";

TEST_F(StructuredCodexTest, HandsTheAgentTheSessionServerAndSchemaButNotTheToken) {
    script({{"answer", kAnswer},
            {"stdout", {R"({"type":"thread.started","thread_id":"th-1"})", R"({"type":"turn.started"})"}}});
    const auto answer = run_agent_loop_codex(launch_, call(), cancel_);
    EXPECT_FALSE(answer.cancelled);
    EXPECT_EQ(answer.value["summary"], "done");
    EXPECT_EQ(answer.thread_id, "th-1");

    const auto args = argv();
    // Copies arguments 1 to 29, so the command line must have at least 30 entries or the range
    // runs past the end.
    const std::vector<std::string> head(args.begin() + 1, args.begin() + 30);
    const std::vector<std::string> expected_head{
        "exec", "--sandbox", "read-only", "--color", "never", "-C", (dir_ / "project").string(),
        "--skip-git-repo-check", "--json", "-c", R"(otel.exporter="none")", "-c",
        "sandbox_workspace_write.network_access=true", "-c",
        R"(mcp_servers.qorva.url="http://127.0.0.1:4000/api/v1/explore/mcp")", "-c",
        R"(mcp_servers.qorva.default_tools_approval_mode="approve")", "-c",
        R"(mcp_servers.qorva.bearer_token_env_var="QORVA_EXPLORATION_TOKEN")", "-c",
        "mcp_servers.qorva.startup_timeout_sec=20", "-c", "mcp_servers.qorva.tool_timeout_sec=300",
        "--output-schema"};
    // The first 24 entries end with --output-schema. Entries 24 and 26 are the values that follow
    // --output-schema and -o; they are not compared, only the flags around them are. Adding or
    // removing one option earlier in the command shifts all these indexes.
    EXPECT_EQ(std::vector<std::string>(head.begin(), head.begin() + 24), expected_head);
    EXPECT_EQ(head[25], "-o");
    // The dash stands where a prompt would go and makes codex read it from standard input, which
    // is checked below through stdin.txt.
    EXPECT_EQ(head[27], "-");
    // The fixture's High mode maps to the effort "medium", not "high".
    EXPECT_NE(std::find(args.begin(), args.end(), R"(model_reasoning_effort="medium")"), args.end());
    // Command lines can be read from the system's process list, so the token may travel only in
    // the environment; the arguments carry just the variable's name.
    for (const auto& arg : args) EXPECT_EQ(arg.find("secret-run-token"), std::string::npos) << arg;

    const auto env = json::parse(qorva::testing::read_text_file(dir_ / "record/env.json"));
    EXPECT_EQ(env["QORVA_EXPLORATION_TOKEN"], "secret-run-token");
    EXPECT_EQ(env["QORVA_EXPLORATION_SESSION_ID"], "42");
    EXPECT_EQ(env["QORVA_EXPLORATION_STAGE"], "agent-loop");
    EXPECT_EQ(qorva::testing::read_text_file(dir_ / "record/stdin.txt"), "Explore the feature");
    // Compared as parsed JSON, so whitespace and key order in the schema file do not matter.
    EXPECT_EQ(json::parse(qorva::testing::read_text_file(dir_ / "record/output-schema.json")),
              json::parse(agent_loop_output_schema()));
    {
        std::lock_guard lock(mutex_);
        // One note for each of the two scripted events. The assertion stops the test before
        // notes_[1] could be read out of range.
        ASSERT_EQ(notes_.size(), 2u);
        EXPECT_EQ(notes_[1].text, "正在分析页面与项目资料");
    }
    expect_nothing_left();
}

TEST_F(StructuredCodexTest, LowReasoningModeAsksForLowEffort) {
    script({{"answer", kAnswer}});
    launch_.reasoning_mode = AgentReasoningMode::Low;
    run_agent_loop_codex(launch_, call(), cancel_);
    const auto args = argv();
    EXPECT_NE(std::find(args.begin(), args.end(), R"(model_reasoning_effort="low")"), args.end());
}

TEST_F(StructuredCodexTest, TheAnswerComesFromTheFileElseTheLastAgentMessageAndTheExitCodeDecidesNothing) {
    // The answer file holds only whitespace and counts as empty, so the agent messages are used.
    // The last of them is blank too and is passed over, which leaves {"a":1} from the one before.
    // Exit code 1 does not turn this into a failure.
    script({{"answer", "  \n "},
            {"exitCode", 1},
            {"stdout",
             {R"({"type":"item.completed","item":{"type":"agent_message","text":"{\"a\":1}"}})",
              R"({"type":"item.completed","item":{"type":"agent_message","text":"  "}})"}}});
    StructuredCodexRequest request;
    request.timeout = std::chrono::seconds(60);
    const auto result = run_codex_structured(launch_, request, "{}", "p");
    ASSERT_TRUE(std::holds_alternative<StructuredCodexOutput>(result));
    EXPECT_EQ(std::get<StructuredCodexOutput>(result).text, R"({"a":1})");
    expect_nothing_left();
}

TEST_F(StructuredCodexTest, AFailedRunIsDescribedByItsLastErrorItsStandardErrorOrItsExitCode) {
    StructuredCodexRequest request;
    request.timeout = std::chrono::seconds(60);
    const std::string long_message = "token=abc " + std::string(700, 'm');
    struct Case {
        json script;
        std::string expected;
    };
    // The cases climb in priority: with no output the exit code is named; standard error replaces
    // it, trimmed and with the bearer value masked, even when the exit code is 0; an error event
    // beats standard error and survives a later turn.completed. In the last case the message has
    // 710 characters and is cut to 600 before masking: "token=abc " takes 10, leaving 590 of the
    // m's. Masking first would give a 12-character prefix and only 588.
    const std::vector<Case> cases{
        {{{"exitCode", 3}}, "智能体执行失败（退出码 3）"},
        {{{"exitCode", 0}, {"stderr", {"  boom Bearer xyz  "}}}, "boom Bearer [已隐藏]"},
        {{{"exitCode", 1},
          {"stderr", {"ignored"}},
          {"stdout", {json{{"type", "turn.failed"}, {"error", {{"message", long_message}}}}.dump(),
                      R"({"type":"turn.completed"})"}}},
         "token=[已隐藏] " + std::string(600 - 10, 'm') + "…"},
    };
    for (const auto& c : cases) {
        script(c.script);
        const auto result = run_codex_structured(launch_, request, "{}", "p");
        ASSERT_TRUE(std::holds_alternative<CodexRunFailure>(result));
        EXPECT_EQ(std::get<CodexRunFailure>(result).text, c.expected);
    }
    expect_nothing_left();
}

TEST_F(StructuredCodexTest, ANonJsonAnswerGetsOneRepairRunThatResumesTheThread) {
    // Each perRun entry scripts one run. Only the first prints a thread id, so the th-9 in the
    // final answer was kept from that run.
    script({{"perRun",
             {{{"answer", "I explored it, all fine."}, {"stdout", {R"({"type":"thread.started","thread_id":"th-9"})"}}},
              {{"answer", kAnswer}}}}});
    const auto answer = run_agent_loop_codex(launch_, call(), cancel_);
    EXPECT_EQ(answer.value["documentSaved"], true);
    EXPECT_EQ(answer.thread_id, "th-9");
    EXPECT_EQ(runs(), 2u);
    const auto args = argv();
    // These are the second run's arguments. When resuming, the sandbox is set through a -c
    // override instead of --sandbox, and -C is absent.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 6),
              (std::vector<std::string>{"exec", "resume", "th-9", "-c", R"(sandbox_mode="read-only")"}));
    EXPECT_EQ(std::find(args.begin(), args.end(), "-C"), args.end());
    const auto repair = qorva::testing::read_text_file(dir_ / "record/stdin.txt");
    EXPECT_TRUE(repair.starts_with("上一次输出不是合法 JSON："));
    // The repair prompt opens with the parse error and closes with the rejected text unchanged, so
    // the agent sees what it has to convert.
    EXPECT_TRUE(repair.ends_with("上一次输出：\nI explored it, all fine."));
    expect_nothing_left();
}

TEST_F(StructuredCodexTest, ADescendantHoldingTheOutputDoesNotKeepTheRunOpen) {
    // The grandchild inherits the output, so waiting for end of file alone would block for as long
    // as it lives.
    script({{"answer", kAnswer}, {"grandchild", true}});
    const auto started = std::chrono::steady_clock::now();
    const auto answer = run_agent_loop_codex(launch_, call(), cancel_);
    EXPECT_EQ(answer.value["summary"], "done");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    const auto grandchild = std::stoi(qorva::testing::read_text_file(dir_ / "record/grandchild.txt"));
    // Signal 0 sends nothing and only tests whether the process exists. It also succeeds for a
    // zombie, whose exe link no longer resolves, so the second condition keeps a dead but unreaped
    // process from counting as alive.
    EXPECT_NE(::kill(grandchild, 0) == 0 && fs::exists("/proc/" + std::to_string(grandchild) + "/exe"), true)
        << "the agent's whole group is ended";
    expect_nothing_left();
}

TEST_F(StructuredCodexTest, TwoNonJsonAnswersFailWithBothErrors) {
    // Without perRun the same answer serves both runs. No thread id is printed either, and the
    // repair still takes place.
    script({{"answer", "not json"}});
    StructuredCodexRequest request;
    request.timeout = std::chrono::seconds(60);
    const auto result = run_codex_for_json(launch_, request, "{}", "p");
    ASSERT_TRUE(std::holds_alternative<CodexRunFailure>(result));
    const auto& text = std::get<CodexRunFailure>(result).text;
    EXPECT_TRUE(text.starts_with("智能体返回的不是 JSON：")) << text;
    EXPECT_NE(text.find("；修复重试后仍不是 JSON："), std::string::npos);
    // Has to be checked before the next line, which starts further runs that add to the same file.
    EXPECT_EQ(runs(), 2u);
    EXPECT_EQ(failure_code(call()), "exploration.codexFailed");
}

TEST_F(StructuredCodexTest, BillingFailuresKeepTheirOwnCode) {
    // The quota text in the error message selects the billing code; otherwise a failed run reports
    // exploration.codexFailed, as in the test above.
    script({{"exitCode", 1},
            {"stdout", {R"({"type":"turn.failed","error":{"message":"insufficient_quota: You exceeded your current quota"}})"}}});
    EXPECT_EQ(failure_code(call()), "model.billingRequired");
}

TEST_F(StructuredCodexTest, TimeOutAndCancellationEndTheWholeGroup) {
    // With SIGTERM ignored, asking politely is not enough: the group, grandchild included, ends
    // only by SIGKILL. The 60-second sleep far exceeds the 500 ms limit below.
    script({{"sleepMs", 60000}, {"grandchild", true}, {"ignoreTerm", true}});
    auto slow = call();
    slow.time_limit = std::chrono::milliseconds(500);
    EXPECT_EQ(failure_code(slow), "exploration.codexFailed");
    expect_nothing_left();

    std::jthread canceller([this] {
        while (runs() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cancel_.cancel();
    });
    const auto answer = run_agent_loop_codex(launch_, call(), cancel_);
    // Cancellation comes back as a flag on the answer, while a timeout is thrown as an ApiError.
    EXPECT_TRUE(answer.cancelled);
    canceller.join();
    expect_nothing_left();
}

}  // namespace
}  // namespace qorva::exploration
