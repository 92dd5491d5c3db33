// The runner session against a scripted fake runner: exact request lines,
// answers turned into results and errors, time-outs, a runner that exits,
// overflowing lines, and closing without leaving a process behind.
#include "services/exploration/runner/runner_session.hpp"

#include <csignal>
#include <functional>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/secret_index.hpp"
#include "support/test_support.hpp"
#include "tests/support/secret_cases.hpp"

namespace qorva::exploration {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Captures one log target as "level message" lines.
class LogLines {
public:
    explicit LogLines(std::string target) : target_(std::move(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        sink_->set_pattern("%l %v");
        logger(target_)->sinks().push_back(sink_);
    }
    ~LogLines() {
        auto& sinks = logger(target_)->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    std::string text() const {
        std::string all;
        for (const auto& line : sink_->last_formatted()) all += line;
        return all;
    }

private:
    std::string target_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

std::string code_of(const std::function<void()>& work) {
    try {
        work();
    } catch (const ApiError& error) {
        return std::to_string(error.status()) + " " + error.code() + " " + error.message();
    }
    return "no error";
}

using qorva::testing::process_alive;

class RunnerSessionTest : public ::testing::Test {
protected:
    RunnerSessionTest() : log_(temp_.path() / "requests.log"), log_env_("FAKE_RUNNER_LOG", log_.string()) {
        qorva::testing::write_text_file(temp_.path() / "runner.js", "// the fake ignores its script\n");
    }

    std::unique_ptr<RunnerSession> start(RunnerTimeouts timeouts = {}) {
        RunnerLaunch launch{qorva::testing::built_program("tests/services/exploration/fake_runner"),
                            temp_.path() / "runner.js", temp_.path()};
        return RunnerSession::spawn(launch, timeouts);
    }

    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream file(log_);
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    qorva::testing::TempDir temp_;
    std::filesystem::path log_;
    qorva::testing::EnvGuard log_env_;
};

TEST_F(RunnerSessionTest, RequestLinesAreSortedCompactAndCarryTheProtocolMembers) {
    auto runner = start();
    runner->send("mobile", "devices.list", Json{{"platform", "android"}});
    // Parameters that are no object are dropped; protocol members win over parameters.
    runner->send("browser", "observe", Json::array({1, 2}));
    const Json echoed = runner->send("browser", "echo", Json{{"id", 99}, {"command", "x"}, {"b", 1}});
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              R"({"command":"devices.list","domain":"mobile","id":1,"platform":"android"})",
                              R"({"command":"observe","domain":"browser","id":2})",
                              R"({"b":1,"command":"echo","domain":"browser","id":3})",
                          }));
    EXPECT_EQ(echoed, R"({"b":1,"command":"echo","domain":"browser","id":3})");
    EXPECT_TRUE(runner->send("browser", "nothing", Json::object()).is_null());
}

TEST_F(RunnerSessionTest, RunnerErrorsBecomeCodesAndTheRunnersReasonTravelsBesideThem) {
    LogLines log("qorva::services::exploration::runner_session");
    auto runner = start();
    EXPECT_EQ(code_of([&] { runner->send("browser", "fail", Json::object()); }),
              "502 exploration.runnerFailed Exploration runner failed.");
    EXPECT_TRUE(runner->healthy());
    // The message stays the code's; the runner's words come as the reason
    // and in the log with the request's id, never as the message.
    try {
        runner->send("browser", "fail", Json::object());
        ADD_FAILURE() << "the failure was not reported";
    } catch (const RunnerCommandError& error) {
        EXPECT_EQ(error.code(), "exploration.runnerFailed");
        EXPECT_EQ(error.message(), "Exploration runner failed.");
        EXPECT_EQ(error.reason(), "secret runner text");
    }
    EXPECT_NE(log.text().find("command=fail"), std::string::npos);
    EXPECT_NE(log.text().find("id=2 error=exploration.runnerFailed reason=secret runner text"), std::string::npos) << log.text();
    // The runner's own time-out is an answer: the session stays usable.
    EXPECT_EQ(code_of([&] { runner->send("browser", "timeout", Json::object()); }),
              "502 exploration.runnerTimeout Exploration runner timeout.");
    EXPECT_TRUE(runner->healthy());
    EXPECT_EQ(runner->send("browser", "echo", Json::object()), R"({"command":"echo","domain":"browser","id":4})");
    EXPECT_NE(log.text().find("agent-qorva command completed domain=browser command=fail"), std::string::npos);
    EXPECT_NE(log.text().find("code=exploration.runnerCommandFailed"), std::string::npos);
}

TEST(RunnerReason, IsOneBoundedLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const std::string long_ascii(600, 'a');
    // 499 ASCII bytes and a three-byte character across the 500-byte mark.
    const std::string across = std::string(499, 'b') + "\xE7\xBC\xBA" + "tail";
    const std::vector<Case> cases = {
        {"plain", "no element matches selector \"#x\"", "no element matches selector \"#x\""},
        {"control characters", "line one\nline two\tand\x1b[31mred", "line one line two and [31mred"},
        {"ends trimmed", "  \r\nwhy \n", "why"},
        {"empty", "", ""},
        {"long", long_ascii, std::string(500, 'a')},
        {"cut before a character", across, std::string(499, 'b')},
    };
    for (const auto& c : cases) EXPECT_EQ(bounded_runner_reason(c.text), c.shown) << c.name;
}

TEST_F(RunnerSessionTest, AStoppedSessionEndsACommandThatNeverAnswersAfterTheGrace) {
    auto runner = start({.normal = 30s, .close_grace = 500ms, .stop_grace = 300ms});
    const int pid = runner->pid();
    std::stop_source run;
    runner->end_on_stop(run.get_token());
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        run.request_stop();
    });
    const auto before = Clock::now();
    EXPECT_EQ(code_of([&] { runner->send("browser", "silent", Json::object()); }),
              "502 exploration.runnerStopped Exploration runner stopped.");
    stopper.join();
    EXPECT_LT(Clock::now() - before, 10s);  // not the 30 s time-out
    EXPECT_FALSE(runner->healthy());
    EXPECT_TRUE(qorva::testing::ends_within(pid));
    // Nor does a reset bring a stopped session a fresh runner.
    EXPECT_EQ(code_of([&] { runner->restart(); }), "502 exploration.runnerStopped Exploration runner stopped.");
    EXPECT_EQ(runner->pid(), -1);
    runner->close();
}

