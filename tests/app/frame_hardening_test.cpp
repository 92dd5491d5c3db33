// The HTTP frame against careless and hostile clients, on the real server
// program: oversized numbers, malformed requests, slow and stalled clients,
// clients that never read, write contention, a second instance, file modes.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sqlite3.h>

#include "support/http_test_client.hpp"
#include "http/answer_backlog.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using qorva::testing::HttpReply;
using qorva::testing::ServerProcess;
using qorva::testing::TempDir;
using qorva::testing::bind_env;
using qorva::testing::closed_by_server_within;
using qorva::testing::connect_loopback;
using qorva::testing::connect_with_small_window;
using qorva::testing::set_receive_timeout;
using qorva::testing::http_exchange;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Time-outs short enough that the cases below need not wait half a minute,
// long enough that a loaded machine still serves the ordinary requests.
const std::string kShortTimeouts =
    "header=2000,body=2000,keep_alive=2000,write=2000,drain=1000,ws_message=1000,ws_message_total=3000";

// The overrides travel in the environment, so they must be in place before the process starts.
// Limits that must be seen at their 30 s default are tested with bind_env alone or with one
// override.
std::map<std::string, std::string> short_timeouts_env(unsigned short port) {
    auto env = bind_env(port);
    env["QORVA_TEST_TIMEOUTS_MS"] = kShortTimeouts;
    return env;
}

// One server process serves all TEST_F cases, so what a case leaves behind (files under ui,
// created models) is still there for the next one. Cases that need other limits, or that stop the
// server, use plain TEST and start their own.
class FrameServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        port = qorva::testing::free_loopback_port();
        // The interface folder; files in it stand in for the built-in ones.
        fs::create_directories(dir->path() / "ui");
        auto env = short_timeouts_env(port);
        env["QORVA_UI_ROOT"] = (dir->path() / "ui").string();
        server = new ServerProcess(dir->path(), env);
        ASSERT_TRUE(server->wait_until_serving(port)) << server->stderr_text();
    }
    // The process object goes before the folder, since the server works inside that folder until
    // it ends.
    static void TearDownTestSuite() {
        delete server;
        delete dir;
    }
    // 48 MiB is far more than the small receive window and the usual socket buffers can take in,
    // so a server sending to a client that does not read has to block.
    static constexpr std::size_t kBigFileBytes = 48u * 1024 * 1024;
    static inline TempDir* dir = nullptr;
    static inline ServerProcess* server = nullptr;
    static inline unsigned short port = 0;
};

const std::vector<std::string> kJson = {"Content-Type: application/json"};

