// The "/ws" connection against a real WebSocket client over loopback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/ws_commands.hpp"
#include "core/error.hpp"
#include "realtime/hub.hpp"
#include "services/cloud/views/events.hpp"
#include "services/direct_write/service.hpp"
#include "services/docs_export/jobs.hpp"
#include "services/exploration/batch/registry.hpp"
#include "services/exploration/live/state.hpp"
#include "ws_client.hpp"

namespace qorva {
namespace {

using testing::InProcessWsServer;
using testing::WsTestClient;

const std::string kInvalid =
    R"({"error":{"code":"ws.invalidMessage","message":"WebSocket 消息格式无效"},"type":"error"})";
const std::string kIdleEvents = R"({"events":[],"nextSequence":0,"sessionId":null,"type":"exploration.events"})";

std::string type_of(const std::string& text) { return Json::parse(text).at("type"); }

class WsConnectionTest : public ::testing::Test {
protected:
    AppState state = [] {
        AppState s;
        s.hub = realtime_hub_new();
        put_feature_state(s, exploration::make_exploration_service(s.hub));
        put_feature_state(s, direct_write::new_direct_write_service());
        put_feature_state(s, exploration::new_exploration_batch_registry());
        return s;
    }();
    // The server's own list of commands, but no outline jobs: this state has
    // no database for them.
    std::shared_ptr<ws::FeatureCalls> features = [] {
        auto calls = std::make_shared<ws::FeatureCalls>(*ws_commands());
        calls->run_outline = nullptr;
        return calls;
    }();

    WsConnectionOptions connection_options() const {
        WsConnectionOptions options;
        options.features = features;
        return options;
    }

