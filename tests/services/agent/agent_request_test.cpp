// The one call a feature runs an agent with, against the scripted stand-in
// of codex: how each end of the run becomes the feature's code or comes
// back in the answer, the hang-up of the client, and the request, failure
// and response records on the agent channel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>

#include "core/client_hangup.hpp"
#include "core/logging.hpp"
#include "services/agent/agent_request.hpp"
#include "support/test_support.hpp"
#include "services/agent/fake_codex_fixture.hpp"

namespace qorva::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::TempDir;

// All four codes differ, so a run that ends in the wrong way cannot pass by sharing a code.
const AgentCodes kCodes{"f.unavailable", "f.timeout", "f.failed", "f.empty"};

class AgentRequestTest : public FakeCodexTest {
protected:
    // A request with the fixture's job and no optional behaviour switched on; each test changes
    // only what it is about.
    AgentRequest request() {
        AgentRequest out;
        out.job = job();
        out.codes = kCodes;
        out.records.operation = "feature.run";
        return out;
    }

    // The code the run fails with, or "answer:<text>".
    static std::string outcome(AgentRequest value) {
        try {
            const auto done = run_agent_request(std::move(value));
            return "answer:" + done.answer.value_or("<none>");
        } catch (const ApiError& error) {
            return error.code();
        }
    }

    // The agent channel log, set up once for the process in a folder that
    // outlives every test.
    static std::string agent_log() {
        // Both statics are set up on the first call only, so that call must come before any run
        // whose records are wanted. The folder is built before the log path and so is destroyed
        // after it.
        static const TempDir folder;
        static const fs::path logs = [] {
            init_logging(folder / "logs", "info", {LogChannel::agent});
            return folder / "logs";
        }();
        // Written behind by the log's writer thread.
        published_channel_log_state()->flush();
        std::ifstream in(logs / "agent.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Parses what was logged after a byte offset taken earlier from the size of agent_log(), one
    // JSON record per line. For "{}\n{}\n" the feeds are at 2 and 5, and the loop stops when the
    // position reaches 6. An offset past the end makes substr throw, and a blank line makes the
    // parser throw.
    static std::vector<json> records_since(std::size_t offset) {
        std::vector<json> out;
        const auto text = agent_log().substr(offset);
        std::size_t at = 0;
        while (at < text.size()) {
            const auto feed = text.find('\n', at);
            out.push_back(json::parse(text.substr(at, feed - at)));
            // A last line without a line feed has already been taken whole, since the count passed
            // to substr then reaches past the end.
            if (feed == std::string::npos) break;
            at = feed + 1;
        }
        return out;
    }

};

TEST_F(AgentRequestTest, EachEndBecomesTheFeaturesCode) {
    const std::string billing_line =
        json{{"type", "turn.failed"}, {"error", {{"message", "insufficient_quota: You exceeded your current quota"}}}}
            .dump();
    struct Case {
        std::string name;
        json script;
        std::string expected;
        // The defaults let a row stop after its expected outcome. The rows are filled by position,
        // so one that sets a later field must also give those before it.
        bool missing_program = false;
        std::chrono::milliseconds limit{60000};
        std::chrono::milliseconds unreachable_after{kModelUnreachableAfter};
    };
    const std::string reconnecting = R"({"type":"error","message":"Reconnecting... waiting for network"})";
    // A failed exit wins over an answer file, and a quota refusal wins over the plain failed exit.
    // The two "model." codes do not come from kCodes: they stay the same whichever feature runs
    // the agent.
    const std::vector<Case> cases{
        {"answered", {{"answer", R"({"a":1})"}}, R"(answer:{"a":1})"},
        {"an empty answer file is still an answer", {{"answer", ""}}, "answer:"},
        {"no answer file", {{"exitCode", 0}}, "f.empty"},
        {"a failed exit", {{"exitCode", 3}, {"stderr", {"boom"}}}, "f.failed"},
        {"a failed exit with an answer", {{"exitCode", 3}, {"answer", "{}"}}, "f.failed"},
        {"the provider refused for quota", {{"exitCode", 1}, {"stdout", {billing_line}}}, "model.billingRequired"},
        {"the time limit", {{"sleepMs", 60000}}, "f.timeout", false, std::chrono::milliseconds(300)},
        {"no program", {{"answer", "{}"}}, "f.unavailable", true},
        {"the model cannot be reached", {{"stdout", {reconnecting, reconnecting}}, {"sleepMs", 60000}},
         "model.unreachable", false, std::chrono::milliseconds(20000), std::chrono::milliseconds(300)},
    };
    for (const auto& c : cases) {
        script(c.script);
        auto value = request();
        // The unreachable row has 20 s here and 300 ms for the reconnecting streak, so the streak
        // must end the run first. The time limit row has 300 ms against a script that sleeps for
        // 60 s.
        value.job.time_limit = c.limit;
        value.job.unreachable_after = c.unreachable_after;
        if (c.missing_program) value.job.launch.program = dir_ / "missing-codex";
        EXPECT_EQ(outcome(std::move(value)), c.expected) << c.name;
    }
    expect_nothing_left();
}

TEST_F(AgentRequestTest, EndsAFeatureTakesBackComeInTheAnswer) {
    {
        auto value = request();
        value.job.cancel.cancel();
        // Passes a copy, so the same cancelled request can run again below with the cancel taken
        // back as a result.
        EXPECT_EQ(outcome(value), "f.failed") << "a cancel is a failure unless taken back";
        value.returns_cancel = true;
        const auto done = run_agent_request(std::move(value));
        EXPECT_TRUE(done.cancelled);
        EXPECT_FALSE(done.answer);
    }
    {
        script({{"exitCode", 2}, {"stderr", {"broken"}}});
        auto value = request();
        // With this set, exit code 2 comes back in the result, together with the run, instead of
        // being thrown as the feature's failure code.
        value.returns_failed_exit = true;
        const auto done = run_agent_request(std::move(value));
        EXPECT_TRUE(done.failed);
        EXPECT_EQ(done.run.exit.code, 2);
    }
    {
        script({{"sleepMs", 60000}});
        auto value = request();
        value.returns_timeout = true;
        // Far below the 60 s sleep, so the run can only end by the limit.
        value.job.time_limit = std::chrono::milliseconds(300);
        EXPECT_TRUE(run_agent_request(std::move(value)).timed_out);
    }
    expect_nothing_left();
}

TEST_F(AgentRequestTest, TheLastMessageAnswersAndTheAccountBecomesTheReason) {
    script({{"exitCode", 1},
            {"stdout", {R"({"type":"item.completed","item":{"type":"agent_message","text":" {\"b\":2} "}})"}}});
    auto value = request();
    // The script writes no answer file, so the answer comes from the agent's message, with the
    // spaces around it trimmed.
    value.last_message_answers = true;
    EXPECT_EQ(outcome(value), R"(answer:{"b":2})") << "the exit code decides nothing";

    // The request still takes the last message as its answer, but this script sends none, so a
    // clean exit ends as the empty code.
    script({{"exitCode", 0}, {"stderr", {"nothing to say"}}});
    value.detail = FailureDetail::reason;
    // The first seven characters of "nothing to say" are "nothing", which gives the reason
    // expected below.
    value.failure_detail = [](const CodexJobResult& run) { return "account: " + run.stderr_head.substr(0, 7); };
    try {
        run_agent_request(value);
        ADD_FAILURE() << "a run without an answer fails";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), "f.empty");
        EXPECT_EQ(error.reason(), "account: nothing");
    }

    // failure_detail is still set, so this also shows that the feature's own words win over it
    // when the time runs out.
    value.timeout_reason = "the feature's words";
    value.job.time_limit = std::chrono::milliseconds(300);
    script({{"sleepMs", 60000}});
    try {
        run_agent_request(std::move(value));
        ADD_FAILURE() << "the time limit fails the run";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), "f.timeout");
        EXPECT_EQ(error.reason(), "the feature's words");
    }
    expect_nothing_left();
}

