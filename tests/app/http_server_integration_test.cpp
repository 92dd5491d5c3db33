// Starts the real server program on a free loopback port against a
// temporary working folder and talks HTTP to it.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/http_test_client.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

using qorva::testing::TempDir;
using qorva::testing::connect_loopback;
using qorva::testing::read_text_file;
using qorva::testing::write_text_file;
namespace fs = std::filesystem;

using Reply = qorva::testing::HttpReply;
using qorva::testing::ServerProcess;
using qorva::testing::bind_env;

Reply http(unsigned short port, const std::string& method, const std::string& target, const std::string& body = {},
           std::vector<std::string> extra_headers = {}) {
    return qorva::testing::http_exchange(port, method, target, body, extra_headers);
}

class RunningServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        server = new ServerProcess(dir->path(), 0);
        ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
        port = server->port();
    }
    static void TearDownTestSuite() {
        delete server;
        delete dir;
    }
    static inline TempDir* dir = nullptr;
    static inline ServerProcess* server = nullptr;
    static inline unsigned short port = 0;
};

TEST_F(RunningServer, HealthAnswersExactBody) {
    const auto reply = http(port, "GET", "/api/v1/health");
    EXPECT_EQ(reply.raw.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(reply.body, R"({"service":"qorva","status":"ok"})");
    EXPECT_EQ(reply.header("content-type"), "application/json");
    const auto head = http(port, "HEAD", "/api/v1/health");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.header("content-length"), "33");
}

TEST_F(RunningServer, FreshWorkingFolderGetsKeyUploadsAndLogs) {
    EXPECT_EQ(fs::file_size(dir->path() / "data/secret.key"), 32u);
    EXPECT_TRUE(fs::is_directory(dir->path() / "uploads"));
    for (const char* name : {"serve.log", "inbound.log", "outbound.log", "llm.log", "agent.log", "ui.log"}) {
        EXPECT_TRUE(fs::exists(dir->path() / "logs" / name)) << name;
    }
    const auto serve_log = read_text_file(dir->path() / "logs/serve.log");
    EXPECT_NE(serve_log.find("startup recovery complete"), std::string::npos);
    EXPECT_NE(serve_log.find("project docs layout migration complete"), std::string::npos);
    EXPECT_NE(serve_log.find("qorva listening address=127.0.0.1:" + std::to_string(port)), std::string::npos);
}

TEST_F(RunningServer, ApiErrorsAndLimits) {
    const auto missing = http(port, "GET", "/api/v1/heath");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"code":"http.notFound","message":"HTTP not found."})");

    const auto foreign = http(port, "DELETE", "/api/v1/health");
    EXPECT_EQ(foreign.status, 405);
    EXPECT_EQ(foreign.header("allow"), "GET,HEAD");
    EXPECT_TRUE(foreign.body.empty());

    // The client log route reads at most 1 MiB; JSON may be padded with blanks.
    const std::string json = R"({"entries":[]})";
    const std::string at_limit = json + std::string(1048576 - json.size(), ' ');
    EXPECT_EQ(http(port, "POST", "/api/v1/client-logs/ui", at_limit, {"Content-Type: application/json"}).status, 204);
    const auto over = http(port, "POST", "/api/v1/client-logs/ui", at_limit + " ", {"Content-Type: application/json"});
    EXPECT_EQ(over.status, 413);
    EXPECT_NE(over.body.find("Failed to buffer the request body"), std::string::npos);

    // Every other route reads at most 2 MiB.
    const std::string two_mib(2097152, 'x');
    EXPECT_EQ(http(port, "POST", "/api/v1/no-such-route", two_mib).status, 404);
    EXPECT_EQ(http(port, "POST", "/api/v1/no-such-route", two_mib + "x").status, 413);
}

