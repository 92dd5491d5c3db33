// The real server with the real runner and Debian's chromium, headless: the
// readiness report finds the runner, an exploration of the sample product
// reaches "ready" (seen on the WebSocket),
// stopping ends it "cancelled", and no runner or browser process is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "os/child_process.hpp"
#include "core/json.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"
#include "tests/api/ws/ws_client.hpp"
#include "tests/runner/sample_app.hpp"
#include "tests/support/outline_nodes.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

qorva::testing::RawHttpReply http(unsigned short port, const std::string& method, const std::string& target,
                                  const std::string& body = {}) {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                          qorva::testing::proof_header_line(port);
    if (!body.empty()) request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return qorva::testing::raw_http_exchange(port, request);
}

using qorva::testing::SampleApp;

// Processes whose environment carries the test's mark: the server hands its
// environment to the runner, the runner to the browser.
using qorva::testing::marked_processes;

class RunnerExploration : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp.path() / "data");
        auto pool = db::Pool::open(temp.path() / "data" / "qorva.sqlite");
        db::apply_pending_migrations(*pool);
        db::ProductRow row;
        row.name = row.title = "sample";
        row.access_url = app.url();
        row.document_language = "en";
        row.project_type = "web";
        row.docs_path = (temp.path() / "docs").string();
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        auto change = db::RowChange<db::ProductRow>::all_set(row);
        change.take(db::ProductRow::table().key().name);
        auto connection = pool->acquire();
        product = std::get<std::int64_t>(db::insert_row(*connection, change));

        docs_store::OutlineDocument document;
        document.id = 100;
        document.product_id = product;
        document.created_at = document.updated_at = "2026-01-01T00:00:00.000Z";
        const auto node = qorva::testing::outline_node;
        document.nodes = {node(1, std::nullopt, 1, "Home", "home"), node(10, std::nullopt, 1, "Tasks", "module"),
                          node(11, 10, 2, "Sign in", "feature")};
        docs_store::initialize_docs_directory(temp.path() / "docs", document);
    }

    SampleApp app;
    qorva::testing::TempDir temp;
    std::int64_t product = 0;
};

TEST_F(RunnerExploration, AWebSessionReachesReadyInChromiumAndStopsLeavingNothingBehind) {
    const std::string mark = "QORVA_TEST_MARK=runner-" + std::to_string(::getpid());
    qorva::testing::ServerProcess server(temp.path(), 0,
                                         {{"QORVA_NODE_BIN", QORVA_RUNNER_NODE},
                                          {"QORVA_AGENT_QORVA_ROOT", QORVA_RUNNER_ROOT},
                                          {"QORVA_TEST_MARK", mark.substr(mark.find('=') + 1)}});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();

    // The runner passes the agent tooling's probe: the readiness report shows it available.
    const Json readiness = Json::parse(http(port, "GET", "/api/v1/settings/readiness").body);
    bool runner_available = false;
    for (const auto& dependency : readiness["dependencies"]) {
        if (dependency["key"] == "agent-qorva") runner_available = dependency["available"] == true;
    }
    EXPECT_TRUE(runner_available) << readiness.dump();

    // A web product has no devices to list, and no runner is started for it.
    const auto devices = http(port, "GET", "/api/v1/products/" + std::to_string(product) + "/mobile/devices");
    EXPECT_EQ(devices.status, 400u);
    EXPECT_EQ(Json::parse(devices.body)["code"], "exploration.mobileOnly");

    qorva::testing::WsTestClient client(port, {.timeout = 90s});
    ASSERT_EQ(client.read_text(), R"({"type":"connected"})");

    const auto started = http(port, "POST", "/api/v1/explore/session",
                              R"({"productId":)" + std::to_string(product) + R"(,"nodeId":11,"generationMode":"manual"})");
    ASSERT_EQ(started.status, 200u) << started.body;
    const Json launching = Json::parse(started.body);
    EXPECT_EQ(launching["status"], "launching");
    EXPECT_EQ(launching["startUrl"], app.url());
    const auto session_id = launching["sessionId"];

    bool ready = false;
    bool ready_event = false;
    const auto until = Clock::now() + 90s;
    while (!(ready && ready_event) && Clock::now() < until) {
        const Json message = Json::parse(client.read_text());
        if (message["type"] == "exploration.toolbar-state") {
            ASSERT_NE(message["session"]["status"], "failed") << message.dump() << server.stderr_text();
            ready = ready || (message["session"]["status"] == "ready" && message["session"]["sessionId"] == session_id);
        }
        if (message["type"] == "exploration.event") {
            ready_event = ready_event || message["event"]["title"] == "Controlled device ready";
        }
    }
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready_event);
    const auto live = marked_processes(mark, server.pid());
    EXPECT_GE(live.size(), 2u);  // the runner and its browser at least
    // The browser's profile lies in the test's own temporary folder, which
    // goes with the test, never in the machine's /tmp, where a runner ended
    // outright would leave it.
    const char* own_tmp = std::getenv("TMPDIR");
    const fs::path tmp = own_tmp != nullptr && *own_tmp != '\0' ? fs::path(own_tmp) : temp.path() / "tmp";
    EXPECT_FALSE(qorva::testing::processes_naming("--user-data-dir=" + tmp.string() + "/").empty()) << tmp;

    const auto stopped = http(port, "POST", "/api/v1/explore/session/stop");
    ASSERT_EQ(stopped.status, 200u);
    EXPECT_EQ(Json::parse(stopped.body)["status"], "cancelled");

    const auto gone_until = Clock::now() + 30s;
    while (!marked_processes(mark, server.pid()).empty() && Clock::now() < gone_until) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(marked_processes(mark, server.pid()).empty());
    const Json after = Json::parse(http(port, "GET", "/api/v1/explore/session").body);
    EXPECT_EQ(after["status"], "cancelled");
    EXPECT_EQ(after["sessionId"], session_id);
}