    // Reads the greeting and the idle replay that follow the stored snapshots.
    std::vector<std::string> read_opening(WsTestClient& client, std::size_t snapshots) {
        EXPECT_EQ(client.read_text(), R"({"type":"connected"})");
        std::vector<std::string> stored;
        for (std::size_t i = 0; i < snapshots; ++i) stored.push_back(client.read_text());
        EXPECT_EQ(type_of(client.read_text()), "exploration.toolbar-state");
        EXPECT_EQ(client.read_text(), kIdleEvents);
        return stored;
    }
};

TEST_F(WsConnectionTest, GreetingSnapshotsReplayThenLiveEvents) {
    docs_export::DocsExportJobView export_job;
    export_job.id = "exp-1";
    docs_export::publish_docs_export_updated(*state.hub, export_job);
    JobView publish_job;
    publish_job.id = 5031;
    publish_job.status = "running";
    publish_publish_job_updated(*state.hub, publish_job);
    publish_job.status = "succeeded";
    publish_publish_job_updated(*state.hub, publish_job);

    InProcessWsServer server(state, connection_options());
    WsTestClient client(server.port());
    auto stored = read_opening(client, 2);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(type_of(stored[0]), "docs-export.updated");
    EXPECT_EQ(Json::parse(stored[1])["job"]["status"], "succeeded");

    // Nothing else was sent: the answer to a ping command comes next.
    client.send_text(R"({"type":"ping"})");
    EXPECT_EQ(client.read_text(), R"({"type":"pong"})");

    publish_exploration_event(*state.hub, 42, ExplorationEventView{});
    const Json live = Json::parse(client.read_text());
    EXPECT_EQ(live["type"], "exploration.event");
    EXPECT_EQ(live["sessionId"], 42);
}

TEST_F(WsConnectionTest, PingFramesAreAnsweredAndOtherFramesIgnored) {
    InProcessWsServer server(state, connection_options());
    WsTestClient client(server.port());
    read_opening(client, 0);

    client.ping("hi");
    EXPECT_EQ(client.read_text(), R"({"payload":"hi","type":"pong"})");
    client.ping("\xff" "a");
    EXPECT_EQ(client.read_text(), "{\"payload\":\"\xef\xbf\xbd" "a\",\"type\":\"pong\"}");

    client.send_binary(R"({"type":"ping"})");
    client.pong("x");
    client.send_text(R"({"type":"ping"})");
    EXPECT_EQ(client.read_text(), R"({"type":"pong"})");
}

TEST_F(WsConnectionTest, MalformedMessagesAndMissingTargetsAreAnsweredAndTheConnectionStays) {
    InProcessWsServer server(state, connection_options());
    WsTestClient client(server.port());
    read_opening(client, 0);

    for (const char* text : {"{", "[]", R"({"type":"ping"} x)", R"({"type":"Ping"})",
                             R"({"type":"chapter.batch.cancel","requestId":"r1"})"}) {
        client.send_text(text);
        EXPECT_EQ(client.read_text(), kInvalid) << text;
    }

    client.send_text(R"({"type":"direct-write.cancel","requestId":"c1","taskId":"nope"})");
    EXPECT_EQ(client.read_text(),
              R"({"error":{"code":"directWrite.notFound","message":"Direct write not found."},"requestId":"c1","type":"direct-write.failed"})");
    client.send_text(R"({"type":"exploration.batch.pause","requestId":"p1","batchId":"nope"})");
    const Json paused = Json::parse(client.read_text());
    EXPECT_EQ(paused["type"], "exploration.batch.failed");
    EXPECT_EQ(paused["requestId"], "p1");
    EXPECT_EQ(paused["error"]["code"], "exploration.batchNotFound");
}

TEST_F(WsConnectionTest, MessageAboveTheLimitEndsTheConnection) {
    InProcessWsServer server(state, connection_options());
    // The server answers the oversized frame's header with a close but reads
    // (and drops) what follows until the client stops: masking and moving
    // 64 MiB takes well over the usual 10 s on a busy machine.
    WsTestClient client(server.port(), {.timeout = std::chrono::seconds(90)});
    read_opening(client, 0);
    client.send_text(std::string(64u * 1024 * 1024 + 1, ' '));
    auto [messages, failed] = client.read_until_end();
    EXPECT_TRUE(messages.empty());
    (void)failed;
}

TEST_F(WsConnectionTest, InvalidUpgradeRequestsAreRefusedWithPlainText) {
    InProcessWsServer server(state, connection_options());
    struct Case {
        std::string headers;
        unsigned status;
        std::string body;
    };
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const std::vector<Case> cases = {
        {"Connection: keep-alive\r\nUpgrade: websocket\r\n" + key + "Sec-WebSocket-Version: 13\r\n", 400,
         "Connection header did not include 'upgrade'"},
        {"Connection: Upgrade\r\nUpgrade: h2c\r\n" + key + "Sec-WebSocket-Version: 13\r\n", 400,
         "`Upgrade` header did not include 'websocket'"},
        {"Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n", 400,
         "`Sec-WebSocket-Key` header missing"},
        {"Connection: Upgrade\r\nUpgrade: websocket\r\n" + key + "Sec-WebSocket-Version: 8\r\n", 400,
         "`Sec-WebSocket-Version` header did not include '13'"},
    };
    for (const auto& c : cases) {
        auto reply = testing::raw_http_exchange(server.port(), "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers + "\r\n");
        EXPECT_EQ(reply.status, c.status) << c.headers;
        EXPECT_EQ(reply.body, c.body);
    }
    // HEAD is refused before the headers are looked at.
    auto head = testing::raw_http_exchange(server.port(), "HEAD /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cases[0].headers + "\r\n",
                                           /*head=*/true);
    EXPECT_EQ(head.status, 405u);
}

// Clients that connect while a job keeps changing never end on an older
// state than the last one published.
TEST_F(WsConnectionTest, ClientsConnectingDuringUpdatesEndOnTheLatestState) {
    InProcessWsServer server(state, connection_options());
    constexpr int kSteps = 3000;
    std::thread publisher([&] {
        for (int i = 1; i <= kSteps; ++i) {
            state.hub->publish_task_snapshot("docs-export:job",
                                             Json{{"type", "docs-export.updated"}, {"job", Json{{"id", "job"}, {"step", i}}}});
        }
    });
    std::vector<std::unique_ptr<WsTestClient>> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<WsTestClient>(server.port()));
    publisher.join();
    std::vector<int> last_steps(clients.size(), 0);
    auto read_until = [&](std::size_t i, const char* type) {
        while (true) {
            const Json value = Json::parse(clients[i]->read_text());
            if (value["type"] == "docs-export.updated") last_steps[i] = value["job"]["step"];
            if (value["type"] == type) return;
        }
    };
    // The handshake's answer comes before the server subscribes the
    // connection to hub events; the end of the replay comes after. A marker
    // broadcast earlier would miss the late connections.
    for (std::size_t i = 0; i < clients.size(); ++i) read_until(i, "exploration.events");
    // Hub events reach each client in order, so this one comes after every step.
    state.hub->broadcast(Json{{"type", "test.done"}});
    for (std::size_t i = 0; i < clients.size(); ++i) {
        read_until(i, "test.done");
        EXPECT_EQ(last_steps[i], kSteps) << i;
    }
}

// A replay that fails ends that connection only; the server keeps accepting.
TEST_F(WsConnectionTest, FailedReplayEndsTheConnection) {
    features->exploration_state = [](const AppState&) -> ExplorationStateView {
        throw std::runtime_error("state lock lost");
    };
    features->exploration_events = [](const AppState&) { return ExplorationEventsPage{}; };
    InProcessWsServer server(state, connection_options());
    WsTestClient client(server.port());
    EXPECT_EQ(client.read_text(), R"({"type":"connected"})");
    auto [messages, failed] = client.read_until_end();
    EXPECT_TRUE(messages.empty());

    WsTestClient again(server.port());
    EXPECT_EQ(again.read_text(), R"({"type":"connected"})");
}

// A client that stops reading misses hub events; when it reads again it gets
// the full replay and ends on the latest state.
TEST_F(WsConnectionTest, SlowClientGetsAFullReplayAndEndsOnTheLatestState) {
    InProcessWsServer server(state, connection_options());
    WsTestClient::Options options;
    options.receive_buffer_bytes = 4096;
    WsTestClient client(server.port(), options);
    read_opening(client, 0);

    const std::string padding(16 * 1024, 'x');
    constexpr int kEvents = 1000;
    for (int i = 1; i <= kEvents; ++i) {
        state.hub->publish_task_snapshot(
            "docs-export:job", Json{{"type", "docs-export.updated"}, {"job", Json{{"id", "job"}, {"step", i}, {"pad", padding}}}});
    }
    state.hub->broadcast(Json{{"type", "test.done"}});

    int replays = 0;
    int job_events = 0;
    int last_step = 0;
    while (true) {
        const Json value = Json::parse(client.read_text());
        const std::string type = value["type"];
        if (type == "test.done") break;
        if (type == "exploration.toolbar-state") ++replays;
        if (type == "docs-export.updated") {
            ++job_events;
            last_step = value["job"]["step"];
        }
    }
    EXPECT_GE(replays, 1);
    EXPECT_LT(job_events, kEvents);
    EXPECT_EQ(last_step, kEvents);
}

TEST_F(WsConnectionTest, ClientThatStopsReadingIsDisconnectedWhenItsQueueOverflows) {
    WsConnectionOptions options = connection_options();
    options.max_pending_bytes = 64 * 1024;
    InProcessWsServer server(state, options);
    WsTestClient::Options client_options;
    client_options.receive_buffer_bytes = 4096;
    WsTestClient client(server.port(), client_options);
    read_opening(client, 0);

    // Each command queues a reply; none is read until the server has given up.
    bool send_failed = false;
    for (int i = 0; i < 20000 && !send_failed; ++i) {
        try {
            client.send_text(R"({"type":"outline.generate","requestId":")" + std::string(2000, 'r') +
                             R"(","productId":1})");
        } catch (const std::exception&) {
            send_failed = true;
        }
    }
    auto [messages, failed] = client.read_until_end();
    EXPECT_TRUE(send_failed || failed);
    EXPECT_LT(messages.size(), 40000u);
}