TEST_F(RunningServer, ClientLogsAreWrittenToTheUiChannel) {
    const std::string batch =
        R"({"entries":[{"level":" WARNING ","message":"api_key=abc123 failed","timestamp":"12:00"},{"message":"second"}]})";
    EXPECT_EQ(http(port, "POST", "/api/v1/client-logs/ui", batch, {"Content-Type: application/json"}).status, 204);
    EXPECT_EQ(http(port, "POST", "/api/v1/client-logs/ui", R"({"entries":[{"level":5}]})",
                   {"Content-Type: application/json"})
                  .status,
              422);
    // Channel lines are written behind the answers, within moments.
    std::string log;
    for (int i = 0; i < 500 && log.find(R"("message":"second","source":"console")") == std::string::npos; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = read_text_file(dir->path() / "logs/ui.log");
    }
    EXPECT_NE(log.find(R"("clientTime":"12:00","event":"browser console","level":"warn")"), std::string::npos) << log;
    EXPECT_EQ(log.find("abc123"), std::string::npos);
    EXPECT_NE(log.find(R"("message":"second","source":"console")"), std::string::npos);
}

TEST_F(RunningServer, CorsPreflightAndCrossSiteChecks) {
    const auto preflight = http(port, "OPTIONS", "/api/v1/products", "", {"Origin: http://elsewhere.example"});
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.header("access-control-allow-methods"), "GET,POST,PUT,PATCH,DELETE,OPTIONS");
    EXPECT_EQ(preflight.headers.count("access-control-allow-origin"), 0u);

    const auto rebound = http(port, "GET", "/api/v1/health", "", {"Host: attacker.example:" + std::to_string(port)});
    EXPECT_EQ(rebound.status, 403);
    EXPECT_NE(rebound.body.find("http.hostNotAllowed"), std::string::npos);
    EXPECT_EQ(http(port, "GET", "/api/v1/health", "", {"Host: localhost:" + std::to_string(port)}).status, 200);
    // A loopback name followed by user information names another host.
    for (const std::string& host :
         {std::string("127.0.0.1:1@evil.example"), "localhost:" + std::to_string(port) + "@evil.example"}) {
        const auto disguised = http(port, "GET", "/", "", {"Host: " + host});
        EXPECT_EQ(disguised.status, 403) << host;
        EXPECT_NE(disguised.body.find("http.hostNotAllowed"), std::string::npos) << host;
    }

    const auto cross_site = http(port, "POST", "/api/v1/client-logs/ui", R"({"entries":[]})",
                                 {"Content-Type: application/json", "Origin: http://attacker.example"});
    EXPECT_EQ(cross_site.status, 403);
    const auto same_site = http(port, "POST", "/api/v1/client-logs/ui", R"({"entries":[]})",
                                {"Content-Type: application/json", "Origin: http://127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(same_site.status, 204);
}

TEST_F(RunningServer, InterfaceFilesAndPathChecks) {
    const auto index = http(port, "GET", "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.body.find("Qorva"), std::string::npos);
    EXPECT_EQ(index.header("cache-control"), "no-cache");
    EXPECT_EQ(index.header("content-type"), "text/html");

    const auto unknown = http(port, "GET", "/no-such-page");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_NE(unknown.body.find("<html"), std::string::npos);

    const auto escape = http(port, "GET", "/a/%2e%2e/index.html");
    EXPECT_EQ(escape.status, 404);
    EXPECT_TRUE(escape.body.empty());

    EXPECT_EQ(http(port, "GET", "/api/v1/").status, 404);
    EXPECT_NE(http(port, "GET", "/api/v1/").body.find("<html"), std::string::npos);
}

// The policy the interface's pages arrive with, directive by directive as
// the server sends it: each one written out here, none read back from the
// code that makes it.
TEST_F(RunningServer, InterfacePagesCarryTheirWholePolicy) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    for (const char* page : {"/", "/projects/", "/no-such-page"}) {
        const auto reply = http(port, "GET", page);
        const std::string policy = reply.header("content-security-policy");
        std::vector<std::string> directives;
        for (const auto piece : text::split_keeping_empty(policy, ";")) directives.emplace_back(trim_white_space(piece));
        EXPECT_EQ(directives, (std::vector<std::string>{
                                  "default-src 'self'",
                                  "script-src 'self'",
                                  "style-src 'self' 'unsafe-inline'",
                                  "img-src 'self' data: blob:",
                                  "font-src 'self' data:",
                                  "connect-src 'self' ws://" + host,
                                  "frame-src 'self'",
                                  "object-src 'none'",
                                  "base-uri 'self'",
                                  "form-action 'self'",
                                  "frame-ancestors 'self'",
                              }))
            << page << ": " << policy;
    }
}

TEST_F(RunningServer, ExchangeLogRecordsEveryRequestButPreflight) {
    http(port, "GET", "/api/v1/health?token=secret-value&page=2", "", {"User-Agent: integration"});
    http(port, "OPTIONS", "/api/v1/preflight-marker");
    http(port, "GET", "/api/v1/health?last-marker");
    // Exchange lines are written behind the answers, within moments.
    std::string log;
    for (int i = 0; i < 500 && log.find(R"("query":"last-marker","status")") == std::string::npos; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = read_text_file(dir->path() / "logs/inbound.log");
    }
    EXPECT_NE(log.find(R"("query":"token=[REDACTED])"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-value"), std::string::npos);
    EXPECT_NE(log.find(R"("status":200,"time")"), std::string::npos);
    EXPECT_EQ(log.find("preflight-marker"), std::string::npos);
}