// A command sent after the stop is still served (the recording's last
// drain, the browser's close): the grace counts from its own start.
TEST_F(RunnerSessionTest, AfterTheStopAnsweredCommandsStillWork) {
    auto runner = start({.normal = 30s, .stop_grace = 2s});
    std::stop_source run;
    runner->end_on_stop(run.get_token());
    run.request_stop();
    EXPECT_EQ(runner->send("browser", "echo", Json::object()), R"({"command":"echo","domain":"browser","id":1})");
    EXPECT_TRUE(runner->healthy());
    runner->close();
    EXPECT_EQ(requests().back(), R"({"command":"close","domain":"browser","id":2})");
}

TEST_F(RunnerSessionTest, InvalidLinesAreLoggedAndSkipped) {
    LogLines log("qorva::services::exploration::runner_session");
    auto runner = start();
    EXPECT_EQ(runner->send("browser", "garbage", Json::object()), "after garbage");
    const auto text = log.text();
    std::size_t warnings = 0;
    for (std::size_t at = text.find("ignoring invalid agent-qorva protocol line code=exploration.runnerProtocolInvalid");
         at != std::string::npos; at = text.find("ignoring invalid", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 3u);  // not JSON, blank, no "ok"
    EXPECT_EQ(text.find("not json at all"), std::string::npos);
}

TEST_F(RunnerSessionTest, ServerTimeOutMakesTheSessionUnhealthyAndEndsTheRunner) {
    // A time-out long enough that a refusal which waited for it is told
    // from one given at once, however loaded the machine.
    auto runner = start({.normal = 2s});
    const int pid = runner->pid();
    EXPECT_EQ(code_of([&] { runner->send("browser", "silent", Json::object()); }),
              "502 exploration.runnerTimeout Exploration runner timeout.");
    EXPECT_FALSE(runner->healthy());
    const auto before = Clock::now();
    EXPECT_EQ(code_of([&] { runner->send("browser", "echo", Json::object()); }),
              "502 exploration.runnerUnhealthy Exploration runner unhealthy.");
    EXPECT_LT(Clock::now() - before, 1s);
    runner->close();
    EXPECT_TRUE(qorva::testing::ends_within(pid));
    // An unhealthy session sends no close command, nor anything after the time-out.
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(RunnerSessionTest, TheRunnersOwnCodeOfAFailureTravelsBesideTheError) {
    struct Case {
        std::string runner_code;  // as the runner answers it
        std::string error;        // the error's code
        std::string kept;         // the runner code the error carries
    };
    const std::vector<Case> cases = {
        {"deviceOffline", "exploration.runnerFailed", "deviceOffline"},
        {"appNotForeground", "exploration.runnerFailed", "appNotForeground"},
        {"maskFailed", "exploration.screenshotMaskFailed", "maskFailed"},
        {"timeout", "exploration.runnerTimeout", "timeout"},
        // Only a plain word is a code the interface may look up.
        {"device Offline", "exploration.runnerFailed", ""},
        {"server.exploration.x", "exploration.runnerFailed", ""},
        {std::string(65, 'a'), "exploration.runnerFailed", ""},
    };
    Json answers = Json::array();
    for (const auto& c : cases) answers.push_back(Json{{"code", c.runner_code}});
    qorva::testing::write_text_file(temp_.path() / "answers.json", Json{{"mobile configure", answers}}.dump());
    qorva::testing::EnvGuard scripted("FAKE_RUNNER_ANSWERS", (temp_.path() / "answers.json").string());
    LogLines log("qorva::services::exploration::runner_session");
    auto runner = start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runner_code);
        try {
            runner->send("mobile", "configure", Json::object());
            ADD_FAILURE() << "the failure was not reported";
        } catch (const RunnerCommandError& error) {
            EXPECT_EQ(error.code(), c.error);
            EXPECT_EQ(error.runner_code(), c.kept);
            EXPECT_EQ(error.reason(), "scripted failure");
        }
    }
    EXPECT_NE(log.text().find("reason=scripted failure runner_code=deviceOffline"), std::string::npos) << log.text();
}

