// Batch explorations on the real server, started over the real WebSocket:
// the real codex agent, driven by the fake model provider, explores two
// features of the sample product one after another in Debian's chromium,
// each finished item's chapter drafts are applied at once and every step
// of the batch reaches the socket; a pause while the agent waits on the
// model stops it and the resume runs the item's stage again in the same
// session; a cancel leaves the batch cancelled and nothing of the run behind.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fakes/fake_llm_provider_client.hpp"
#include "services/chapters/chapter_test_support.hpp"
#include "services/exploration/start/experience.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"
#include "tests/api/ws/ws_client.hpp"
#include "tests/runner/agent_run_support.hpp"
#include "tests/runner/sample_app.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using chapters::testing::node;
using nlohmann::json;
using qorva::testing::marked_processes;
using qorva::testing::number_after;
using qorva::testing::real_codex;
using Clock = std::chrono::steady_clock;

// Everything the server broadcasts, read on a thread from a connection of
// its own. A read that times out ends a WebSocket stream, so the reader
// waits long; the connection ends with the log, so that the server's
// shut-down does not wait for it.
class SocketLog {
public:
    explicit SocketLog(unsigned short port) : shared_(std::make_shared<Shared>(port)) {
        reader_ = std::thread([shared = shared_] {
            try {
                for (;;) {
                    auto message = json::parse(shared->client.read_text(), nullptr, false);
                    std::lock_guard lock(shared->mutex);
                    shared->messages.push_back(std::move(message));
                }
            } catch (const std::exception&) {
                // The connection has ended.
            }
        });
    }
    ~SocketLog() {
        shared_->client.interrupt();
        reader_.join();
    }
    SocketLog(const SocketLog&) = delete;
    SocketLog& operator=(const SocketLog&) = delete;

    std::vector<json> messages() {
        std::lock_guard lock(shared_->mutex);
        return shared_->messages;
    }

