// One outline agent run against the scripted stand-in of the codex program:
// what the agent is handed, and every way the run can fail. Each case checks
// that nothing of the run is left running or on disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>

#include "config/config.hpp"
#include "os/child_process.hpp"
#include "core/error.hpp"
#include "services/outline/jobs/codex_run.hpp"
#include "support/test_support.hpp"

namespace qorva::outline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::EnvGuard;
using qorva::testing::TempDir;


// Looks at direct children of the folder and keeps those whose name starts with ".tmp", the prefix
// by which these tests recognise a run's own folder.
std::vector<fs::path> run_folders(const fs::path& temp) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(temp)) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (entry.path().filename().string().rfind(".tmp", 0) == 0) out.push_back(entry.path());
    }
    return out;
}

// Gives each test its own folder and steers the run through the environment: which program to
// start, where that program finds its script and leaves its record, and where temporary folders
// go. A test writes the script, changes a request if needed, runs it and then reads the record
// folder.
class CodexRunTest : public ::testing::Test {
protected:
    CodexRunTest()
        : program_(EnvGuard("QORVA_CODEX_PATH", qorva::testing::built_program("tests/fakes/fake_codex").string())),
          script_env_(EnvGuard("FAKE_CODEX_SCRIPT", (dir_ / "script.json").string())),
          record_env_(EnvGuard("FAKE_CODEX_RECORD", (dir_ / "record").string())),
          temp_env_(EnvGuard("TMPDIR", (dir_ / "tmp").string())) {
        // The guards above only name these paths. The folders themselves must exist before a run,
        // as the record is written there, the run folder is made in "tmp" and the agent works in
        // "project".
        fs::create_directories(dir_ / "record");
        fs::create_directories(dir_ / "tmp");
        fs::create_directories(dir_ / "project");
        config_.data_root = dir_ / "data";
    }

    // Call it before the run. The constructor has already put this path in the environment, so
    // writing the file is enough.
    void script(const json& value) { qorva::testing::write_text_file(dir_ / "script.json", value.dump()); }

    // A request that succeeds with a suitable script, so that a test changes just the field it is
    // about. The callback holds a pointer to the fixture, so the request must not outlive it.
    OutlineCodexRequest request() {
        OutlineCodexRequest out;
        out.project_root = dir_ / "project";
        out.prompt = "Describe the project";
        out.output_schema = R"({"type":"object"})";
        out.schema_file_name = "outline-schema.json";
        out.answer_file_name = "outline.json";
        out.operation = "outline.generate";
        out.model.provider = "openai";
        out.model.model = "test-model";
        out.model.base_url = "http://127.0.0.1:9/v1";
        // The spaces are deliberate: the first test expects the agent to receive the key without
        // them.
        out.model.api_key = "  sk-test  ";
        out.progress = [this](const ProgressEvent& event) {
            // The lock allows for events reported from more than one thread. The test reads
            // events_ without it, which is fine once the run has returned.
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        };
        return out;
    }

    // Turns the outcome into a string to compare. "no error" stands for a normal return and
    // matches none of the expected codes. Exceptions other than ApiError pass through and fail the
    // test.
    std::string run_error(OutlineCodexRequest value) {
        try {
            run_outline_codex(config_, std::move(value));
        } catch (const ApiError& error) {
            return error.code();
        }
        return "no error";
    }

    // TMPDIR points into this test's own folder, so a folder found here can only come from this
    // test's runs. Call it after the run has returned or thrown, since a run in progress would
    // rightly have both a folder and a child.
    void expect_nothing_left() {
        EXPECT_TRUE(run_folders(dir_ / "tmp").empty());
        EXPECT_EQ(process::live_child_count(), 0u);
    }

    // Must stay the first member: members are initialised in order of declaration, and the guards
    // below build their values from it.
    TempDir dir_;
    EnvGuard program_;
    EnvGuard script_env_;
    EnvGuard record_env_;
    EnvGuard temp_env_;
    AppConfig config_;
    std::mutex mutex_;
    std::vector<ProgressEvent> events_;
};