// Outline jobs that wait until the test lets them finish.
class GatedOutline {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    outline::OutlineView run() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; })) throw std::runtime_error("gate");
        outline::OutlineView view;
        view.document = OutlineDocumentView{};
        return view;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

std::string outline_command(int id) {
    return R"({"type":"outline.generate","productId":1,"requestId":")" + std::to_string(id) + "\"}";
}

// A connection has a bounded number of commands queued or running; beyond
// it each command is refused at once, and the slots come back as commands end.
TEST_F(WsConnectionTest, CommandsBeyondTheConnectionsShareAreRefusedUntilSomeEnd) {
    auto outline = std::make_shared<GatedOutline>();
    features->run_outline = [outline](const AppState&, const OutlineGenerate&, const ws::OutlineProgressSink&,
                                      const ws::OutlineAbandoned&) { return outline->run(); };
    WsConnectionOptions options = connection_options();
    options.max_unfinished_commands = 6;
    auto pool = std::make_shared<TaskExecutor>(2);  // fewer threads than slots: some wait in the queue
    options.commands = pool;
    InProcessWsServer server(state, options);
    WsTestClient client(server.port());
    read_opening(client, 0);

    for (int i = 0; i < 10; ++i) client.send_text(outline_command(i));
    std::map<std::string, std::string> outcome;
    int started = 0;
    while (started < 10 || outcome.size() < 4) {
        const Json reply = Json::parse(client.read_text());
        if (reply["type"] == "outline.started") ++started;
        else outcome[reply["requestId"]] = reply["error"]["code"];
    }
    EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"6", "realtime.commandLimitReached"},
                                                           {"7", "realtime.commandLimitReached"},
                                                           {"8", "realtime.commandLimitReached"},
                                                           {"9", "realtime.commandLimitReached"}}));
    EXPECT_EQ(pool->thread_count(), 2u);

    outline->open();
    std::set<std::string> completed;
    while (completed.size() < 6) {
        const Json reply = Json::parse(client.read_text());
        ASSERT_EQ(reply["type"], "outline.completed") << reply.dump();
        completed.insert(reply["requestId"].get<std::string>());
    }
    // A slot is free once its task has wound up, just after its last reply.
    std::string last;
    for (int attempt = 0; attempt < 500 && last != "outline.completed"; ++attempt) {
        client.send_text(outline_command(100 + attempt));
        EXPECT_EQ(Json::parse(client.read_text())["type"], "outline.started");
        last = Json::parse(client.read_text())["type"];
        if (last != "outline.completed") std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(last, "outline.completed");
    EXPECT_TRUE(pool->shutdown(std::chrono::seconds(10)));
}