// send may accept only part of the text, hence the loop. MSG_NOSIGNAL turns a closed connection
// into an error result instead of a SIGPIPE that would end the test program. Errors end the
// sending quietly, because several cases expect the server to close before it has taken
// everything.
void send_text(int fd, std::string_view text) {
    while (!text.empty()) {
        const auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

TEST_F(FrameServer, NumbersBeyondADoubleAnswer400OnEveryJsonRoute) {
    // The largest double is about 1.797e308, so the third number is ten times too large although
    // its digits look ordinary. The others overflow by far, one of them on the negative side and
    // one inside a bare array.
    const struct {
        const char* method;
        const char* target;
        const char* body;
        const char* number;
    } cases[] = {
        {"PATCH", "/api/v1/settings/app", R"({"allowUiIdentifierEdits":1e400})", "1e400"},
        {"POST", "/api/v1/models", R"({"name":"m","temperature":-1e999})", "-1e999"},
        {"POST", "/api/v1/client-logs/ui", R"({"entries":[{"message":1.7976931348623157e309}]})",
         "1.7976931348623157e309"},
        {"POST", "/api/v1/generation/ai-plan", "[1e400]", "1e400"},
    };
    for (const auto& c : cases) {
        const HttpReply reply = http_exchange(port, c.method, c.target, c.body, kJson);
        EXPECT_EQ(reply.status, 400) << c.target << "\n" << reply.raw;
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << c.target;
        // rfind with position 0 asks whether the body starts with this text. The column is left
        // open because it differs from case to case, and the number must be quoted just as it was
        // sent.
        EXPECT_EQ(reply.body.rfind(std::string("Failed to parse the request body as JSON: number overflow parsing '") +
                                       c.number + "' at line 1 column ",
                                   0),
                  0u)
            << reply.body;
    }
}

TEST_F(FrameServer, RecordMismatchesName422LineAndColumn) {
    const HttpReply wrong_type = http_exchange(port, "PATCH", "/api/v1/settings/app",
                                               "{\n  \"allowUiIdentifierEdits\": 5\n}", kJson);
    EXPECT_EQ(wrong_type.status, 422);
    // Column 29 is the digit itself: two spaces, the quoted name in columns 3 to 26, the colon in
    // 27, a space in 28 and the 5 in 29.
    EXPECT_EQ(wrong_type.body,
              "Failed to deserialize the JSON body into the target type: allowUiIdentifierEdits: invalid type: "
              "integer `5`, expected a boolean at line 2 column 29");
    const HttpReply unknown = http_exchange(port, "PATCH", "/api/v1/settings/app", R"({"other":true})", kJson);
    EXPECT_EQ(unknown.status, 422);
    // Only the end of the message is compared. Column 14 is the closing brace, the last of the 14
    // characters in the body.
    EXPECT_EQ(unknown.body.substr(unknown.body.size() - std::string(" at line 1 column 14").size()),
              " at line 1 column 14")
        << unknown.body;
}

TEST_F(FrameServer, StalledClientsAreCutOffAfterTheirTimeOut) {
    // The text ends with a line break, so a case can append further headers directly, or a single
    // empty line to finish the head.
    const std::string host = "Host: 127.0.0.1\r\n" + qorva::testing::proof_header_line(port);
    // Each case stalls in a different phase: before the head, within it, after 10 of 100 declared
    // body bytes, and after one complete 4-byte chunk without the closing zero chunk. A time-out
    // missing from one phase would leave just that connection open.
    const struct {
        const char* name;
        std::string sent;
    } cases[] = {
        {"connects and sends nothing", ""},
        {"stops inside the request head", "GET /api/v1/health HTTP/1.1\r\n" + host + "X-Half: "},
        {"stalls a declared body", "POST /api/v1/client-logs/ui HTTP/1.1\r\n" + host +
                                       "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"entries\""},
        {"chunked body with no end", "POST /api/v1/client-logs/ui HTTP/1.1\r\n" + host +
                                         "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                                         "4\r\n{\"en\r\n"},
    };
    for (const auto& c : cases) {
        const int fd = connect_loopback(port);
        ASSERT_GE(fd, 0);
        send_text(fd, c.sent);
        // The time-outs set for this server are 2 s; the 15 s leave room for a loaded machine
        // while staying below the 30 s defaults.
        EXPECT_TRUE(closed_by_server_within(fd, 15s)) << c.name;
        ::close(fd);
    }

    // A kept-alive connection is closed once it has been idle for its time-out.
    const int fd = connect_loopback(port);
    // The request is complete and does not ask for a close, so HTTP/1.1 keeps the connection open
    // after the answer and only the idle time-out can end it.
    send_text(fd, "GET /api/v1/health HTTP/1.1\r\n" + host + "\r\n");
    std::string received;
    EXPECT_TRUE(closed_by_server_within(fd, 15s, &received));
    EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received;
    ::close(fd);
}

TEST_F(FrameServer, SlowHeaderClientIsCutOffWhileOthersAreServed) {
    const int slow = connect_loopback(port);
    ASSERT_GE(slow, 0);
    // One byte every 100 ms for up to 20 s; the header time-out is 2 s.
    const std::string head = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'a');
    std::atomic<bool> cut{false};
    // Each byte comes well within 2 s of the one before and the head never gets its empty line, so
    // a time-out that restarted with every byte would not fire. The header limit has to count from
    // the start.
    std::thread trickle([&] {
        for (char c : head) {
            // Sending fails once the server has closed the connection, which ends the thread early
            // instead of letting it go through the remaining bytes.
            if (::send(slow, &c, 1, MSG_NOSIGNAL) <= 0) {
                cut = true;
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    // These requests run while the slow client is still connected, so they fail or hang if one
    // unfinished head can hold up the serving of others.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(http_exchange(port, "GET", "/api/v1/health").status, 200);
    EXPECT_TRUE(closed_by_server_within(slow, 15s));
    // The thread must be done before the descriptor is closed; otherwise its next send could reach
    // a new connection that was given the same number.
    trickle.join();
    ::close(slow);
}

TEST_F(FrameServer, MalformedRequestsGetAPlainTextAnswerThenClose) {
    const std::string host = "Host: 127.0.0.1\r\n" + qorva::testing::proof_header_line(port);
    std::string many_headers;
    // The 10,000 lines come to about 219 KB, so a limit on the count and a limit on the size of
    // the head may both apply; the test asks only for 431.
    for (int i = 0; i < 10000; ++i) many_headers += "X-Header-" + std::to_string(i) + ": value\r\n";
    // Two different lengths, or a length together with chunked coding, leave it unclear where the
    // body ends, so these must be refused and not interpreted. In the last case "zz" is no
    // hexadecimal chunk size.
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"100 KB header line", "GET /api/v1/health HTTP/1.1\r\n" + host + "X-Long: " + std::string(100000, 'a') +
                                   "\r\n\r\n", 431},
        {"10,000 headers", "GET /api/v1/health HTTP/1.1\r\n" + host + many_headers + "\r\n", 431},
        {"100 KB URL", "GET /api/v1/health?" + std::string(100000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"garbage request line", "\x01\x02 nonsense \x7f\r\n" + host + "\r\n", 400},
        {"conflicting Content-Length", "POST /api/v1/client-logs/ui HTTP/1.1\r\n" + host +
                                           "Content-Length: 5\r\nContent-Length: 7\r\n\r\nhello", 400},
        {"Content-Length with chunked", "POST /api/v1/client-logs/ui HTTP/1.1\r\n" + host +
                                            "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"malformed chunk", "POST /api/v1/client-logs/ui HTTP/1.1\r\n" + host +
                                "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
    };
    for (const auto& c : cases) {
        const int fd = connect_loopback(port);
        ASSERT_GE(fd, 0);
        send_text(fd, c.request);
        std::string raw;
        // The reply is parsed only after the close, so raw holds all of it. The close is part of
        // the rule: after a malformed request the server cannot tell where a next one would begin.
        EXPECT_TRUE(closed_by_server_within(fd, 15s, &raw)) << c.name;
        ::close(fd);
        const HttpReply reply = qorva::testing::parse_http_reply(raw);
        EXPECT_EQ(reply.status, c.status) << c.name << "\n" << raw.substr(0, 300);
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << c.name;
        EXPECT_EQ(reply.header("connection"), "close") << c.name;
        EXPECT_FALSE(reply.body.empty()) << c.name;
    }
    // The same server must still answer ordinary requests after all the refusals.
    EXPECT_EQ(http_exchange(port, "GET", "/api/v1/health").status, 200);
}

TEST_F(FrameServer, ClientThatNeverReadsItsAnswerIsDropped) {
    // The file is written while the server is already running, so it has to be found at the time
    // of the request.
    qorva::testing::write_text_file(dir->path() / "ui/big.bin", std::string(kBigFileBytes, 'x'));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);  // before connecting: a small window
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    send_text(fd, "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Not reading for a few write time-outs: the server gives the answer up.
    std::this_thread::sleep_for(6s);
    std::string received;
    // This reads what was still in the buffers and then expects the end of the connection, so
    // `received` holds only the part that was sent before the server gave up.
    EXPECT_TRUE(closed_by_server_within(fd, 15s, &received));
    ::close(fd);
    EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u);
    // The count includes the head, so a total below the file size proves that the body was cut
    // short, although the status line had already said 200.
    EXPECT_LT(received.size(), kBigFileBytes);
}

// The server's peak resident memory (VmHWM), in KiB.
long peak_kib(pid_t pid) { return qorva::testing::process_status_kib(pid, "VmHWM"); }

// Clients that do not read a large interface file hold no copy of it in the
// server: it is sent from the file itself, so none of them is cut for the
// memory its answer would hold, and each gets the whole file once it reads.
// (Read whole per request, eight of these answers held 384 MiB.)
TEST(FrameLimits, ClientsThatDoNotReadALargeInterfaceFileHoldNoCopyOfIt) {
    TempDir dir;
    const auto port = qorva::testing::free_loopback_port();
    fs::create_directories(dir.path() / "ui");
    constexpr std::size_t kAnswerBytes = 48u * 1024 * 1024;
    qorva::testing::write_text_file(dir.path() / "ui/big.bin", std::string(kAnswerBytes, 'x'));
    auto env = bind_env(port);  // the write time-out stays at its 30 s
    env["QORVA_UI_ROOT"] = (dir.path() / "ui").string();
    ServerProcess server(dir.path(), env);
    ASSERT_TRUE(server.wait_until_serving(port)) << server.stderr_text();
    // One ordinary request before the measurement puts what the first request costs into the
    // starting value.
    ASSERT_EQ(http_exchange(port, "GET", "/api/v1/health").status, 200);
    // VmHWM is a peak and does not fall when memory is freed, so the later difference also shows a
    // copy that was held only briefly.
    const long before = peak_kib(server.pid());
    ASSERT_GT(before, 0);

    // As many as would have gone over the limit of waiting answers.
    const std::size_t clients = AnswerBacklog::kDefaultLimit / kAnswerBytes + 3;
    std::vector<int> fds;
    for (std::size_t i = 0; i < clients; ++i) {
        const int fd = connect_with_small_window(port);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        // With "Connection: close" the end of the answer is also the end of the connection, which
        // the readers below wait for.
        send_text(fd, "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        set_receive_timeout(fd, 30s);
        char first = 0;
        // Waiting for the first byte makes sure that this answer has begun before memory is
        // measured. MSG_PEEK leaves the byte in the socket, so the reader still counts the whole
        // answer. The receive time-out keeps a silent server from blocking the test.
        ASSERT_EQ(::recv(fd, &first, 1, MSG_PEEK), 1) << i;
    }
    std::this_thread::sleep_for(500ms);
    // The bound is 49,152 KiB, the size of one file, for all clients together, so even a single
    // full copy exceeds it.
    EXPECT_LT(peak_kib(server.pid()) - before, static_cast<long>(kAnswerBytes / 1024)) << "an answer is held whole";
    std::atomic<std::size_t> whole = 0;
    std::atomic<std::size_t> unclosed = 0;
    std::vector<std::thread> readers;
    for (const int fd : fds) {
        // The descriptor is captured by value because the loop variable changes while the threads
        // run; the counters are shared by reference and atomic.
        readers.emplace_back([&, fd] {
            // The small window was needed only to stall the server. A larger buffer now lets each
            // client fetch its 48 MiB quickly.
            const int larger = 1024 * 1024;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &larger, sizeof larger);
            std::string received;
            if (!closed_by_server_within(fd, 60s, &received)) ++unclosed;
            ::close(fd);
            const auto head_end = received.find("\r\n\r\n");
            // What follows the four bytes of the empty line is the body, and only the exact file
            // size counts as whole. A missing head end is ruled out first, as the subtraction
            // would have no meaning then.
            if (head_end != std::string::npos && received.size() - head_end - 4 == kAnswerBytes) ++whole;
        });
    }
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(unclosed, 0u);
    EXPECT_EQ(whole, clients);
    EXPECT_EQ(http_exchange(port, "GET", "/api/v1/health").status, 200);
}

TEST(FrameLimits, ExhaustedOpenFilesRecoverOnceIdleClientsAreCut) {
    TempDir dir;
    const auto port = qorva::testing::free_loopback_port();
    // Of the 96 handles some go to the server's own files and listening socket, so the 120 clients
    // below cannot all be open in it at once.
    ServerProcess server(dir.path(), short_timeouts_env(port), /*max_open_files=*/96);
    ASSERT_TRUE(server.wait_until_serving(port)) << server.stderr_text();
    // More silent clients than the server has file handles left.
    std::vector<int> idle;
    for (int i = 0; i < 120; ++i) {
        const int fd = connect_loopback(port);
        // A connect can succeed while the server has not accepted yet, because the kernel queues
        // it. Some of these clients are therefore cut only after earlier ones have timed out and
        // made room.
        if (fd >= 0) idle.push_back(fd);
    }
    bool all_cut = true;
    for (const int fd : idle) {
        // After the first failure the && skips the waiting and the remaining sockets are only
        // closed, so a broken server does not cost 30 s for each client.
        all_cut = all_cut && closed_by_server_within(fd, 30s);
        ::close(fd);
    }
    EXPECT_TRUE(all_cut);
    EXPECT_EQ(http_exchange(port, "GET", "/api/v1/health").status, 200);
    // The connections stay below the limit, so accepting never runs out.
    EXPECT_EQ(qorva::testing::read_text_file(dir.path() / "logs/serve.log").find("accept error: Too many open files"),
              std::string::npos);
}

TEST(FrameShutdown, TerminateWithAStalledUploadExitsWithinTheDrainTime) {
    TempDir dir;
    const auto port = qorva::testing::free_loopback_port();
    auto env = bind_env(port);
    env["QORVA_TEST_TIMEOUTS_MS"] = "drain=1000";  // the body time-out stays at its 30 s
    ServerProcess server(dir.path(), env);
    ASSERT_TRUE(server.wait_until_serving(port)) << server.stderr_text();
    const int upload = connect_loopback(port);
    // Only 12 of the declared 1,000,000 bytes are sent, so the server stays in the middle of
    // reading this body.
    send_text(upload, "POST /api/v1/client-logs/ui HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Content-Length: 1000000\r\n\r\n{\"entries\":[");
    // SIGTERM once the upload's head has been read and its body is awaited.
    std::string inbound;
    // The inbound log shows when the request has arrived. It is polled for about 10 s; a signal
    // sent earlier could find no open upload and the test would show nothing.
    for (int i = 0; i < 1000 && inbound.find("/api/v1/client-logs/ui") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
        inbound = qorva::testing::read_text_file(dir.path() / "logs/inbound.log");
    }
    ASSERT_NE(inbound.find("/api/v1/client-logs/ui"), std::string::npos);
    server.signal(SIGTERM);
    // The body time-out of 30 s cannot have ended the upload within these 15 s, so a timely exit
    // must come from the drain limit. Cutting a connection still counts as a clean stop, with exit
    // code 0.
    EXPECT_EQ(server.wait_exit(15s), 0);
    ::close(upload);
    EXPECT_NE(qorva::testing::read_text_file(dir.path() / "logs/serve.log").find("shutdown cut open connections count=1"),
              std::string::npos);
}

// Numbers divisible by 3 ask to be the default model, so about a third of the concurrent writes
// compete for that place. For -1 the remainder is -1 in C++, which gives "false".
std::string model_body(int n) {
    return R"({"name":"model-)" + std::to_string(n) +
           R"(","provider":"openai","model":"gpt-test","modelType":"multimodal","useMultimodal":false,"disabled":false,"isDefault":)" +
           (n % 3 == 0 ? "true" : "false") + "}";
}

TEST_F(FrameServer, ConcurrentWritersGetNoErrors) {
    constexpr int kWriters = 32;
    std::atomic<int> created{0};
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    const auto until = std::chrono::steady_clock::now() + 4s;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
                // Each writer has its own block of 10,000 numbers, for example 30000 to 39999 for
                // writer 3, so names do not collide while a writer stays below that many requests
                // in its 4 s.
                const HttpReply reply = http_exchange(port, "POST", "/api/v1/models", model_body(w * 10000 + n), kJson);
                if (reply.status == 201) {
                    ++created;
                } else {
                    std::lock_guard lock(failures_mutex);
                    failures.push_back(std::to_string(reply.status) + " " + reply.body);
                }
            }
        });
    }
    for (auto& writer : writers) writer.join();
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
    // An empty failure list alone would also fit writers that got hardly any answers; this asks
    // for more than one created model per writer on average.
    EXPECT_GT(created.load(), kWriters);
}

