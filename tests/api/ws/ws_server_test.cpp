// "/ws" of the real server program, started on a free loopback port.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"
#include "ws_client.hpp"

namespace qorva {
namespace {

using testing::WsTestClient;

// Runs a separate server process for each test and talks to it only over its loopback port. The
// constructor picks the port, forks, starts the program and returns once the health route gives a
// 200, so a test may connect at once; the destructor stops the process and waits for its end. One
// test compares WebSocket replies in the order they arrive, one checks which Host and Origin
// values may connect, and the last floods eight connections while a watcher thread samples the
// server's thread count and health.
class ServerProcess {
public:
    explicit ServerProcess(const std::filesystem::path& program) {
        port_ = qorva::testing::free_loopback_port();
        const std::string home = (dir_.path() / "home").string();
        std::filesystem::create_directories(home);
        pid_ = fork();
        if (pid_ == 0) {
            // These run in the child only, so the test process keeps its own environment and HOME.
            setenv("QORVA_BIND", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
            setenv("QORVA_WORKDIR", dir_.path().c_str(), 1);
            setenv("QORVA_DATA_ROOT", (dir_.path() / "data").c_str(), 1);
            setenv("HOME", home.c_str(), 1);
            // Keep the server's console lines out of the test output.
            const int log = open((dir_.path() / "console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // If the log cannot be opened, the server still starts and writes to the test's own
            // output.
            if (log >= 0) {
                dup2(log, STDOUT_FILENO);
                dup2(log, STDERR_FILENO);
            }
            // Returns only on failure. _exit then ends the child without running exit handlers or
            // flushing output buffers copied from the test process.
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once the health route answers.
        for (int i = 0; i < 200; ++i) {
            // An exception, such as a refused connection while the server is still starting,
            // counts as "not ready yet". With 200 tries and 50 ms after each, the sleeps alone
            // allow about 10 seconds.
            try {
                if (testing::raw_http_exchange(port_, "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status == 200) {
                    return;
                }
            } catch (const std::exception&) {
            }
            usleep(50 * 1000);
        }
        throw std::runtime_error("server did not start");
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            // The server is asked to end and then reaped here, before the members are destroyed,
            // so it is gone by the time dir_ goes.
            kill(pid_, SIGINT);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    unsigned short port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    qorva::testing::TempDir dir_;
    unsigned short port_ = 0;
    // Also what fork gives on failure. The destructor signals only a positive value, since kill
    // with -1 would reach every process the user may signal.
    pid_t pid_ = -1;
};

// Compared as exact text, so the order of the keys and the message count as well as the code.
const std::string kInvalid =
    R"({"error":{"code":"ws.invalidMessage","message":"WebSocket 消息格式无效"},"type":"error"})";

TEST(WsServer, ChannelOfTheRunningServer) {
    const auto program = qorva::testing::built_program("app/qorva");
    // Without this stop, a missing program would show only as a child that exits with 127 and a
    // constructor that polls to its end and throws.
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    ServerProcess server(program);

    WsTestClient client(server.port());
    // The greeting is three messages in a fixed order. All three must be read here, or each later
    // read_text would return the reply to an earlier step.
    EXPECT_EQ(client.read_text(), R"({"type":"connected"})");
    EXPECT_EQ(Json::parse(client.read_text())["type"], "exploration.toolbar-state");
    EXPECT_EQ(client.read_text(), R"({"events":[],"nextSequence":0,"sessionId":null,"type":"exploration.events"})");

    client.ping("hi");
    EXPECT_EQ(client.read_text(), R"({"payload":"hi","type":"pong"})");
    client.send_text(R"({"type":"ping"})");
    EXPECT_EQ(client.read_text(), R"({"type":"pong"})");

    // In turn: broken JSON, JSON that is no object, an unknown type, a repeated key, and a
    // productId written as a fraction. Each gets the same error and leaves the connection open, as
    // the next round uses it again.
    for (const char* text : {"{", "null", R"({"type":"unknown"})", R"({"type":"ping","type":"ping"})",
                             R"({"type":"outline.generate","requestId":"r","productId":1.0})"}) {
        client.send_text(text);
        EXPECT_EQ(client.read_text(), kInvalid) << text;
    }

    struct Case {
        const char* command;
        const char* type;
        const char* code;
    };
    // The reply's type belongs to the command's family, not to the command: pause, cancel and
    // resume of an exploration batch all answer exploration.batch.failed.
    const Case failures[] = {
        {R"({"type":"direct-write.cancel","requestId":"c1","taskId":"nope"})", "direct-write.failed", "directWrite.notFound"},
        {R"({"type":"chapter.batch.cancel","requestId":"c1","batchId":"nope"})", "chapter.batch.failed", "chapterBatch.notFound"},
        {R"({"type":"exploration.batch.pause","requestId":"c1","batchId":"nope"})", "exploration.batch.failed", "exploration.batchNotFound"},
        {R"({"type":"exploration.batch.cancel","requestId":"c1","batchId":"nope"})", "exploration.batch.failed", "exploration.batchNotFound"},
        {R"({"type":"exploration.batch.resume","requestId":"c1","batchId":"nope"})", "exploration.batch.failed", "exploration.batchNotFound"},
    };
    for (const auto& c : failures) {
        client.send_text(c.command);
        const Json reply = Json::parse(client.read_text());
        EXPECT_EQ(reply["type"], c.type) << c.command;
        EXPECT_EQ(reply["requestId"], "c1");
        EXPECT_EQ(reply["error"]["code"], c.code);
        // Exactly the code and one more member; any added detail fails the test.
        EXPECT_EQ(reply["error"].size(), 2u);
    }
    client.close();
}

TEST(WsServer, ForeignOriginIsRefused) {
    const auto program = qorva::testing::built_program("app/qorva");
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    ServerProcess server(program);
    // Ends without the blank line that closes the head, so that an Origin header can still be
    // appended.
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
        "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n";
    // The Host is right here and only the Origin is foreign; the next request has no Origin and a
    // foreign Host. Each check is thus seen to refuse by itself.
    EXPECT_EQ(testing::raw_http_exchange(server.port(), upgrade + "Origin: https://evil.example\r\n\r\n").status, 403u);
    EXPECT_EQ(testing::raw_http_exchange(server.port(), "GET /ws HTTP/1.1\r\nHost: evil.example\r\nConnection: Upgrade\r\n"
                                                        "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                        "Sec-WebSocket-Version: 13\r\n\r\n")
                  .status,
              403u);
    // The server's own origin may connect.
    WsTestClient::Options own;
    own.headers["Origin"] = "http://127.0.0.1:" + std::to_string(server.port());
    WsTestClient client(server.port(), own);
    EXPECT_EQ(client.read_text(), R"({"type":"connected"})");
}

// Threads of a running process.
std::size_t thread_count(pid_t pid) {
    // Linux lists one directory per thread under /proc/<pid>/task.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        ++count;
    }
    return count;
}

// Clients that send commands far faster than they can run: the server runs
// them on a bounded pool, refuses what a connection has beyond its share,
// answers every command once, and keeps serving everybody else.
TEST(WsServer, CommandFloodKeepsTheThreadsBoundedAndEveryCommandAnswered) {
    const auto program = qorva::testing::built_program("app/qorva");
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    ServerProcess server(program);
    // Taken after the server is ready but before a client connects, as the base for the bound
    // checked at the end.
    const std::size_t idle_threads = thread_count(server.pid());

    constexpr int kConnections = 8;
    constexpr int kCommands = 10'000;
    // 10,000 commands make 50 bursts per connection, and 80,000 commands over all eight.
    constexpr int kBurst = 200;  // sent before the replies to them are read
    std::atomic<bool> flooding{true};
    std::atomic<std::size_t> peak_threads{idle_threads};
    std::atomic<int> health_answers{0};
    std::atomic<int> health_failures{0};
    std::thread watcher([&] {
        while (flooding) {
            std::size_t now = thread_count(server.pid());
            std::size_t seen = peak_threads;
            // A failed exchange reloads seen, so the loop ends once the stored peak is at least
            // now. With a peak of 30 and now at 34, it stores 34.
            while (now > seen && !peak_threads.compare_exchange_weak(seen, now)) {
            }
            try {
                const auto health = testing::raw_http_exchange(server.port(), "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                ++(health.status == 200 ? health_answers : health_failures);
            } catch (const std::exception&) {
                ++health_failures;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    struct Tally {
        int answered = 0;      // commands with exactly one reply
        int refused = 0;       // of those, refused for the connection's limit
        int unexpected = 0;    // replies of another shape, or a second reply
        std::string failure;  // what ended the client early
    };
    // Sized before the threads start, so their references stay valid. Each thread writes only its
    // own element and the sums are read after the joins, so no lock is needed.
    std::vector<Tally> tallies(kConnections);
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
        // The index is captured by value because the loop goes on changing it; what is captured by
        // reference outlives the threads, which are joined below.
        clients.emplace_back([&, c] {
            Tally& tally = tallies[static_cast<std::size_t>(c)];
            try {
                WsTestClient client(server.port());
                std::vector<bool> seen(kCommands, false);
                for (int next = 0; next < kCommands;) {
                    const int burst_end = std::min(kCommands, next + kBurst);
                    for (int i = next; i < burst_end; ++i) {
                        client.send_text(R"({"type":"exploration.batch.start","requestId":")" + std::to_string(i) +
                                         R"(","productId":987654,"documentId":1})");
                    }
                    // Every command of the burst is answered before the next burst.
                    int waiting = burst_end - next;
                    while (waiting > 0) {
                        const Json reply = Json::parse(client.read_text());
                        if (reply["type"] != "exploration.batch.failed") continue;  // greeting, replay, events
                        const int id = std::stoi(reply["requestId"].get<std::string>());
                        // In the burst 200 to 399, a reply for 150 or a second one for 250 is
                        // unexpected. It does not lower waiting, so it cannot stand in for a
                        // missing answer.
                        if (id < next || id >= burst_end || seen[static_cast<std::size_t>(id)]) {
                            ++tally.unexpected;
                            continue;
                        }
                        seen[static_cast<std::size_t>(id)] = true;
                        --waiting;
                        ++tally.answered;
                        // A refusal is an answer too, so refused is a part of answered and not
                        // added to it.
                        if (reply["error"]["code"] == "realtime.commandLimitReached") ++tally.refused;
                    }
                    next = burst_end;
                }
            } catch (const std::exception& failure) {
                // An exception that left the thread would end the whole test program, so its text
                // is kept and checked after the join.
                tally.failure = failure.what();
            }
        });
    }
    for (auto& client : clients) client.join();
    // Cleared only once the clients are done, so the watcher covers the whole flood; its counters
    // are read after its join.
    flooding = false;
    watcher.join();

    int refused = 0;
    for (const auto& tally : tallies) {
        EXPECT_EQ(tally.failure, "");
        EXPECT_EQ(tally.answered, kCommands);
        EXPECT_EQ(tally.unexpected, 0);
        refused += tally.refused;
    }
    EXPECT_GT(refused, 0);  // the bursts went beyond a connection's share
    // A thread per command took thousands; the pool holds a few dozen.
    EXPECT_LE(peak_threads.load(), idle_threads + 40) << "idle " << idle_threads;
    // Without this, a watcher that never got an answer in would pass the check for zero failures.
    EXPECT_GT(health_answers.load(), 0);
    EXPECT_EQ(health_failures.load(), 0);
    EXPECT_EQ(testing::raw_http_exchange(server.port(), "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status,
              200u);
}

}  // namespace
}  // namespace qorva