// Unsent replies of all connections share one limit: beyond it the client
// that has waited longest without reading is cut, the others go on.
TEST_F(WsConnectionTest, TheSlowestClientIsCutWhenAllTogetherHoldTooMuch) {
    WsConnectionOptions options = connection_options();
    options.backlog = std::make_shared<AnswerBacklog>(8u * 1024 * 1024);
    InProcessWsServer server(state, options);
    WsTestClient::Options slow;
    slow.receive_buffer_bytes = 4096;
    WsTestClient first(server.port(), slow);
    WsTestClient second(server.port(), slow);
    read_opening(first, 0);
    read_opening(second, 0);

    // Each command is answered with its 1 MiB request id.
    const std::string big_id(1024 * 1024, 'q');
    const std::string command = R"({"type":"direct-write.cancel","taskId":"nope","requestId":")" + big_id + "\"}";
    constexpr int kCommands = 24;
    auto wait_for_backlog = [&](std::size_t bytes) {
        for (int i = 0; i < 1000 && options.backlog->total() < bytes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return options.backlog->total() >= bytes;
    };
    for (int i = 0; i < kCommands; ++i) first.send_text(command);
    // What the kernel does not take waits in the first client's queue, over the limit on its own.
    ASSERT_TRUE(wait_for_backlog(12u * 1024 * 1024)) << options.backlog->total();
    for (int i = 0; i < kCommands; ++i) second.send_text(command);

    auto [cut, failed] = first.read_until_end();
    EXPECT_TRUE(failed);
    EXPECT_LT(cut.size(), static_cast<std::size_t>(kCommands));
    for (int i = 0; i < kCommands; ++i) {
        const Json reply = Json::parse(second.read_text());
        EXPECT_EQ(reply["type"], "direct-write.failed");
        EXPECT_EQ(reply["requestId"].get<std::string>().size(), big_id.size());
    }
    second.send_text(R"({"type":"ping"})");
    EXPECT_EQ(second.read_text(), R"({"type":"pong"})");
    // The writer counts a reply as sent once the write has returned, which
    // may be just after the client has it.
    for (int i = 0; i < 1000 && options.backlog->total() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(options.backlog->total(), 0u);
}

}  // namespace
}  // namespace qorva