TEST_F(FrameServer, WriteLockHeldByAnotherProcessIsWaitedForTenSeconds) {
    sqlite3* outside = nullptr;
    ASSERT_EQ(sqlite3_open((dir->path() / "data/qorva.sqlite").c_str(), &outside), SQLITE_OK);
    // The server's own start-up work (recovery, the first retention pass) may
    // still hold the write lock for a moment on a loaded machine; take it after that.
    sqlite3_busy_timeout(outside, 10000);
    // BEGIN IMMEDIATE takes the write lock at once, without a write, so the server's own write is
    // blocked from here until the COMMIT.
    ASSERT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread holder([outside] {
        std::this_thread::sleep_for(6500ms);  // longer than SQLite's usual 5 s busy wait
        sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr);
    });
    const HttpReply reply = http_exchange(port, "POST", "/api/v1/models", model_body(-1), kJson);
    // The join comes before the close, so the connection is not closed while the other thread may
    // still be committing on it.
    holder.join();
    sqlite3_close(outside);
    EXPECT_EQ(reply.status, 201) << reply.body;
}

// A WebSocket client on a plain socket: it can send frames a client library
// would refuse to build.
struct WsFrame {
    // Real opcodes run from 0 to 15, so -1 stands for a frame that was not read.
    int opcode = -1;
    bool fin = false;
    std::string payload;
};