TEST_F(CodexRunTest, HandsTheAgentItsArgumentsPromptSchemaAndKeyAndReturnsTheAnswer) {
    // Three stdout lines and one stderr line, chosen to take different paths: a JSON event, plain
    // text, an empty line and a log line. The event check at the end shows what becomes of them.
    script({{"answer", R"({"modules":[]})"},
            {"stdout", {R"({"type":"thread.started","thread_id":"t"})", "plain words", ""}},
            {"stderr", {"some log line"}}});
    auto value = request();
    value.prompt = std::string(300000, 'p');  // larger than a pipe's buffer
    const auto result = run_outline_codex(config_, value);
    EXPECT_EQ(result.answer, R"({"modules":[]})");

    const auto argv = json::parse(qorva::testing::read_text_file(dir_ / "record/argv.json"));
    // Element 0 is the program itself, so the slice covers elements 1 to 17, and argv[18] further
    // down is the first one after it.
    const std::vector<std::string> head(argv.begin() + 1, argv.begin() + 18);
    const auto canonical = (dir_ / "project").string();
    ASSERT_EQ(head.size(), 17u);
    EXPECT_EQ(head[0], "exec");
    EXPECT_EQ((std::vector<std::string>(head.begin(), head.begin() + 6)),
              (std::vector<std::string>{"exec", "--sandbox", "read-only", "--color", "never", "-C"}));
    EXPECT_EQ(head[6], canonical);
    EXPECT_EQ((std::vector<std::string>(head.begin() + 7, head.begin() + 12)),
              (std::vector<std::string>{"--skip-git-repo-check", "--ephemeral", "--json", "-c", R"(otel.exporter="none")"}));
    EXPECT_EQ(head[12], "--output-schema");
    // Only the file name is compared, here and for the answer, because the run chooses the folder
    // they lie in.
    EXPECT_EQ(fs::path(head[13]).filename(), "outline-schema.json");
    EXPECT_EQ(head[14], "-o");
    EXPECT_EQ(fs::path(head[15]).filename(), "outline.json");
    EXPECT_EQ(head[16], "-");
    EXPECT_EQ(argv[18], "--ignore-user-config");  // the provider arguments follow "-"

    const auto env = json::parse(qorva::testing::read_text_file(dir_ / "record/env.json"));
    // The agent's home lies under the configured data root, so it does not use the home of whoever
    // runs the tests.
    EXPECT_EQ(env["CODEX_HOME"], (dir_ / "data/harness").string());
    EXPECT_EQ(env["QORVA_MODEL_API_KEY"], "sk-test");
    // The whole prompt has to arrive, which needs repeated writes while the agent reads.
    EXPECT_EQ(qorva::testing::read_text_file(dir_ / "record/stdin.txt"), value.prompt);
    EXPECT_EQ(qorva::testing::read_text_file(dir_ / "record/cwd.txt"), canonical);

    std::vector<std::string> kinds;
    for (const auto& event : events_) kinds.push_back(event.kind + ":" + event.text);
    // Four output lines give three events: the JSON event becomes a status text, plain words keep
    // their stream as the kind, and the empty line is dropped.
    EXPECT_EQ(kinds, (std::vector<std::string>{"status:Agent session started", "stdout:plain words", "stderr:some log line"}));
    expect_nothing_left();
}

TEST_F(CodexRunTest, FailuresEndWithTheirCodeAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        json script;
        const char* code;
    };
    // Exit code 0 is not enough, as a missing or unreadable answer counts as empty. A billing
    // problem is recognised on stderr and also inside a failed turn on stdout, where the harmless
    // stderr line must not hide it. In the last case an answer exists, but exit code 3 still makes
    // the run a failure.
    const std::vector<Case> cases = {
        {"no answer file", json{{"exitCode", 0}}, "outline.codexEmpty"},
        {"answer not UTF-8", json{{"answerBase64", "/w=="}}, "outline.codexEmpty"},
        {"billing on stderr", json{{"stderr", {"error: insufficient_quota"}}, {"exitCode", 1}}, "model.billingRequired"},
        {"billing in a failed turn",
         json{{"stdout", {R"({"type":"turn.failed","error":{"message":"429 insufficient_quota"}})"}},
              {"stderr", {"WARNING: something harmless"}},
              {"exitCode", 1}},
         "model.billingRequired"},
        {"other failure", json{{"stderr", {"boom"}}, {"answer", "{}"}, {"exitCode", 3}}, "outline.codexFailed"},
    };
    for (const auto& c : cases) {
        script(c.script);
        EXPECT_EQ(run_error(request()), c.code) << c.name;
        // Checked inside the loop, so that something left behind is reported close to the case
        // that caused it.
        expect_nothing_left();
    }
}