TEST_F(RunnerSessionTest, ConfiguringADeviceAndInstallingAPackageGetTheLongTimeOut) {
    qorva::testing::write_text_file(temp_.path() / "answers.json", R"({
        "mobile configure": [{"delayMs": 600, "result": "configured"}],
        "mobile apps.install": [{"delayMs": 600, "result": "installed"}],
        "mobile apps.open": [{"delayMs": 600, "result": "opened"}]})");
    qorva::testing::EnvGuard answers("FAKE_RUNNER_ANSWERS", (temp_.path() / "answers.json").string());
    auto runner = start({.normal = 200ms, .device_configure = 20s});
    EXPECT_EQ(runner->send("mobile", "configure", Json::object()), "configured");
    EXPECT_EQ(runner->send("mobile", "apps.install", Json::object()), "installed");
    EXPECT_EQ(code_of([&] { runner->send("mobile", "apps.open", Json::object()); }),
              "502 exploration.runnerTimeout Exploration runner timeout.");
}

TEST_F(RunnerSessionTest, ARunnerThatExitsFailsTheWaitingRequestAndEveryLaterOneAtOnce) {
    auto runner = start({.normal = 30s});
    const auto before = Clock::now();
    EXPECT_EQ(code_of([&] { runner->send("browser", "exit", Json::object()); }),
              "502 exploration.runnerFailed Exploration runner failed.");
    EXPECT_LT(Clock::now() - before, 10s);
    // A request written to the runner that is gone would wait out the 30 s
    // time-out.
    const auto again = Clock::now();
    EXPECT_EQ(code_of([&] { runner->send("browser", "echo", Json::object()); }),
              "502 exploration.runnerFailed Exploration runner failed.");
    EXPECT_LT(Clock::now() - again, 5s);
    EXPECT_FALSE(runner->healthy());
}