// A stream socket may deliver fewer bytes than asked for, so the loop goes on until all have come.
// False covers a closed connection, an error and an expired receive time-out alike; the bytes read
// until then are not reported.
bool receive_exactly(int fd, char* into, std::size_t size) {
    while (size > 0) {
        const auto n = ::recv(fd, into, size, 0);
        if (n <= 0) return false;
        into += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The answer head of the handshake, read byte by byte so no frame is taken with it.
std::string ws_handshake(int fd, unsigned short port, const std::string& extra = {}) {
    // The key is passed through `extra`, so that a test can leave it out and see the refusal.
    send_text(fd, "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + extra +
                      "Sec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && receive_exactly(fd, &c, 1)) head.push_back(c);
    // If the connection ends early, the incomplete head is returned and the caller's status check
    // fails on it.
    return head;
}

const std::string kWsKey = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

// Gives nothing when the connection ends or the receive time-out passes, even in the middle of a
// frame. No mask is read, since a WebSocket server sends its frames unmasked.
std::optional<WsFrame> read_ws_frame(int fd) {
    unsigned char head[2];
    if (!receive_exactly(fd, reinterpret_cast<char*>(head), 2)) return std::nullopt;
    WsFrame frame;
    frame.fin = (head[0] & 0x80) != 0;
    frame.opcode = head[0] & 0x0f;
    std::uint64_t length = head[1] & 0x7f;
    if (length >= 126) {
        unsigned char extended[8];
        // The 7-bit length is final up to 125; 126 means that two length bytes follow, and 127
        // means eight.
        const std::size_t bytes = length == 126 ? 2 : 8;
        if (!receive_exactly(fd, reinterpret_cast<char*>(extended), bytes)) return std::nullopt;
        length = 0;
        // The length comes with its highest byte first: 0x01 0x2C becomes 1 * 256 + 44 = 300.
        for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | extended[i];
    }
    frame.payload.resize(length);
    if (length > 0 && !receive_exactly(fd, frame.payload.data(), length)) return std::nullopt;
    return frame;
}

// A masked client frame header (mask 0), followed by `payload`.
std::string ws_client_frame(unsigned char first_byte, std::uint64_t declared_length, const std::string& payload) {
    // The first byte joins the final flag 0x80 with the opcode: 0x81 is a complete text, 0x01 a
    // text with more to follow, 0x00 a further piece and 0x89 a ping. The declared length is
    // independent of the payload, so a frame can announce more than it carries.
    std::string frame(1, static_cast<char>(first_byte));
    if (declared_length < 126) {
        frame.push_back(static_cast<char>(0x80 | declared_length));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        // The eight length bytes go out highest first: 20 MiB is 0x01400000 and is sent as 00 00
        // 00 00 01 40 00 00. Lengths from 126 on all take this form, without the two-byte one.
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(declared_length >> shift & 0xff));
    }
    frame.append(4, '\0');  // a zero mask leaves the payload as it is
    return frame + payload;
}

TEST_F(FrameServer, WebSocketHandshakeAndRefusalCarryVary) {
    const std::string vary = "origin, access-control-request-method, access-control-request-headers";
    const int accepted = connect_loopback(port);
    const auto upgraded = qorva::testing::parse_http_reply(ws_handshake(accepted, port, kWsKey));
    ::close(accepted);
    EXPECT_EQ(upgraded.status, 101);
    EXPECT_EQ(upgraded.header("vary"), vary);

    const int refused = connect_loopback(port);
    std::string raw = ws_handshake(refused, port);  // no key
    // `raw` already holds the head from the handshake, and the check of the body relies on the
    // rest being added after it.
    closed_by_server_within(refused, 15s, &raw);
    ::close(refused);
    const auto refusal = qorva::testing::parse_http_reply(raw);
    EXPECT_EQ(refusal.status, 400);
    EXPECT_EQ(refusal.body, "`Sec-WebSocket-Key` header missing");
    EXPECT_EQ(refusal.header("vary"), vary);
}

TEST_F(FrameServer, WebSocketFrameOver16MiBClosesWith1009) {
    const int fd = connect_loopback(port);
    ASSERT_EQ(qorva::testing::parse_http_reply(ws_handshake(fd, port, kWsKey)).status, 101);
    // The header alone announces 20 MiB; the server must not wait for them.
    send_text(fd, ws_client_frame(0x81, 20u * 1024 * 1024, "{\"type\""));
    std::optional<WsFrame> frame;
    // Messages the server had already sent, such as the greeting, are skipped until a close frame
    // (opcode 8) or the end of the connection. In the second case `frame` stays empty, and the
    // check below reports it.
    while ((frame = read_ws_frame(fd)) && frame->opcode != 0x8) {
    }
    ::close(fd);
    ASSERT_TRUE(frame) << "no close frame";
    ASSERT_GE(frame->payload.size(), 2u);
    // A close frame begins with its code, highest byte first: 1009 is 0x03 0xF1. Without the
    // casts, 0xF1 could be a negative char and its sign bits would spoil the result.
    EXPECT_EQ((static_cast<unsigned char>(frame->payload[0]) << 8) | static_cast<unsigned char>(frame->payload[1]),
              1009);
}

TEST_F(FrameServer, UnfinishedWebSocketMessageEndsWithTheMessageTimeOut) {
    const int fd = connect_loopback(port);
    ASSERT_EQ(qorva::testing::parse_http_reply(ws_handshake(fd, port, kWsKey)).status, 101);
    send_text(fd, ws_client_frame(0x01, 8, "{\"type\":"));  // text, not final: more should follow
    EXPECT_TRUE(closed_by_server_within(fd, 15s));
    ::close(fd);
}

// Pieces that each come well within the stall time-out do not keep a
// message open for ever: it must be complete within its total time.
TEST_F(FrameServer, WebSocketMessageTrickledInPiecesEndsWithItsTotalTime) {
    const int fd = connect_loopback(port);
    ASSERT_EQ(qorva::testing::parse_http_reply(ws_handshake(fd, port, kWsKey)).status, 101);
    send_text(fd, ws_client_frame(0x01, 8, "{\"type\":"));  // text, not final
    bool closed = false;
    // The limit for a whole message is 3 s in this server, so 20 s without a close means that the
    // pieces keep the message open.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!closed && std::chrono::steady_clock::now() < give_up) {
        // A third of the stall time-out between pieces.
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 300) > 0) {
            const auto frame = read_ws_frame(fd);  // the greeting and the replay, then the end
            // Both a close frame and a connection that simply ends count as closed.
            closed = !frame || frame->opcode == 0x8;
            continue;
        }
        // The 7 bytes are two of header, four of mask and one of payload. Opcode 0 without the
        // final flag continues the message and never finishes it. The temporary string lives until
        // the send has returned.
        if (::send(fd, ws_client_frame(0x00, 1, " ").data(), 7, MSG_NOSIGNAL) <= 0) closed = true;
    }
    ::close(fd);
    EXPECT_TRUE(closed);
}