TEST_F(AgentRequestTest, AClientThatHangsUpEndsTheRun) {
    script({{"sleepMs", 60000}, {"grandchild", true}});
    const auto flag = std::make_shared<std::atomic<bool>>(false);
    // The request is not given the flag: the run has to find it through the scope, which must
    // therefore be open before the run starts.
    const HangupScope scope(flag);
    const auto hang_up = qorva::testing::act_once_exists(dir_ / "record/runs.txt", [&] { flag->store(true); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(request()), "f.failed");
    // The script sleeps for 60 s, so ending within 30 s shows that the run was stopped and did not
    // finish by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    expect_nothing_left();
}

TEST_F(AgentRequestTest, TheChannelGetsTheRequestThenTheFailureOrTheResponse) {
    // This call also sets up logging before the first run. The log is shared by the tests of the
    // process, so only what follows this offset belongs to this one.
    const auto before = agent_log().size();
    script({{"answer", "{}"}, {"stdout", {R"({"type":"thread.started","thread_id":"th-1"})"}}});
    auto value = request();
    // Extra members given by the feature must turn up in the records beside the standard ones.
    value.records.request = json{{"nodeId", 7}};
    value.records.response = json{{"nodeId", 7}};
    run_agent_request(value);
    // The first line of standard error is empty and the second has spaces around it; the failure
    // record must hold the first line with text, trimmed.
    script({{"exitCode", 4}, {"stderr", {"", "  first account  "}}});
    EXPECT_EQ(outcome(value), "f.failed");

    const auto records = records_since(before);
    // Two runs, each with a request and one record of its end, make four; the asserted count also
    // guards the indexing below.
    ASSERT_EQ(records.size(), 4u) << agent_log().substr(before);
    EXPECT_EQ(records[0]["event"], "llm request");
    EXPECT_EQ(records[0]["operation"], "feature.run");
    EXPECT_EQ(records[0]["method"], "CODEX_CLI");
    EXPECT_EQ(records[0]["model"], "test-model");
    EXPECT_EQ(records[0]["projectRoot"], (dir_ / "project").string());
    EXPECT_EQ(records[0]["nodeId"], 7);
    EXPECT_EQ(records[1]["event"], "llm response");
    // The answer "{}" is two bytes long.
    EXPECT_EQ(records[1]["outputBytes"], 2);
    EXPECT_EQ(records[1]["threadId"], "th-1");
    EXPECT_EQ(records[1]["nodeId"], 7);
    EXPECT_EQ(records[3]["event"], "llm request failed");
    EXPECT_EQ(records[3]["code"], "f.failed");
    // The status of a failed exit is the agent's exit code.
    EXPECT_EQ(records[3]["status"], 4);
    EXPECT_EQ(records[3]["error"], "first account");
}

}  // namespace
}  // namespace qorva::agent