TEST_F(RunnerSessionTest, AnOverlongAnswerLineFailsTheRequestAndTheSession) {
    auto runner = start();
    EXPECT_EQ(code_of([&] { runner->send("browser", "huge", Json::object()); }),
              "502 exploration.runnerFailed Exploration runner failed.");
    EXPECT_FALSE(runner->healthy());
}

TEST_F(RunnerSessionTest, ClosingEndsARunnerThatIgnoresSigtermAndItsGrandchild) {
    auto runner = start({.close_grace = 500ms});
    const int pid = runner->pid();
    const auto grandchild = runner->send("browser", "grandchild", Json::object()).get<int>();
    ASSERT_TRUE(process_alive(grandchild));
    runner->close();
    EXPECT_TRUE(qorva::testing::ends_within(pid));
    EXPECT_TRUE(qorva::testing::ends_within(grandchild));
    // A healthy session asked its runner to close the browser first.
    EXPECT_EQ(requests().back(), R"({"command":"close","domain":"browser","id":2})");
}

TEST_F(RunnerSessionTest, DroppingASessionEndsItsGroupToo) {
    int grandchild = 0;
    {
        auto runner = start({.close_grace = 300ms});
        grandchild = runner->send("browser", "grandchild", Json::object()).get<int>();
    }
    EXPECT_TRUE(qorva::testing::ends_within(grandchild));
}