TEST_F(FrameServer, SilentWebSocketClientStaysConnectedWithoutPings) {
    const int fd = connect_loopback(port);
    ASSERT_EQ(qorva::testing::parse_http_reply(ws_handshake(fd, port, kWsKey)).status, 101);
    // Silent for four message time-outs: only the greeting and the replay arrive.
    set_receive_timeout(fd, 4s);
    std::vector<int> opcodes;
    while (const auto frame = read_ws_frame(fd)) opcodes.push_back(frame->opcode);
    EXPECT_FALSE(opcodes.empty());
    // Only text frames are allowed here; a ping (9) or a close (8) from the server would fail.
    for (const int opcode : opcodes) EXPECT_EQ(opcode, 0x1);
    set_receive_timeout(fd, 15s);
    send_text(fd, ws_client_frame(0x89, 2, "hi"));
    std::vector<std::string> replies;
    // The ping is answered twice: by a pong frame (opcode 10) that repeats the payload, and by a
    // text message that reports it.
    for (int i = 0; i < 2; ++i) {
        const auto frame = read_ws_frame(fd);
        ASSERT_TRUE(frame);
        replies.push_back(std::to_string(frame->opcode) + ":" + frame->payload);
    }
    ::close(fd);
    // The order of the two answers is not part of the rule. Sorted, "10:hi" comes first because
    // '0' is below ':'.
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies, (std::vector<std::string>{"10:hi", R"(1:{"payload":"hi","type":"pong"})"}));
}

