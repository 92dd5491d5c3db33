// Direct write end to end: the real server program on a loopback port runs
// the real codex agent (installed by scripts/install-codex.sh, or named by
// QORVA_CODEX_PATH) against the fake model provider, and the agent saves
// through the server's direct-write MCP endpoint.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "services/direct_write/direct_write_support.hpp"
#include "fakes/fake_llm_provider_client.hpp"
#include "support/server_process.hpp"
#include "tests/api/ws/ws_client.hpp"
#include "support/http_test_client.hpp"
#include "support/test_support.hpp"

namespace qorva::direct_write {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::FakeLlmProvider;
using qorva::testing::FakeStep;
using qorva::testing::WsTestClient;

using qorva::testing::process_alive;
using qorva::testing::real_codex;

using qorva::testing::processes_naming;

// Three tests share one fixture that builds a temporary project, a shell wrapper around the agent
// and a scripted model provider; start_server() then launches the server and registers that
// provider as its model. A run is started over the WebSocket, its events are read until the state
// a test needs, and the outcome is checked in the stored chapters, the HTTP replies and the files
// the wrapper leaves behind. Model turns have to be scripted before the run starts, because the
// agent asks for them as soon as it is up. The last test starts no run and checks only the
// refusals.
struct Reply {
    int status = 0;
    std::string body;
    // Parses without exceptions: a body that is not JSON gives a discarded value, and indexing
    // that by key throws a type_error, which fails the test.
    json json_body() const { return json::parse(body, nullptr, false); }
};

// Takes the headers by value so it can append the content type, which is sent only along with a
// body; the bodiless cancel posts go out without one.
Reply http(unsigned short port, const std::string& method, const std::string& target, const std::string& body = "",
           std::vector<std::string> headers = {}) {
    if (!body.empty()) headers.push_back("Content-Type: application/json");
    const auto reply = qorva::testing::http_exchange(port, method, target, body, headers, std::chrono::seconds(60));
    return {reply.status, reply.body};
}

// One model turn that calls a tool of the direct-write MCP server.
FakeStep tool_call_step(const std::string& call_id, const std::string& tool, const json& arguments) {
    // The arguments travel as a string holding JSON, not as a nested object, hence the inner
    // dump().
    const json item = {{"type", "function_call"},
                       {"call_id", call_id},
                       {"name", tool},
                       {"namespace", "mcp__qorva_direct"},
                       {"arguments", arguments.dump()}};
    FakeStep step;
    // Two server-sent events, each closed by a blank line: the finished tool call, then the end of
    // the response. For "call_1" the response id is "resp_call_1".
    step.body = "data: " + json{{"type", "response.output_item.done"}, {"item", item}}.dump() + "\n\n" +
                "data: " + json{{"type", "response.completed"}, {"response", {{"id", "resp_" + call_id}}}}.dump() +
                "\n\n";
    step.content_type = "text/event-stream";
    return step;
}

// A well-formed MCP request, so that a 401 answer to it comes from the token and not from the
// body.
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

class DirectWriteHttp : public testing::DirectWriteFixture, public ::testing::Test {
protected:
    DirectWriteHttp() {
        fs::create_directories(temp.path() / "project");
        qorva::testing::write_text_file(temp.path() / "project/README.md", "# Rental\nCustomers rent tools.\n");
        // The product row must point at the folder made above, since the run works on the
        // product's project.
        exec("UPDATE project SET root_path = ? WHERE id = ?", {(temp.path() / "project").string(), product.id});
        // The agent's program records its token and process id, then becomes the real agent.
        wrapper = temp.path() / "codex-wrapper.sh";
        // The token is printed without a newline, so the file holds exactly its characters. The
        // shell writes its own process id and then uses exec, which keeps that id, so agent.pid
        // names the agent itself and not a parent shell.
        qorva::testing::write_text_file(
            wrapper, "#!/bin/sh\nprintf %s \"$QORVA_DIRECT_WRITE_TOKEN\" > '" + (temp.path() / "token.txt").string() +
                         "'\necho $$ > '" + (temp.path() / "agent.pid").string() + "'\nexec '" + real_codex().string() +
                         "' \"$@\"\n");
        // The server starts the wrapper as a program, so it needs the execute bit that owner_all
        // includes.
        fs::permissions(wrapper, fs::perms::owner_all);
    }