TEST_F(CodexRunTest, AnEmptyAnswerFileIsEmptyTextNotAnError) {
    // The file exists with no content, unlike the "no answer file" case above, which ends in
    // outline.codexEmpty.
    script({{"answer", ""}});
    EXPECT_EQ(run_outline_codex(config_, request()).answer, "");
}

TEST_F(CodexRunTest, AProgramThatCannotStartIsUnavailable) {
    EnvGuard missing("QORVA_CODEX_PATH", (dir_ / "no-such-codex").string());
    // This folder is never created, so a codex installed on the machine cannot be found in place
    // of the missing one.
    EnvGuard path("PATH", (dir_ / "empty").string());
    EXPECT_EQ(run_error(request()), "outline.codexUnavailable");
    expect_nothing_left();
}

TEST_F(CodexRunTest, AModelWithoutKeyIsRefusedBeforeTheAgentStarts) {
    script({{"answer", "{}"}});
    auto value = request();
    // Two spaces are a key that is empty once trimmed, and it must be refused like a missing one.
    value.model.api_key = "  ";
    EXPECT_EQ(run_error(value), "model.apiKeyRequired");
    EXPECT_FALSE(fs::exists(dir_ / "record/argv.json"));
    expect_nothing_left();
}

TEST_F(CodexRunTest, AHangPastTheLimitIsEndedWithItsWholeGroup) {
    script({{"answer", "{}"}, {"sleepMs", 120000}, {"grandchild", true}, {"ignoreTerm", true}});
    auto value = request();
    value.time_limit = std::chrono::milliseconds(5000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_error(value), "outline.codexTimeout");
    // 60 s lies well above the 5 s limit and well below the 120 s sleep, so passing means the run
    // was cut short and did not end by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    const auto pid = std::stoi(qorva::testing::read_text_file(dir_ / "record/pid.txt"));
    const auto grandchild = std::stoi(qorva::testing::read_text_file(dir_ / "record/grandchild.txt"));
    EXPECT_TRUE(qorva::testing::ends_within(pid));
    EXPECT_TRUE(qorva::testing::ends_within(grandchild));
    expect_nothing_left();
}

TEST_F(CodexRunTest, AGrandchildHoldingTheOutputOpenCannotHoldTheRun) {
    // No sleep here: the agent finishes at once while its child keeps the output pipes open. A run
    // that waited for end of file on them would wait for the grandchild.
    script({{"answer", R"({"ok":true})"}, {"grandchild", true}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_outline_codex(config_, request()).answer, R"({"ok":true})");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    const auto grandchild = std::stoi(qorva::testing::read_text_file(dir_ / "record/grandchild.txt"));
    EXPECT_TRUE(qorva::testing::ends_within(grandchild));
    expect_nothing_left();
}

TEST_F(CodexRunTest, AnAgentThatNeverReadsItsInputStillFinishes) {
    script({{"readStdin", false}, {"answer", "{}"}});
    auto value = request();
    // 4 << 20 is 4,194,304 bytes, more than a pipe takes while nobody reads. The write cannot
    // complete, and the run must neither block on it nor count it as a failure.
    value.prompt = std::string(4 << 20, 'x');
    EXPECT_EQ(run_outline_codex(config_, value).answer, "{}");
    expect_nothing_left();
}

TEST_F(CodexRunTest, ACallerThatGoesAwayEndsTheAgent) {
    script({{"answer", "{}"}, {"sleepMs", 120000}});
    auto value = request();
    const auto start = std::chrono::steady_clock::now();
    const auto pid_file = dir_ / "record/pid.txt";
    value.abandoned = [pid_file] { return fs::exists(pid_file); };
    // Giving up is reported as a failed run, not as a timeout.
    EXPECT_EQ(run_error(value), "outline.codexFailed");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_TRUE(qorva::testing::ends_within(std::stoi(qorva::testing::read_text_file(dir_ / "record/pid.txt"))));
    expect_nothing_left();
}

}  // namespace
}  // namespace qorva::outline