TEST_F(FrameServer, InterfaceFilesNameTheirTypeBeforeTheirCaching) {
    const HttpReply index = http_exchange(port, "GET", "/index.html");
    ASSERT_EQ(index.status, 200) << index.raw.substr(0, 300);
    // The leading line break ties the match to the start of a header line, so the same words
    // inside a value are not found.
    const auto type = index.raw.find("\r\ncontent-type:");
    const auto cache = index.raw.find("\r\ncache-control:");
    ASSERT_NE(type, std::string::npos);
    ASSERT_NE(cache, std::string::npos);
    EXPECT_LT(type, cache) << index.raw.substr(0, 300);
}

// The mask keeps the permission and special bits and drops the file type. A missing file gives 0,
// which matches none of the expected modes, so the comparison fails for it too.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// A log that was renamed and created anew has the same name but another inode, which is how the
// caller notices it. 0 stands for a file that is not there.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_ino;
}

TEST(FrameStartup, FoldersAreOwnerOnlyAndNewFilesPrivate) {
    TempDir dir;
    // A working folder left open to every local user by an earlier version.
    for (const char* folder : {"data", "logs", "uploads"}) {
        fs::create_directories(dir.path() / folder);
        // An existing folder keeps its mode unless the server changes it, so this part tests the
        // tightening and the fresh folder below tests the creation.
        fs::permissions(dir.path() / folder, fs::perms(0755));
    }
    const auto port = qorva::testing::free_loopback_port();
    ServerProcess server(dir.path(), bind_env(port));
    ASSERT_TRUE(server.wait_until_serving(port)) << server.stderr_text();
    for (const char* folder : {"data", "logs", "uploads"}) EXPECT_EQ(mode_of(dir.path() / folder), 0700u) << folder;
    // The files are checked as soon as the server answers, so they must all have been created,
    // with their final mode, by then.
    for (const char* file : {"data/qorva.sqlite", "data/secret.key", "data/qorva.lock", "logs/serve.log",
                             "logs/inbound.log", "logs/ui.log"}) {
        EXPECT_EQ(mode_of(dir.path() / file), 0600u) << file;
    }

    // A fresh working folder gets the same modes from the start.
    TempDir fresh;
    const auto fresh_port = qorva::testing::free_loopback_port();
    ServerProcess fresh_server(fresh.path(), bind_env(fresh_port));
    ASSERT_TRUE(fresh_server.wait_until_serving(fresh_port)) << fresh_server.stderr_text();
    for (const char* folder : {"data", "logs", "uploads"}) EXPECT_EQ(mode_of(fresh.path() / folder), 0700u) << folder;
    EXPECT_EQ(mode_of(fresh.path() / "data/qorva.sqlite"), 0600u);
}