TEST(ServerLifecycle, InterruptDrainsIdleConnectionsAndExitsZero) {
    TempDir dir;
    ServerProcess server(dir.path(), 0);
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();
    // An idle keep-alive connection must not hold up the drain.
    const int idle = connect_loopback(port);
    ASSERT_GE(idle, 0);
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
    ::close(idle);
    EXPECT_NE(read_text_file(dir.path() / "logs/serve.log").find("shutdown requested"), std::string::npos);
    EXPECT_LT(connect_loopback(port), 0);
}

// A flood of requests for paths that are none writes a line or two, and the
// stop writes the count of the rest: every refusal is accounted for.
TEST(ServerLifecycle, AFloodOfRefusalsIsFoldedAndCountedAtTheStop) {
    TempDir dir;
    ServerProcess server(dir.path(), 0);
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    constexpr int kRefusals = 300;
    for (int i = 0; i < kRefusals; ++i) {
        ASSERT_EQ(http(server.port(), "GET", "/api/v1/no-such-" + std::to_string(i)).status, 404);
    }
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
    const std::string log = read_text_file(dir.path() / "logs/inbound.log");
    std::int64_t responses = 0, folded = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto fields = nlohmann::json::parse(line, nullptr, false);
        if (!fields.is_object()) continue;
        if (line.find("\"incoming response\"") != std::string::npos &&
            line.find("/api/v1/no-such-") != std::string::npos) {
            ++responses;
        }
        if (line.find("\"refused more like this\"") != std::string::npos) folded += fields.value("count", 0);
    }
    // A few lines an interval of ten seconds, however slowly the machine answers.
    EXPECT_LE(responses, 30) << log.substr(0, 2000);
    EXPECT_EQ(responses + folded, kRefusals) << log.substr(0, 2000);
}

TEST(ServerLifecycle, TerminateAlsoShutsDownCleanly) {
    TempDir dir;
    ServerProcess server(dir.path(), 0);
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();
    constexpr int kRequests = 50;
    for (int i = 0; i < kRequests; ++i) ASSERT_EQ(http(port, "GET", "/api/v1/health").status, 200);
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
    // Exchange lines still queued at the signal reach the file before exit.
    const std::string log = read_text_file(dir.path() / "logs/inbound.log");
    std::size_t requests = 0, responses = 0;
    for (std::size_t at = log.find("\"incoming request\""); at != std::string::npos;
         at = log.find("\"incoming request\"", at + 1))
        ++requests;
    for (std::size_t at = log.find("\"incoming response\""); at != std::string::npos;
         at = log.find("\"incoming response\"", at + 1))
        ++responses;
    EXPECT_GE(requests, static_cast<std::size_t>(kRequests));
    EXPECT_EQ(requests, responses);
}