    // The first message that `match` accepts, waiting up to `limit`.
    std::optional<json> wait_for(const std::function<bool(const json&)>& match, std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            for (const auto& message : messages()) {
                if (match(message)) return message;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    std::vector<json> batch_updates() {
        std::vector<json> out;
        for (const auto& message : messages()) {
            if (message.value("type", "") == "exploration.batch.updated") out.push_back(message["batch"]);
        }
        return out;
    }

private:
    struct Shared {
        explicit Shared(unsigned short port) : client(port, {{}, 0, std::chrono::minutes(30)}) {}
        qorva::testing::WsTestClient client;
        std::mutex mutex;
        std::vector<json> messages;
    };
    std::shared_ptr<Shared> shared_;
    std::thread reader_;
};

// Sends one command on a connection of its own and answers the reply that
// carries its requestId (replies go to the sending connection only).
std::optional<json> send_command(unsigned short port, const json& command) {
    try {
        qorva::testing::WsTestClient client(port, {{}, 0, std::chrono::seconds(120)});
        client.send_text(command.dump());
        for (;;) {
            auto message = json::parse(client.read_text(), nullptr, false);
            if (message.is_object() && message.value("requestId", "") == command.value("requestId", "")) return message;
        }
    } catch (const std::exception& error) {
        ADD_FAILURE() << "no reply to " << command.dump() << ": " << error.what();
        return std::nullopt;
    }
}

class BatchExplorationInBrowser : public chapters::testing::ChapterFixture, public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp / "project");
        fs::create_directories(temp / "work" / "tmp");
        product = add_product((temp / "project").string());
        exec("UPDATE project SET access_url = ?, document_language = 'en' WHERE id = ?", {app.url(), product.id});
        write_outline(product, {node(1, std::nullopt, 0, "Home", "home", 1), node(2, std::nullopt, 1, "Tasks", "module", 1),
                                node(3, 2, 0, "Sign in", "feature", 2), node(4, 3, 0, "Sign in with e-mail", "scenario", 3),
                                node(5, 2, 1, "Sign in again", "feature", 2),
                                node(6, 5, 0, "Sign in with the same e-mail", "scenario", 3)});
        // The agent's request for a step not yet scripted waits for it
        // rather than failing and retrying after an ever longer pause.
        provider.wait_for_steps(60s);
        server = qorva::testing::start_agent_run_server(temp.path(), 0, mark, provider.base_url("/v1"));
        ASSERT_TRUE(server);
        port = server->port();
    }

    void tool(const std::string& call_id, const std::string& name, const json& arguments) {
        provider.script_responses_mcp_call(call_id, "qorva", name, arguments);
    }

    // The result of the tool call `call_id` as the agent handed it back.
    std::string tool_output(const std::string& call_id) {
        const auto until = Clock::now() + 180s;
        while (Clock::now() < until) {
            if (auto output = qorva::testing::recorded_tool_output(provider.requests(), call_id)) return *output;
            std::this_thread::sleep_for(50ms);
        }
        std::string seen;
        for (const auto& request : provider.requests()) {
            const json body = json::parse(request["body"].get<std::string>(), nullptr, false);
            seen += request["target"].get<std::string>() + " ";
            if (body.is_object() && body.contains("input")) {
                for (const auto& item : body["input"]) seen += item.value("type", "?") + ":" + item.value("call_id", "") + " ";
            }
            seen += "\n";
        }
        ADD_FAILURE() << "no result of " << call_id << ": " << seen << server->stderr_text();
        return {};
    }

    // Plays the agent of one item: sign in, verify, the scenario's and the
    // feature's chapters, the finish and the same answer as the final message.
    void play_item(const std::string& prefix, std::int64_t feature, std::int64_t scenario) {
        const std::string scenario_id = std::to_string(scenario);
        const auto act = [&](const std::string& id, const std::string& action, const std::string& css,
                             std::optional<std::string> value, const std::string& description) {
            json arguments{{"requestId", prefix + id}, {"irScenarioId", scenario_id}, {"irStepIndex", 1},
                           {"action", action}, {"locator", {{"strategy", "css"}, {"value", css}}},
                           {"description", description}};
            if (value) arguments["value"] = *value;
            return arguments;
        };
        tool(prefix + "observe", "qorva_observe", json::object());
        tool(prefix + "email", "qorva_act", act("fill-email", "fill", "#email", "ann@example.com", "Enter the e-mail"));
        tool(prefix + "password", "qorva_act", act("fill-password", "fill", "#password", "secret-pass", "Enter the password"));
        tool(prefix + "click", "qorva_act", act("click-sign-in", "click", "#sign-in-button", std::nullopt, "Sign in"));
        const std::string clicked = tool_output(prefix + "click");
        const auto sequence = number_after(clicked, "sequence");
        ASSERT_TRUE(sequence) << clicked;
        tool(prefix + "verify", "qorva_verify",
             {{"sequence", *sequence}, {"assertionStatus", "passed"}, {"scenarioDecision", "succeeded"}});
        tool(prefix + "write_scenario", "qorva_write_document",
             {{"nodeId", scenario}, {"markdown", "# Scenario " + scenario_id + "\n\nSigned in.\n"}});
        tool(prefix + "write_feature", "qorva_write_document",
             {{"nodeId", feature}, {"markdown", "# Feature " + std::to_string(feature) + "\n\nSign in with your e-mail.\n"}});
        const json answer{{"summary", "Signed in"}, {"documentSaved", true},
                          {"scenarios", json::array({{{"scenarioId", scenario_id}, {"status", "succeeded"}}})}};
        tool(prefix + "finish", "qorva_finish", answer);
        json final_answer = answer;
        final_answer["remainingGaps"] = json::array();
        provider.script_responses_message(final_answer.dump());
    }

    std::string live_session() {
        return qorva::testing::http_exchange(port, "GET", "/api/v1/explore/session", "", {}).body;
    }

    // Waits until the agent of the batch's item has asked the model once.
    // An item that ends first (its browser or agent did not start) ends the
    // wait at once, and a failure says what the batch, the session and the
    // server saw rather than only that the model heard nothing.
    bool wait_for_first_model_request(SocketLog& socket) {
        const auto until = Clock::now() + 120s;
        std::optional<json> last;
        while (Clock::now() < until) {
            if (!provider.requests().empty()) return true;
            const auto updates = socket.batch_updates();
            if (!updates.empty()) last = updates.back();
            if (last && (last->value("status", "") == "failed" || (*last)["items"][0].value("status", "") == "failed")) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (!provider.requests().empty()) return true;
        // The server logs its warnings to its log files, not to standard error.
        std::string logs;
        for (const char* name : {"serve.log", "agent.log"}) {
            const auto text = qorva::testing::read_text_file(temp / "work" / "logs" / name);
            logs += std::string("\n") + name + ":\n" + text.substr(text.size() > 8000 ? text.size() - 8000 : 0);
        }
        ADD_FAILURE() << "the model was never asked; last batch update: " << (last ? last->dump() : "none")
                      << "\nsession: " << live_session() << "\nserver: " << server->stderr_text() << logs;
        return false;
    }

    // The last batch update, once `match` accepted one.
    // The first update that matches; nothing, with the test told why, when
    // none comes within the bound or the batch fails first (a browser that
    // does not start fails its item at once: waiting the whole bound for a
    // success that cannot come would hold the test until ctest's time-out).
    std::optional<json> wait_for_batch(SocketLog& socket, const std::function<bool(const json&)>& match) {
        const auto failed = [](const json& batch) {
            if (batch.value("status", "") == "failed") return true;
            if (!batch.contains("items") || !batch["items"].is_array()) return false;
            for (const auto& item : batch["items"]) {
                if (item.value("status", "") == "failed") return true;
            }
            return false;
        };
        const auto found = socket.wait_for(
            [&](const json& message) {
                return message.value("type", "") == "exploration.batch.updated" &&
                       (match(message["batch"]) || failed(message["batch"]));
            },
            120s);
        if (!found) {
            ADD_FAILURE() << "no batch update matched within 120 s";
            return std::nullopt;
        }
        const json batch = (*found)["batch"];
        if (!match(batch)) {
            ADD_FAILURE() << "the batch failed before the update waited for: " << batch.dump();
            return std::nullopt;
        }
        return batch;
    }

    qorva::testing::SampleApp app;
    qorva::testing::FakeLlmProvider provider;
    unsigned short port = 0;  // the server's, once it is up
    std::string mark = "batch-run-" + temp.path().filename().string();
    std::unique_ptr<qorva::testing::ServerProcess> server;
    db::ProductRow product;
};