TEST_F(RunnerSessionTest, StderrIsLoggedExceptDeprecationNotices) {
    LogLines log("agent_qorva");
    auto runner = start();
    runner->send("browser", "stderr", Json::object());
    const auto until = Clock::now() + 5s;
    while (log.text().find("plain runner note") == std::string::npos && Clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_NE(log.text().find("info runner stderr line=plain runner note"), std::string::npos);
    EXPECT_EQ(log.text().find("DeprecationWarning"), std::string::npos);
}

TEST_F(RunnerSessionTest, StderrKeepsTheKnownSecretsOut) {
    LogLines log("agent_qorva");
    auto runner = start();
    // Two ordinary words: a secret where they stand as they are written.
    runner->add_device_secrets({"plain runner"});
    runner->send("browser", "stderr", Json::object());
    const auto until = Clock::now() + 5s;
    while (log.text().find("runner stderr line=") == std::string::npos && Clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_NE(log.text().find("info runner stderr line=************ note"), std::string::npos) << log.text();
}

TEST_F(RunnerSessionTest, SecretsTravelOnceBesideABrowserOrMobileRequestAndAgainToARestartedRunner) {
    LogLines log("qorva::services::exploration::runner_session");
    auto runner = start({.normal = 3s});
    std::vector<std::string> known{"s3cret-pass"};
    runner->set_device_secrets_source([&known] { return known; });
    runner->send("browser", "echo", Json::object());
    runner->send("mobile", "devices.list", Json::object());
    runner->send("mobile", "devices.list", Json::object());
    known.push_back("cached-token");
    runner->add_device_secrets({"typed-pw", "", "s3cret-pass"});
    runner->send("mobile", "devices.list", Json::object());
    // Each carries the verdicts of its secrets' pieces, the server's
    // estimator's: the runner judges none of them itself.
    std::vector<std::string> without_verdicts;
    for (const auto& line : requests()) {
        Json request = Json::parse(line);
        if (request.contains("secrets")) {
            const Json expected = secret_verdicts(request["secrets"].get<std::vector<std::string>>());
            EXPECT_EQ(request["verdicts"].size(), expected.size()) << line;
            for (const auto& [piece, hard] : expected.items()) EXPECT_EQ(request["verdicts"].value(piece, !hard.get<bool>()), hard.get<bool>()) << piece;
            request.erase("verdicts");
        } else {
            EXPECT_FALSE(request.contains("verdicts")) << line;
        }
        without_verdicts.push_back(request.dump());
    }
    EXPECT_EQ(without_verdicts, (std::vector<std::string>{
                              R"({"command":"echo","domain":"browser","id":1,"secrets":["s3cret-pass"]})",
                              R"({"command":"devices.list","domain":"mobile","id":2})",
                              R"({"command":"devices.list","domain":"mobile","id":3})",
                              R"({"command":"devices.list","domain":"mobile","id":4,"secrets":["typed-pw","cached-token"]})",
                          }));
    runner->restart();
    runner->send("mobile", "devices.list", Json::object());
    const auto lines = requests();
    const Json again = Json::parse(lines.back());
    EXPECT_EQ(again["secrets"].size(), 3u) << lines.back();
    EXPECT_EQ(log.text().find("s3cret-pass"), std::string::npos) << log.text();
}

// Whatever the runner let through, the answers of the commands that show a
// page or a screen, and the reasons of their failures, reach the server's
// records without a known secret: in any case and in part. A picture's bytes
// and the other domains' answers are left as they came.
TEST_F(RunnerSessionTest, AnswersThatShowAScreenAreMaskedInAnyCaseAndInPart) {
    auto runner = start({.normal = 3s});
    runner->add_device_secrets({"Tr0ub4dor&3-x", "SECRET RUNNER TEXT", "iVBORw0KGgo="});
    const std::string shown = "typed TR0UB4DOR&3 then tr0ub4dor&3-x beside plain words";
    for (const char* domain : {"browser", "mobile"}) {
        const auto answer = runner->send(domain, "echo", Json{{"shown", shown}}).get<std::string>();
        EXPECT_EQ(answer.find("r0ub4dor&3"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("R0UB4DOR&3"), std::string::npos) << answer;
        EXPECT_NE(answer.find("beside plain words"), std::string::npos) << answer;
        try {
            runner->send(domain, "fail", Json::object());
            ADD_FAILURE() << "the command did not fail";
        } catch (const RunnerCommandError& error) {
            EXPECT_EQ(error.reason().find("runner"), std::string::npos) << error.reason();
        }
    }
    EXPECT_EQ(runner->send("browser", "screenshot", Json::object()), Json("iVBORw0KGgo="));
    const auto other = runner->send("docs", "echo", Json{{"shown", shown}}).get<std::string>();
    EXPECT_NE(other.find("TR0UB4DOR&3"), std::string::npos) << other;
}

// The table of cases the runner's tests read too, all its secrets known at
// once: what a page or a screen shows reaches the server's records and the
// agent's provider with every shown form masked (still JSON, the same
// length), and every writer's word beside an ordinary secret as written.
TEST_F(RunnerSessionTest, AnswersKeepTheSharedCasesOutAndTheWritersWordsIn) {
    std::vector<std::string> secrets;
    std::vector<std::pair<std::string, std::string>> texts;  // the text, and what it must become
    for (const auto& item : qorva::testing::shared_secret_cases()) {
        secrets.push_back(item.secret);
        texts.emplace_back(item.text, qorva::testing::with_hidden(item.text, item.hidden, MaskStyle::SameLength));
    }
    auto runner = start({.normal = 3s});
    runner->add_device_secrets(secrets);
    // The secrets and their verdicts travel with the first request; the
    // stand-in's echo of it is no answer of a page.
    runner->send("browser", "echo", Json::object());
    // The stand-in answers with the request line it read: the shown text is
    // in it once, escaped.
    const std::function<std::optional<std::string>(const Json&)> shown_in = [&](const Json& value) -> std::optional<std::string> {
        if (value.is_object() && value.contains("shown") && value["shown"].is_string()) return value["shown"].get<std::string>();
        if (value.is_object() || value.is_array()) {
            for (const auto& item : value) {
                if (auto found = shown_in(item)) return found;
            }
        }
        return std::nullopt;
    };
    for (const auto& [text, expected] : texts) {
        const std::string answer = runner->send("browser", "echo", Json{{"shown", text}}).get<std::string>();
        try {
            EXPECT_EQ(shown_in(parse_json_strict(answer)).value_or("<none>"), expected) << answer;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "no JSON any more: " << error.what() << " " << answer;
        }
    }
}

// The runner refuses a request with more than 256 secrets: a longer list
// is spread over the mobile requests that follow, every secret once, and so
// again to a restarted runner.
TEST_F(RunnerSessionTest, ManySecretsTravelAtMost256ARequestUntilAllAreSent) {
    auto runner = start({.normal = 3s});
    std::vector<std::string> secrets;
    for (int i = 0; i < 300; ++i) secrets.push_back("secret-" + std::to_string(i));
    runner->add_device_secrets(secrets);
    const auto carried = [&] {
        std::vector<std::vector<std::string>> out;  // every mobile request's so far
        for (int i = 0; i < 3; ++i) runner->send("mobile", "devices.list", Json::object());
        for (const auto& line : requests()) {
            const Json request = Json::parse(line);
            if (request["domain"] == "mobile") out.push_back(request.value("secrets", std::vector<std::string>{}));
        }
        return out;
    };
    const std::vector<std::vector<std::string>> expected = {
        std::vector<std::string>(secrets.begin(), secrets.begin() + 256),
        std::vector<std::string>(secrets.begin() + 256, secrets.end()),
        {},
    };
    EXPECT_EQ(carried(), expected);
    runner->restart();
    const auto again = carried();
    ASSERT_EQ(again.size(), 6u);
    EXPECT_EQ(again[3].size(), 256u);
    EXPECT_EQ(again[4].size(), 44u);
    EXPECT_TRUE(again[5].empty());
    std::set<std::string> resent(again[3].begin(), again[3].end());
    resent.insert(again[4].begin(), again[4].end());
    EXPECT_EQ(resent, std::set<std::string>(secrets.begin(), secrets.end()));
}

TEST_F(RunnerSessionTest, RestartBringsAFreshHealthyProcessWithIdsFromOne) {
    // Long enough for the fresh process to answer its first command on a
    // busy machine (at 200 ms it once did not), short enough for the test.
    auto runner = start({.normal = 3s});
    const int first = runner->pid();
    EXPECT_NE(code_of([&] { runner->send("browser", "silent", Json::object()); }), "no error");
    runner->restart();
    EXPECT_TRUE(runner->healthy());
    EXPECT_NE(runner->pid(), first);
    EXPECT_EQ(runner->send("browser", "echo", Json::object()), R"({"command":"echo","domain":"browser","id":1})");
}

TEST(RunnerSessionStart, NoRunnerOrNoNodeIsUnavailable) {
    qorva::testing::TempDir temp;
    qorva::testing::EnvGuard root("QORVA_AGENT_QORVA_ROOT", temp.path().string());
    qorva::testing::EnvGuard node("QORVA_NODE_BIN", (temp.path() / "missing-node").string());
    AppConfig config;
    config.workdir = temp.path();
    EXPECT_EQ(code_of([&] { RunnerSession::start(config); }),
              "502 exploration.runnerUnavailable Exploration runner unavailable.");
}

}  // namespace
}  // namespace qorva::exploration