// The desktop client reads the server's output through a pipe; a client
// that was killed leaves that pipe without a reader. Writing a log line to it
// must fail quietly, not end the server before its own shut-down has run.
TEST(ServerLifecycle, OutputWithoutAReaderDoesNotEndTheServer) {
    TempDir dir;
    const fs::path fifo = dir.path() / "output";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_directories(dir.path() / "home");
    const auto port = qorva::testing::free_loopback_port();
    ServerProcess server(qorva::testing::UserLaunch{
        dir.path(),
        {"HOME=" + (dir.path() / "home").string(), "PATH=/usr/bin:/bin", "QORVA_WORKDIR=" + dir.path().string(),
         "QORVA_DATA_ROOT=" + (dir.path() / "data").string(), "QORVA_BIND=127.0.0.1:" + std::to_string(port)},
        fifo,
        port});
    ASSERT_TRUE(server.wait_until_serving());
    ::close(reader);

    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_NE(read_text_file(dir.path() / "logs/serve.log").find("shutdown requested"), std::string::npos);
}

TEST(ServerLifecycle, FatalStartupErrorsPrintOneLineAndExitTwo) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* line;
    };
    const Case cases[] = {
        {"invalid port", {{"QORVA_PORT", "not-a-port"}},
         "code=server.configurationInvalid description=Server configuration invalid.\n"},
        {"invalid secret key", {{"QORVA_SECRET_KEY", "too-short"}},
         "code=server.secretKeyInitializationFailed description=Server secret key initialization failed.\n"},
        {"database cannot be opened", {{"QORVA_DATABASE_PATH", "/proc/qorva-test.sqlite"}},
         "code=server.databaseInitializationFailed description=Server database initialization failed.\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto env = c.env;
        if (!env.contains("QORVA_PORT")) env["QORVA_BIND"] = "127.0.0.1:0";
        ServerProcess server(dir.path(), env);
        EXPECT_EQ(server.wait_exit(), 2) << c.name;
        EXPECT_EQ(server.stderr_text(), c.line) << c.name;
    }
    // An invalid configuration stops before any log file is touched.
    TempDir dir;
    ServerProcess server(dir.path(), {{"QORVA_PORT", "70000"}});
    EXPECT_EQ(server.wait_exit(), 2);
    EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

// A plain listening socket on a free loopback port: somebody else's port.
// -1 when it cannot be made.
int listen_on_a_free_port(unsigned short& port) {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (holder < 0 || ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(holder, 1) != 0 || ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (holder >= 0) ::close(holder);
        return -1;
    }
    port = ntohs(address.sin_port);
    return holder;
}

TEST(ServerLifecycle, PortInUseFailsBind) {
    TempDir dir;
    unsigned short held = 0;
    const int holder = listen_on_a_free_port(held);
    ASSERT_GE(holder, 0);
    ServerProcess server(dir.path(), bind_env(held));
    EXPECT_EQ(server.wait_exit(), 2);
    // The line names who holds the port, never the system's error text.
    EXPECT_EQ(server.stderr_text(), "code=server.bindFailed description=Server bind failed. reason=127.0.0.1:" +
                                        std::to_string(held) + " is held by process " + std::to_string(::getpid()) +
                                        " (integration_app)\n");
    // Recovery and migrations ran before the bind.
    EXPECT_NE(read_text_file(dir.path() / "logs/serve.log").find("startup recovery complete"), std::string::npos);
    ::close(holder);
}

// A test must only ever talk to its own server: a port someone else holds
// is reported at once, not taken for this server's.
TEST(ServerLifecycle, APortHeldByAnotherProgramIsNotMistakenForTheServer) {
    TempDir dir;
    unsigned short taken = 0;
    const int holder = listen_on_a_free_port(taken);
    ASSERT_GE(holder, 0);
    // Another server, fully started, is somebody else as well.
    ServerProcess other(dir.path() / "other", 0);
    ASSERT_TRUE(other.wait_until_serving()) << other.stderr_text();
    for (const unsigned short port : {taken, other.port()}) {
        ServerProcess server(dir.path() / std::to_string(port), port);
        bool serving = true;
        EXPECT_NONFATAL_FAILURE(serving = server.wait_until_serving(), "is held by another program");
        EXPECT_FALSE(serving) << port;
    }
    ::close(holder);
}

TEST(ServerLifecycle, AServerStartedWithoutAPortServesOnAFreePortOfItsOwn) {
    TempDir dir;
    ServerProcess server(dir.path(), 0);
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(qorva::testing::own_listening_ports(server.pid()), std::vector<unsigned short>{server.port()});
    EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()) + "/api/v1");
    EXPECT_EQ(http(server.port(), "GET", "/api/v1/health").status, 200);
}