TEST_F(BatchExplorationInBrowser, TwoFeaturesAreExploredAndTheirChaptersApplied) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    SocketLog socket(port);
    const auto started = send_command(port, {{"type", "exploration.batch.start"}, {"requestId", "start-1"},
                                             {"productId", product.id}, {"documentId", 1}, {"rootNodeId", 2}});
    ASSERT_TRUE(started) << server->stderr_text();
    ASSERT_EQ((*started)["type"], "exploration.batch.started") << started->dump();
    const json& batch = (*started)["batch"];
    ASSERT_EQ(batch["total"], 2);
    EXPECT_EQ(batch["items"][0]["nodeId"], 3);
    EXPECT_EQ(batch["items"][1]["nodeId"], 5);

    play_item("one_", 3, 4);
    // The first item's drafts are applied before the second item begins.
    const auto first_done = wait_for_batch(socket, [](const json& b) { return b["items"][0]["status"] == "succeeded"; });
    ASSERT_TRUE(first_done) << server->stderr_text();
    play_item("two_", 5, 6);
    const auto done = wait_for_batch(socket, [](const json& b) {
        const auto status = b.value("status", "");
        return status == "succeeded" || status == "failed";
    });
    ASSERT_TRUE(done) << server->stderr_text();
    ASSERT_EQ((*done)["status"], "succeeded") << done->dump();
    EXPECT_EQ((*done)["succeeded"], 2);
    EXPECT_EQ((*done)["completed"], 2);
    EXPECT_TRUE((*done)["currentItemId"].is_null());
    EXPECT_NE((*done)["items"][0]["sessionId"], (*done)["items"][1]["sessionId"]);

    // Every chapter of both features is saved, none left as a draft.
    for (const std::int64_t id : {3, 4, 5, 6}) {
        const auto saved = chapter(product, id);
        ASSERT_TRUE(saved) << id;
        EXPECT_FALSE(saved->draft_id) << id;
        EXPECT_EQ(saved->status, "succeeded") << id;
        EXPECT_TRUE(saved->markdown && saved->markdown->find("Sign") != std::string::npos) << id;
    }
    for (const std::int64_t feature : {3, 5}) {
        EXPECT_FALSE(list_experience_files(exploration_experience_dir(state.data_root, product.id, feature)).empty())
            << feature;
    }

    // The progress the socket saw: queued, running, each item running with
    // its session, each succeeded, then the batch.
    const auto updates = socket.batch_updates();
    ASSERT_GE(updates.size(), 5u);
    EXPECT_EQ(updates.front()["status"], "queued");
    bool second_running = false;
    for (const auto& update : updates) {
        second_running = second_running || (update["currentItemId"] == (*done)["items"][1]["id"] &&
                                            update["items"][1]["status"] == "running");
    }
    EXPECT_TRUE(second_running);

    // The last item's session was ended: nothing of the run is left.
    const auto gone_until = Clock::now() + 60s;
    while (!marked_processes(mark, server->pid()).empty() && Clock::now() < gone_until) std::this_thread::sleep_for(100ms);
    const auto left = marked_processes(mark, server->pid());
    EXPECT_TRUE(left.empty()) << left.front();
}

// Starts a batch over the feature "Sign in" alone; answers its id.
std::string start_single_feature_batch(unsigned short port, const std::string& request_id, std::int64_t product_id) {
    const auto started = send_command(port, {{"type", "exploration.batch.start"}, {"requestId", request_id},
                                             {"productId", product_id}, {"documentId", 1}, {"rootNodeId", 3}});
    if (!started || (*started)["type"] != "exploration.batch.started") {
        ADD_FAILURE() << (started ? started->dump() : "no answer");
        return {};
    }
    return (*started)["batch"]["id"];
}