// The start page never finishes loading, so the runner waits on it when the
// user stops: the stop still ends that runner and its browser within
// seconds, and a new session starts at once instead of meeting
// "exploration.stopTimeout".
TEST_F(RunnerExploration, StoppingASessionThatWaitsOnAPageThatNeverLoadsEndsItsRunnerAndLetsANewOneStart) {
    const std::string mark = "QORVA_TEST_MARK=runner-slow-" + std::to_string(::getpid());
    qorva::testing::ServerProcess server(temp.path(), 0,
                                         {{"QORVA_NODE_BIN", QORVA_RUNNER_NODE},
                                          {"QORVA_AGENT_QORVA_ROOT", QORVA_RUNNER_ROOT},
                                          {"QORVA_TEST_MARK", mark.substr(mark.find('=') + 1)}});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();

    const std::string product_text = std::to_string(product);
    const auto started = http(port, "POST", "/api/v1/explore/session",
                              R"({"productId":)" + product_text + R"(,"nodeId":11,"generationMode":"auto","startUrl":")" +
                                  app.url() + R"(slow"})");
    ASSERT_EQ(started.status, 200u) << started.body;
    const auto first_session = Json::parse(started.body)["sessionId"];
    ASSERT_TRUE(app.wait_for_slow_requests(1, 90s)) << server.stderr_text();
    const auto waiting = marked_processes(mark, server.pid());
    EXPECT_GE(waiting.size(), 2u);  // the runner and its browser at least

    const auto stop_sent = Clock::now();
    const auto stopped = http(port, "POST", "/api/v1/explore/session/stop");
    ASSERT_EQ(stopped.status, 200u) << stopped.body;
    EXPECT_EQ(Json::parse(stopped.body)["status"], "cancelled");

    // Right after the stop a new session starts; its close of the stopped one
    // waits for that session's end.
    const auto again = http(port, "POST", "/api/v1/explore/session",
                            R"({"productId":)" + product_text + R"(,"nodeId":11,"generationMode":"manual"})");
    ASSERT_EQ(again.status, 200u) << again.body << server.stderr_text();
    EXPECT_NE(Json::parse(again.body)["sessionId"], first_session);

    // Not one process of the stopped session is left, long before the
    // browser's own 30 s navigation limit.
    const auto still_running = [&] {
        const auto now = marked_processes(mark, server.pid());
        return std::any_of(waiting.begin(), waiting.end(), [&](const auto& before) {
            return std::any_of(now.begin(), now.end(), [&](const auto& process) { return process.pid == before.pid; });
        });
    };
    while (still_running() && Clock::now() < stop_sent + 15s) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(still_running());

    // The new session comes up and ends cleanly too.
    const auto ready_until = Clock::now() + 90s;
    std::string status;
    while (status != "ready" && status != "failed" && Clock::now() < ready_until) {
        std::this_thread::sleep_for(200ms);
        status = Json::parse(http(port, "GET", "/api/v1/explore/session").body)["status"].get<std::string>();
    }
    EXPECT_EQ(status, "ready") << server.stderr_text();
    ASSERT_EQ(http(port, "POST", "/api/v1/explore/session/stop").status, 200u);
    const auto gone_until = Clock::now() + 30s;
    while (!marked_processes(mark, server.pid()).empty() && Clock::now() < gone_until) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(marked_processes(mark, server.pid()).empty());
}

}  // namespace
}  // namespace qorva