TEST(ServerLifecycle, SecondServerOnTheSameDataRootIsRefused) {
    TempDir dir;
    ServerProcess first(dir.path(), 0);
    ASSERT_TRUE(first.wait_until_serving()) << first.stderr_text();
    const auto port = first.port();
    TempDir other_workdir;
    auto env = bind_env(0);
    env["QORVA_DATA_ROOT"] = (dir.path() / "data").string();
    ServerProcess second(other_workdir.path(), env);
    EXPECT_EQ(second.wait_exit(), 2);
    EXPECT_EQ(second.stderr_text(),
              "code=server.dataDirectoryInitializationFailed description=Server data directory initialization failed. "
              "reason=the data folder is held by process " +
                  std::to_string(first.pid()) + " (qorva)\n");
    EXPECT_EQ(http(port, "GET", "/api/v1/health").status, 200);
}

// A channel file that takes nothing (a FIFO whose reader never reads, as a
// hung share or a full disk looks to the log's writer) holds the one writer
// of every channel. The threads that answer requests, and log each of them,
// never wait for it: lines past the queue's bound are dropped, the server
// answers on, and once the file takes lines again it says how many it lost.
TEST(ServerLogs, AStalledChannelFileNeverHoldsTheAnswers) {
    using namespace std::chrono_literals;
    for (const char* stalled : {"ui", "inbound"}) {
        SCOPED_TRACE(stalled);
        TempDir dir;
        fs::create_directories(dir / "logs");
        const fs::path fifo = dir / "logs" / (std::string(stalled) + ".log");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        // Held open so the server's open of the file returns; never read until released.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0) << std::strerror(errno);
        std::string received;
        std::mutex received_mutex;
        std::thread drain;
        {
            ServerProcess server(dir.path(), 0);
            ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
            const unsigned short port = server.port();
            // Fill the pipe, so the writer stops in a write: long exchange lines
            // for the inbound file, long console lines for the ui file.
            const std::string pad(2000, 'p');
            for (int i = 0; i < 60; ++i) {
                ASSERT_EQ(qorva::testing::http_exchange(port, "GET", "/api/v1/health?pad=" + pad, {}, {}, 10s).status, 200);
            }
            std::string batch = R"({"entries":[)";
            for (int i = 0; i < 100; ++i) {
                batch += std::string(i > 0 ? "," : "") + R"({"message":")" + std::string(400, 'm') + R"("})";
            }
            batch += "]}";
            // Then far more lines than the queue holds: 100 console lines a request.
            for (int i = 0; i < 200; ++i) {
                const auto reply = qorva::testing::http_exchange(port, "POST", "/api/v1/client-logs/ui", batch,
                                                                 {"Content-Type: application/json"}, 10s);
                ASSERT_EQ(reply.status, 204) << "batch " << i;
            }
            for (int i = 0; i < 20; ++i) {
                const auto health = qorva::testing::http_exchange(port, "GET", "/api/v1/health", {}, {}, 10s);
                ASSERT_EQ(health.status, 200) << "health " << i;
            }
            // Released: the writer goes on, and the file tells what it lost.
            ASSERT_EQ(::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK), 0);
            drain = std::thread([&] {
                qorva::testing::read_to_end(reader, 1 << 16, [&](std::string_view piece) {
                    std::lock_guard lock(received_mutex);
                    received.append(piece);
                });
            });
            const std::string notice = R"("channel":")" + std::string(stalled) + R"(","dropped":)";
            bool told = false;
            for (int i = 0; i < 1000 && !told; ++i) {
                if (i > 0) std::this_thread::sleep_for(20ms);
                std::lock_guard lock(received_mutex);
                told = received.find(notice) != std::string::npos &&
                       received.find(R"("event":"log lines dropped")") != std::string::npos;
            }
            EXPECT_TRUE(told);
            EXPECT_EQ(qorva::testing::http_exchange(port, "GET", "/api/v1/health", {}, {}, 10s).status, 200);
        }  // the server ends: its end of the FIFO closes, and the drain reads to the end
        if (drain.joinable()) drain.join();
        ::close(reader);
    }
}

}  // namespace
}  // namespace qorva