TEST(FrameStartup, RefusedSecondServerLeavesTheFirstOnesLogFilesInPlace) {
    TempDir dir;
    const auto port = qorva::testing::free_loopback_port();
    ServerProcess first(dir.path(), bind_env(port));
    ASSERT_TRUE(first.wait_until_serving(port)) << first.stderr_text();
    const fs::path logs = dir.path() / "logs";
    std::map<std::string, ino_t> before;
    for (const char* name : {"serve.log", "inbound.log", "outbound.log", "llm.log", "agent.log", "ui.log"}) {
        before[name] = inode_of(logs / name);
        ASSERT_NE(before[name], 0u) << name;
    }

    // The second server gets a port of its own, so only the shared data folder can be the reason
    // for its refusal.
    ServerProcess second(dir.path(), bind_env(qorva::testing::free_loopback_port()));
    EXPECT_EQ(second.wait_exit(), 2);
    // The whole error output is compared, so any further line from the refused server fails the
    // test as well.
    EXPECT_EQ(second.stderr_text(),
              "code=server.dataDirectoryInitializationFailed description=Server data directory initialization failed. "
              "reason=the data folder is held by process " +
                  std::to_string(first.pid()) + " (qorva)\n");

    for (const auto& [name, inode] : before) EXPECT_EQ(inode_of(logs / name), inode) << name;
    EXPECT_FALSE(fs::exists(logs / "bak"));
    // The first server still writes where it did.
    ASSERT_EQ(http_exchange(port, "GET", "/api/v1/health?after-second-start").status, 200);
    std::string inbound;
    // The query string marks this one request in the log. The entry may be written after the
    // answer was sent, so the file is polled for about 5 s.
    for (int i = 0; i < 500 && inbound.find("after-second-start") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
        inbound = qorva::testing::read_text_file(logs / "inbound.log");
    }
    EXPECT_NE(inbound.find("after-second-start"), std::string::npos);
}

}  // namespace
}  // namespace qorva