TEST_F(BatchExplorationInBrowser, APauseWhileTheAgentWaitsAndTheResumeFinishTheItem) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    SocketLog socket(port);
    provider.script_responses_message("never delivered", true);
    const std::string batch_id = start_single_feature_batch(port, "start-1", product.id);
    ASSERT_FALSE(batch_id.empty());
    ASSERT_TRUE(wait_for_first_model_request(socket));

    const auto paused = send_command(port, {{"type", "exploration.batch.pause"}, {"requestId", "pause-1"}, {"batchId", batch_id}});
    ASSERT_TRUE(paused);
    ASSERT_EQ((*paused)["type"], "exploration.batch.paused") << paused->dump();
    const auto held = wait_for_batch(socket, [](const json& b) { return b["status"] == "paused"; });
    ASSERT_TRUE(held) << server->stderr_text();
    EXPECT_EQ((*held)["pauseReason"], "user");
    EXPECT_EQ((*held)["items"][0]["status"], "running");
    const auto session = (*held)["items"][0]["sessionId"];
    ASSERT_TRUE(session.is_number());
    // The stopped agent is gone; the session's browser stays for the resume.
    const auto agent_gone = Clock::now() + 60s;
    while (!marked_processes((temp / "project").string(), server->pid()).empty() && Clock::now() < agent_gone) {
        std::this_thread::sleep_for(100ms);
    }
    provider.release();

    const auto resumed = send_command(port, {{"type", "exploration.batch.resume"}, {"requestId", "resume-1"}, {"batchId", batch_id}});
    ASSERT_TRUE(resumed);
    ASSERT_EQ((*resumed)["type"], "exploration.batch.resumed") << resumed->dump();
    // The stage runs again in the same session, with a new agent run.
    play_item("again_", 3, 4);
    const auto done = wait_for_batch(socket, [](const json& b) {
        const auto status = b.value("status", "");
        return status == "succeeded" || status == "failed";
    });
    ASSERT_TRUE(done) << server->stderr_text();
    ASSERT_EQ((*done)["status"], "succeeded") << done->dump();
    EXPECT_EQ((*done)["items"][0]["sessionId"], session);  // the same session, its stage run again
    for (const std::int64_t id : {3, 4}) {
        const auto saved = chapter(product, id);
        ASSERT_TRUE(saved) << id;
        EXPECT_FALSE(saved->draft_id) << id;
    }
}

TEST_F(BatchExplorationInBrowser, ACancelWhileTheAgentWaitsLeavesNothingRunning) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    SocketLog socket(port);
    provider.script_responses_message("never delivered", true);
    const std::string batch_id = start_single_feature_batch(port, "start-1", product.id);
    ASSERT_FALSE(batch_id.empty());
    ASSERT_TRUE(wait_for_first_model_request(socket));

    const auto cancelled =
        send_command(port, {{"type", "exploration.batch.cancel"}, {"requestId", "cancel-1"}, {"batchId", batch_id}});
    ASSERT_TRUE(cancelled);
    ASSERT_EQ((*cancelled)["type"], "exploration.batch.cancelled") << cancelled->dump();
    EXPECT_EQ((*cancelled)["batch"]["status"], "cancelled");
    EXPECT_EQ((*cancelled)["batch"]["items"][0]["failureType"], "cancelled");

    const auto gone_until = Clock::now() + 60s;
    while (!marked_processes(mark, server->pid()).empty() && Clock::now() < gone_until) std::this_thread::sleep_for(100ms);
    const auto left = marked_processes(mark, server->pid());
    EXPECT_TRUE(left.empty()) << left.front();
    provider.release();
    // Whatever the worker recorded until it ended, the batch stays cancelled.
    const auto serve_log = temp / "work" / "logs" / "serve.log";
    const std::string ended = "exploration batch worker ended batchId=" + batch_id;
    ASSERT_TRUE(qorva::testing::wait_until(
        [&] { return fs::exists(serve_log) && qorva::testing::read_text_file(serve_log).find(ended) != std::string::npos; },
        60s))
        << "the batch's worker did not end within 60 s of the cancel\n"
        << (fs::exists(serve_log) ? qorva::testing::read_text_file(serve_log) : std::string());
    const auto updates = socket.batch_updates();
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back()["status"], "cancelled");
    EXPECT_EQ(updates.back()["items"][0]["status"], "cancelled");
}

}  // namespace
}  // namespace qorva::exploration