    // A failed ASSERT here returns only from this method, not from the test, so each test checks
    // HasFailure() right after the call.
    void start_server() {
        ASSERT_FALSE(real_codex().empty()) << "the codex agent is not installed: run scripts/install-codex.sh build";
        const auto workdir = temp.path() / "server";
        fs::create_directories(workdir / "tmp");
        std::map<std::string, std::string> env{{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                               {"QORVA_DATABASE_PATH", (temp.path() / "qorva.db").string()},
                                               {"TMPDIR", (workdir / "tmp").string()},
                                               {"QORVA_CODEX_PATH", wrapper.string()}};
        server = std::make_unique<qorva::testing::ServerProcess>(workdir, 0, std::move(env));
        ASSERT_TRUE(server->wait_until_serving());
        port = server->port();
        const json model = {{"name", "Agent model"}, {"provider", "openai"}, {"model", "test-model"},
                            {"baseUrl", provider.base_url("/v1")}, {"apiKey", "sk-test-key"},
                            {"modelType", "multimodal"}, {"useMultimodal", true}, {"disabled", false},
                            {"isDefault", true}};
        // Removes the models already stored, which leaves the fake provider's model as the only
        // one a run can pick.
        exec("DELETE FROM model_config");
        ASSERT_EQ(http(port, "POST", "/api/v1/models", model.dump()).status, 201);
    }

    // Waits up to 60 seconds (3000 polls of 20 ms) for the wrapper to create the file, then up to
    // 2 more for its content. Gives -1 when no id turns up.
    pid_t agent_pid() {
        const auto file = temp.path() / "agent.pid";
        for (int i = 0; i < 3000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string text;
        // The shell's redirection creates the file before echo fills it, so an existing file can
        // still be empty for a moment.
        for (int i = 0; i < 100 && text.empty(); ++i) {
            std::ifstream in(file);
            std::getline(in, text);
            if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
    }

    // Polls for up to 60 seconds, then asks once more, so the result reflects the process's state
    // at the end.
    bool ends(pid_t pid) {
        for (int i = 0; i < 3000 && process_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !process_alive(pid);
    }

    json start_command() const {
        return json{{"type", "direct-write.start"}, {"requestId", "w1"}, {"productId", product.id},
                    {"documentId", 1}, {"includedNodeIds", {14}}};
    }

    fs::path wrapper;
    FakeLlmProvider provider;
    unsigned short port = 0;
    // Declared after the provider and so destroyed before it: the server goes while the model
    // address it was given still answers.
    std::unique_ptr<qorva::testing::ServerProcess> server;
};

TEST_F(DirectWriteHttp, TheRealAgentReportsProgressSavesAFeatureAndAScenarioAndTheRunSucceeds) {
    start_server();
    if (HasFailure()) return;
    // The turns are listed in the order the agent should get them: a progress report, the
    // feature's overview (nodeId equals featureId), a scenario below it (node 15, with a title),
    // and a plain message that ends the agent's work.
    provider.script(tool_call_step("call_1", "direct_write_progress", {{"featureId", 14}}));
    provider.script(tool_call_step("call_2", "direct_write_save",
                                   {{"featureId", 14}, {"nodeId", 14}, {"markdown", "# Returns\n\nSend items back."}}));
    provider.script(tool_call_step("call_3", "direct_write_save",
                                   {{"featureId", 14}, {"nodeId", 15}, {"scenarioTitle", "Return item"},
                                    {"markdown", "# Return item\n\nPick the order and send it back."}}));
    provider.script_responses_message("done");

    // The long read limit of three minutes covers the quiet stretches while the real agent starts
    // up and works.
    WsTestClient client(port, WsTestClient::Options{{}, 0, std::chrono::milliseconds(180000)});
    client.send_text(start_command().dump());
    json started;
    json last;
    bool saw_running = false;
    // Reads until an update shows a status other than "queued" or "running". The start reply is
    // kept on the way, and a failure message ends the test at once instead of letting the read
    // time out.
    for (;;) {
        const auto message = json::parse(client.read_text());
        const std::string type = message["type"];
        if (type == "direct-write.failed") FAIL() << message.dump();
        if (type == "direct-write.started") started = message;
        if (type != "direct-write.updated") continue;
        last = message["task"];
        if (last["status"] == "running") saw_running = true;
        if (last["status"] != "queued" && last["status"] != "running") break;
    }
    EXPECT_EQ(started["requestId"], "w1");
    EXPECT_TRUE(saw_running);
    ASSERT_EQ(last["status"], "succeeded") << last.dump();
    // Both saves count as nodes (14 and 15), but only node 15 is a scenario.
    EXPECT_EQ(last["completedNodes"], 2);
    EXPECT_EQ(last["completedScenarios"], 1);
    std::vector<std::string> codes;
    for (const auto& entry : last["logs"]) codes.push_back(entry["messageI18n"]["code"]);
    // The exact order matters: the progress call gives targetStarted, the save on the feature's
    // own node overviewSaved, and the save with a scenario title scenarioSaved.
    EXPECT_EQ(codes, (std::vector<std::string>{"server.directWrite.started", "server.directWrite.targetStarted",
                                               "server.directWrite.overviewSaved", "server.directWrite.scenarioSaved",
                                               "server.directWrite.completed"}));
    EXPECT_EQ(chapter(product, 14)->markdown, "# Returns\n\nSend items back.");
    EXPECT_EQ(chapter(product, 15)->markdown, "# Return item\n\nPick the order and send it back.");
    EXPECT_TRUE(chapter(product, 15)->direct_written);

    // The agent is gone, and once its task has settled the run, its token too.
    EXPECT_TRUE(ends(agent_pid()));
    const auto token = qorva::testing::read_text_file(temp.path() / "token.txt");
    // The length would be off by one if the wrapper had written a newline after the token.
    ASSERT_EQ(token.size(), 36u);
    Reply refused;
    // The token may outlive the agent briefly, so the request is repeated for up to 1500 rounds
    // with 20 ms pauses until it is refused.
    for (int i = 0; i < 1500; ++i) {
        refused = http(port, "POST", "/api/v1/direct-write/mcp", kInitialize,
                       {"Authorization: Bearer " + token, "Accept: application/json, text/event-stream"});
        if (refused.status == 401) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.json_body()["code"], "directWrite.tokenInvalid");
    // The model saw the tools' answers.
    const auto requests = provider.requests();
    ASSERT_GE(requests.size(), 3u);
    // The second request carries the result of the first tool call. That result is JSON inside a
    // string of the JSON body, so its quotes appear escaped in the raw text searched here.
    EXPECT_NE(requests[1]["body"].get<std::string>().find(R"(\"ok\":true)"), std::string::npos);
}

TEST_F(DirectWriteHttp, ACancelDuringTheStartStopsTheAgentAtOnce) {
    start_server();
    if (HasFailure()) return;
    FakeStep held;
    // Keeps the model's answer back until release() is called, so the run cannot finish by itself
    // before the cancel.
    held.hold = true;
    held.body = "data: {}\n\n";
    held.content_type = "text/event-stream";
    provider.script(held);

    WsTestClient client(port, WsTestClient::Options{{}, 0, std::chrono::milliseconds(180000)});
    client.send_text(start_command().dump());
    std::string run_id;
    // The cancel route needs the run's id, which is first known from the start reply.
    while (run_id.empty()) {
        const auto message = json::parse(client.read_text());
        if (message["type"] == "direct-write.failed") FAIL() << message.dump();
        if (message["type"] == "direct-write.started") run_id = message["task"]["id"];
    }
    const auto cancelled = http(port, "POST", "/api/v1/generation/direct-writes/" + run_id + "/cancel");
    ASSERT_EQ(cancelled.status, 200) << cancelled.body;
    EXPECT_EQ(cancelled.json_body()["status"], "cancelled");
    EXPECT_TRUE(cancelled.body.starts_with(R"({"id":")"));  // the run view in its own member order

    // The cancel is published, then the agent task settles the run and publishes it unchanged.
    int cancelled_events = 0;
    // Both events must show "cancelled"; a settling step that overwrote the status, for example
    // with "failed", would be caught by the second one.
    while (cancelled_events < 2) {
        const auto message = json::parse(client.read_text());
        // The start's own "queued" event may come after its reply.
        if (message["type"] != "direct-write.updated" || message["task"]["status"] == "queued") continue;
        EXPECT_EQ(message["task"]["status"], "cancelled");
        ++cancelled_events;
    }
    // The model never answers, so only the cancel can have ended the agent.
    const auto marker = temp.path().string();
    // The cancel may land before the wrapper has written agent.pid, and agent_pid() would then
    // wait in vain and give -1. Searching for processes that name this test's temporary folder
    // needs no recorded id.
    EXPECT_TRUE(qorva::testing::wait_until([&] { return processes_naming(marker).empty(); }, std::chrono::seconds(30)))
        << ::testing::PrintToString(processes_naming(marker));
    // Let go only after the check above, so a late model answer cannot be what ended the agent.
    provider.release();
    // Cancelling a run that is already cancelled is no error and reports the same status.
    const auto again = http(port, "POST", "/api/v1/generation/direct-writes/" + run_id + "/cancel");
    EXPECT_EQ(again.json_body()["status"], "cancelled");
}

TEST_F(DirectWriteHttp, UnknownRunsAndBadTokensAreRefused) {
    start_server();
    if (HasFailure()) return;
    const auto missing = http(port, "POST", "/api/v1/generation/direct-writes/nope/cancel");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"code":"directWrite.notFound","message":"Direct write not found."})");
    // The scheme is matched by case: "BEARER" counts as no token at all, while "Bearer x" is read
    // as a token that belongs to no run.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Authorization: BEARER x", "directWrite.tokenMissing"},
        {"Authorization: Bearer x", "directWrite.tokenInvalid"},
    };
    for (const auto& [header, code] : cases) {
        const auto refused = http(port, "POST", "/api/v1/direct-write/mcp", kInitialize,
                                  {header, "Accept: application/json, text/event-stream"});
        EXPECT_EQ(refused.status, 401) << header;
        EXPECT_EQ(refused.json_body()["code"], code) << header;
    }
    // Over the channel, a cancel of no run fails with the same code.
    WsTestClient client(port);
    client.send_text(json{{"type", "direct-write.cancel"}, {"requestId", "c1"}, {"taskId", "nope"}}.dump());
    for (;;) {
        const auto message = json::parse(client.read_text());
        // Other messages may arrive on the channel first, so everything but the failure is
        // skipped.
        if (message["type"] != "direct-write.failed") continue;
        EXPECT_EQ(message["requestId"], "c1");
        EXPECT_EQ(message["error"]["code"], "directWrite.notFound");
        break;
    }
}

}  // namespace
}  // namespace qorva::direct_write
