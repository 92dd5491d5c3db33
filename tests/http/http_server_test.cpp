// The listener in-process on a free port: streamed and file bodies, HEAD,
// Expect: 100-continue, keep-alive, the WebSocket hand-over and the drain.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/write.hpp>

#include "core/client_hangup.hpp"
#include "core/error.hpp"
#include "core/open_file.hpp"
#include "http/answer_backlog.hpp"
#include "http/json_body.hpp"
#include "http/server.hpp"
#include "http/router.hpp"
#include "http/websocket_upgrade.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using qorva::testing::TempDir;
using qorva::testing::connect_loopback;
using qorva::testing::write_text_file;


void send_all(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Reads until `done` says the text so far is complete, or the peer closes.
std::string read_until(int fd, const std::function<bool(const std::string&)>& done) {
    std::string text;
    char buffer[4096];
    while (!done(text)) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::string read_to_close(int fd) {
    return read_until(fd, [](const std::string&) { return false; });
}

std::string exchange(unsigned short port, const std::string& request) {
    const int fd = connect_loopback(port);
    send_all(fd, request);
    auto text = read_to_close(fd);
    ::close(fd);
    return text;
}

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_text_file(dir / "file.txt", "file body");
        RouteTable api;
        api.get("/stream", [](const AppState&, HttpRequest&) {
            HttpResponse response;
            response.set_header("content-type", "text/event-stream");
            response.body_stream = [](const std::function<bool(std::string_view)>& write) {
                for (const char* chunk : {"data: one\n\n", "", "data: two\n\n"}) {
                    if (!write(chunk)) return;
                }
            };
            return response;
        });
        const auto file = dir / "file.txt";
        api.get("/file", [file](const AppState&, HttpRequest&) {
            HttpResponse response;
            response.set_header("content-type", "text/plain");
            response.body_file = file;
            return response;
        });
        api.get("/missing-file", [file](const AppState&, HttpRequest&) {
            HttpResponse response;
            response.body_file = file.parent_path() / "nope.txt";
            return response;
        });
        // A file opened by the handler and then removed from its folder: the
        // answer can only come from the open file. Its size in MiB; "cold":
        // its pages are dropped from memory first, so it is read from the disk.
        api.get("/opened/{mib}/{memory}", [this](const AppState&, HttpRequest& request) {
            const auto path = dir / ("opened-" + request.path_params.at("mib") + request.path_params.at("memory"));
            write_text_file(path, opened_bytes(std::stoul(request.path_params.at("mib"))));
            HttpResponse response;
            response.set_header("content-type", "application/octet-stream");
            response.body_open_file = OpenFile::open(path);
            if (request.path_params.at("memory") == "cold") {
                const int fd = response.body_open_file->descriptor();
                ::fdatasync(fd);
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            }
            std::filesystem::remove(path);
            return response;
        });
        // A text kept elsewhere and shared by the answer: a small one and
        // one past the size that is written from one buffer.
        api.get("/shared/{size}", [](const AppState&, HttpRequest& request) {
            HttpResponse response;
            response.set_header("content-type", "text/markdown");
            response.body_shared = std::make_shared<const std::string>(
                shared_text(static_cast<std::size_t>(std::stoul(request.path_params.at("size")))));
            return response;
        });
        // The listener's own cases: these changes ask for no proof of the interface's.
        api.post("/echo", [](const AppState&, HttpRequest& request) { return HttpResponse::text(200, request.body); },
                 {.interface_only = false});
        // Reads its body while it arrives and answers how much came.
        api.post("/upload",
                 [](const AppState&, HttpRequest& request) {
                     std::size_t total = 0;
                     char buffer[7000];
                     try {
                         while (const std::size_t n = request.read_body(buffer, sizeof buffer)) total += n;
                     } catch (const BodyReadError&) {
                         return HttpResponse::text(400, "broken");
                     }
                     return HttpResponse::text(200, "bytes=" + std::to_string(total));
                 },
                 {.body_limit = 1024 * 1024, .streamed_body = true, .interface_only = false});
        api.post("/early", [](const AppState&, HttpRequest&) { return HttpResponse::text(200, "early"); },
                 {.streamed_body = true, .interface_only = false});
        api.get("/slow", [this](const AppState&, HttpRequest&) {
            slow_started.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return HttpResponse::text(200, "slow done");
        });
        RouterSettings settings;
        settings.exchange_log.write = [this](std::string_view event, const Json& fields) {
            std::lock_guard lock(mutex);
            if (event == "incoming response") statuses.push_back(fields["status"].get<int>());
        };
        router = std::make_shared<Router>(AppState{}, std::move(api), std::move(settings));
        server = std::make_unique<HttpServer>(router, "127.0.0.1", 0, HttpServerOptions{2, 2});
        port = server->local_port();
        serving = std::async(std::launch::async, [this] { return server->serve(nullptr); });
    }
    void TearDown() override {
        server->stop();
        if (serving.valid()) {
            EXPECT_EQ(serving.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        }
    }

    // Larger than a socket takes at once, so the sending goes on in pieces.
    static std::string shared_text(std::size_t size) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 23);
        return text;
    }
    static std::string opened_bytes(std::size_t mib) {
        std::string bytes(mib * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
        return bytes;
    }

    TempDir dir;
    std::shared_ptr<Router> router;
    std::unique_ptr<HttpServer> server;
    std::future<std::optional<std::string>> serving;
    unsigned short port = 0;
    std::promise<void> slow_started;
    std::mutex mutex;
    std::vector<int> statuses;
};

TEST_F(ListenerTest, StreamedBodyIsSentChunked) {
    const auto reply = exchange(port, "GET /api/v1/stream HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_NE(reply.find("Transfer-Encoding: chunked"), std::string::npos) << reply;
    EXPECT_NE(reply.find("b\r\ndata: one\n\n\r\nb\r\ndata: two\n\n\r\n0\r\n\r\n"), std::string::npos) << reply;
}

TEST_F(ListenerTest, FileBodiesAndHead) {
    const auto reply = exchange(port, "GET /api/v1/file HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_NE(reply.find("Content-Length: 9\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 9), "file body");
    const auto head = exchange(port, "HEAD /api/v1/file HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_NE(head.find("Content-Length: 9\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("file body"), std::string::npos);
    const auto missing = exchange(port, "GET /api/v1/missing-file HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(missing.rfind("HTTP/1.1 500", 0), 0u) << missing;
    EXPECT_NE(missing.find(R"({"code":"internal.error","message":"Internal error."})"), std::string::npos);
}

// A file larger than the socket buffers, to a reader that lets them fill
// before it reads: the writer waits for room, whether the kernel sends the
// file from memory or a worker reads it from the disk first.
TEST_F(ListenerTest, OpenedFilesAreSentWholeFromTheFileAndTheConnectionGoesOn) {
    struct Case {
        const char* name;
        std::size_t mib;
        const char* memory;
        bool slow_reader;
    };
    const Case cases[] = {
        {"small, in memory", 3, "hot", false},
        {"large, in memory, slow reader", 32, "hot", true},
        {"large, from the disk, slow reader", 32, "cold", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = "/api/v1/opened/" + std::to_string(c.mib) + "/" + c.memory;
        const int fd = connect_loopback(port);
        if (c.slow_reader) {
            const int small = 64 * 1024;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        send_all(fd, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        if (c.slow_reader) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string expected = opened_bytes(c.mib);
        std::size_t head_end = std::string::npos;
        const auto first = read_until(fd, [&](const std::string& t) {
            head_end = t.find("\r\n\r\n");
            return head_end != std::string::npos && t.size() >= head_end + 4 + expected.size();
        });
        ASSERT_NE(head_end, std::string::npos) << first.substr(0, 200);
        EXPECT_EQ(first.rfind("HTTP/1.1 200", 0), 0u);
        EXPECT_NE(first.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos);
        EXPECT_EQ(first.size(), head_end + 4 + expected.size());
        EXPECT_TRUE(first.compare(head_end + 4, std::string::npos, expected) == 0);
        // The next answer on the same connection starts right after it.
        send_all(fd, "GET /api/v1/file HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        const auto second = read_to_close(fd);
        ::close(fd);
        EXPECT_EQ(second.rfind("HTTP/1.1 200", 0), 0u) << second;
        EXPECT_EQ(second.substr(second.size() - std::min<std::size_t>(9, second.size())), "file body");

        const auto head = qorva::exchange(port, "HEAD " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        EXPECT_NE(head.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos) << head;
        EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head.substr(0, 300);
    }
}

TEST_F(ListenerTest, SharedTextBodiesAreSentWholeAndTheConnectionGoesOn) {
    // A client with a small window takes the head and the body in many
    // pieces, split anywhere.
    const struct {
        std::size_t size;
        bool small_window;
    } cases[] = {{6000, false}, {200'000, false}, {60'000, true}};
    for (const auto& [size, small_window] : cases) {
        const std::string expected = shared_text(size);
        const std::string target = "/api/v1/shared/" + std::to_string(size);
        const int fd = small_window ? qorva::testing::connect_with_small_window(port) : connect_loopback(port);
        if (small_window) qorva::testing::set_receive_timeout(fd, std::chrono::seconds(10));
        send_all(fd, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        std::size_t head_end = std::string::npos;
        const auto first = read_until(fd, [&](const std::string& t) {
            head_end = t.find("\r\n\r\n");
            return head_end != std::string::npos && t.size() >= head_end + 4 + expected.size();
        });
        ASSERT_NE(head_end, std::string::npos) << size;
        EXPECT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << size;
        EXPECT_NE(first.find("content-type: text/markdown\r\n"), std::string::npos) << size;
        EXPECT_NE(first.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos) << size;
        EXPECT_EQ(first.size(), head_end + 4 + expected.size()) << size;
        EXPECT_TRUE(first.compare(head_end + 4, std::string::npos, expected) == 0) << size;
        send_all(fd, "HEAD " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        const auto head = read_to_close(fd);
        ::close(fd);
        EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << size;
        EXPECT_NE(head.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos) << size;
        EXPECT_TRUE(head.ends_with("\r\n\r\n")) << size;
    }
}

TEST_F(ListenerTest, KeepAliveAndExpectContinue) {
    const int fd = connect_loopback(port);
    send_all(fd, "GET /api/v1/file HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const auto first = read_until(fd, [](const std::string& t) { return t.find("file body") != std::string::npos; });
    EXPECT_EQ(first.rfind("HTTP/1.1 200", 0), 0u);
    send_all(fd, "POST /api/v1/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    const auto interim = read_until(fd, [](const std::string& t) { return t.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    send_all(fd, "hello");
    const auto second = read_until(fd, [](const std::string& t) { return t.find("hello") != std::string::npos; });
    EXPECT_EQ(second.rfind("HTTP/1.1 200", 0), 0u) << second;
    ::close(fd);
}

std::string chunked(const std::string& body, std::size_t piece) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const auto part = body.substr(at, piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST_F(ListenerTest, StreamedRequestBodiesArriveInPieces) {
    const std::string body(300'000, 'b');
    const int fd = connect_loopback(port);
    send_all(fd, "POST /api/v1/upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body);
    const auto first = read_until(fd, [](const std::string& t) { return t.find("bytes=300000") != std::string::npos; });
    EXPECT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << first;
    // The connection stays usable: the body was read to its end.
    send_all(fd, "POST /api/v1/upload HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" +
                     chunked(body, 4093));
    const auto second = read_until(fd, [](const std::string& t) { return t.find("bytes=300000") != std::string::npos; });
    EXPECT_EQ(second.rfind("HTTP/1.1 200", 0), 0u) << second;
    send_all(fd, "POST /api/v1/upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    const auto interim = read_until(fd, [](const std::string& t) { return t.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    send_all(fd, "hello");
    const auto third = read_until(fd, [](const std::string& t) { return t.find("bytes=5") != std::string::npos; });
    EXPECT_EQ(third.rfind("HTTP/1.1 200", 0), 0u) << third;
    ::close(fd);
}

TEST_F(ListenerTest, StreamedBodyLimitsAndUnreadBodies) {
    const std::string big(1024 * 1024 + 1, 'x');
    // A declared length over the limit and a chunked body that passes it get
    // the route's own answer alike; the declared one is not read, nor is it
    // invited with "100 Continue".
    for (const std::string& framing :
         {"Content-Length: " + std::to_string(big.size()) + "\r\n\r\n",
          "Content-Length: " + std::to_string(big.size()) + "\r\nExpect: 100-continue\r\n\r\n",
          "Transfer-Encoding: chunked\r\n\r\n" + chunked(big, 65536)}) {
        const auto reply = qorva::exchange(port, "POST /api/v1/upload HTTP/1.1\r\nHost: localhost\r\n" + framing);
        EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply.substr(0, 200);
        EXPECT_NE(reply.find("broken"), std::string::npos) << reply.substr(0, 200);
        EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply.substr(0, 200);
    }
    // A route that reads its body whole keeps the frame's refusal.
    auto reply = qorva::exchange(port, "POST /api/v1/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                                           std::to_string(3 * 1024 * 1024) + "\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply.substr(0, 200);
    // A handler that answers without reading gets its answer out; the connection then closes.
    reply = qorva::exchange(port, "POST /api/v1/early HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\n" +
                               std::string(1000, 'e'));
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("early"), std::string::npos);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
}

TEST_F(ListenerTest, StopLetsTheRequestInProgressFinishAndRefusesNewConnections) {
    const int fd = connect_loopback(port);
    send_all(fd, "GET /api/v1/slow HTTP/1.1\r\nHost: localhost\r\n\r\n");
    slow_started.get_future().wait();
    server->stop();
    const auto reply = read_to_close(fd);
    ::close(fd);
    EXPECT_NE(reply.find("slow done"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(serving.get());
    EXPECT_LT(connect_loopback(port), 0);
}

TEST_F(ListenerTest, WebSocketUpgradeIsHandedToTheAcceptor) {
    std::promise<std::string> target;
    install_websocket_acceptor(*router, [&target](boost::beast::tcp_stream stream, WebSocketRequest request, AppState,
                                                  HeaderMap) {
        target.set_value(std::string(request.target()));
        static constexpr std::string_view reply = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
        boost::asio::write(stream.socket(), boost::asio::buffer(reply));
        // The acceptor owns the stream; closing it here ends the connection.
    });
    const auto reply = exchange(port,
                                "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(reply, "HTTP/1.1 101 Switching Protocols\r\n\r\n");
    EXPECT_EQ(target.get_future().get(), "/ws");
    {
        std::lock_guard lock(mutex);  // the log sink takes it too
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), 101);
    }
    const auto after = exchange(port, "GET /api/v1/file HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(after.rfind("HTTP/1.1 200", 0), 0u) << after;

    const auto cross_site = exchange(port,
                                     "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
                                     "Upgrade: websocket\r\nConnection: Upgrade, close\r\n\r\n");
    EXPECT_EQ(cross_site.rfind("HTTP/1.1 403", 0), 0u) << cross_site;
}

// Handlers that block must not hold the others up: every pool thread can
// run one. Here each handler waits until all of them are running at once.
TEST(WorkerPool, BlockingHandlersGetEveryThread) {
    constexpr int kThreads = 6;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    RouteTable api;
    api.get("/wait", [&](const AppState&, HttpRequest&) {
        std::unique_lock lock(mutex);
        ++running;
        changed.notify_all();
        const bool all = changed.wait_for(lock, std::chrono::seconds(10), [&] { return running >= kThreads; });
        return HttpResponse::text(200, all ? "together" : "alone");
    });
    auto router = std::make_shared<Router>(AppState{}, std::move(api), RouterSettings{});
    HttpServer server(router, "127.0.0.1", 0, HttpServerOptions{2, kThreads});
    const auto port = server.local_port();
    auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });
    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < kThreads; ++i) {
        replies.push_back(std::async(std::launch::async, [port] {
            return exchange(port, "GET /api/v1/wait HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        }));
    }
    for (auto& reply : replies) EXPECT_NE(reply.get().find("together"), std::string::npos);
    server.stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(ConnectionBound, KeepsAReserveBelowTheDescriptorLimit) {
    struct Case {
        std::uint64_t limit;
        std::uint64_t open_now;
        std::size_t bound;
    };
    const Case cases[] = {
        {1024, 40, 856},  {4096, 40, 3544}, {256, 40, 184}, {96, 60, 16},
        {50, 10, 16},     {std::uint64_t{1} << 20, 100, (1u << 20) - 1124},
    };
    for (const auto& c : cases) EXPECT_EQ(connection_bound(c.limit, c.open_now), c.bound) << c.limit;
}

// At its bound of open connections the server gives the place of the one
// idle longest to a new one, so clients that open connections and send
// nothing never keep health from answering; when every connection is being
// served, a new one is told to come back, never left without an answer.
TEST(ConnectionBound, ANewConnectionTakesTheIdlePlaceOrIsToldToComeBack) {
    constexpr std::size_t kBound = 12;
    std::mutex mutex;
    std::condition_variable changed;
    int holding = 0;
    bool release = false;
    RouteTable api;
    api.get("/health", [](const AppState&, HttpRequest&) { return HttpResponse::text(200, "ok"); });
    api.get("/hold", [&](const AppState&, HttpRequest&) {
        std::unique_lock lock(mutex);
        ++holding;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        return HttpResponse::text(200, "held");
    });
    auto router = std::make_shared<Router>(AppState{}, std::move(api), RouterSettings{});
    HttpServerOptions options{2, kBound + 4};
    options.max_connections = kBound;
    HttpServer server(router, "127.0.0.1", 0, options);
    const auto port = server.local_port();
    auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });
    std::vector<std::future<std::string>> held;  // before the ending, which lets them go
    // A failed assertion below still lets the held requests go and stops the
    // server, so the test ends instead of waiting on them.
    struct Ending {
        std::function<void()> run;
        ~Ending() { run(); }
    } ending{[&] {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        server.stop();
    }};

    // Twice the bound of idle connections, one after another.
    std::vector<int> idle;
    for (std::size_t i = 0; i < 2 * kBound; ++i) {
        idle.push_back(connect_loopback(port));
        ASSERT_GE(idle.back(), 0);
    }
    // The places beyond the bound are given back (on their own threads).
    ASSERT_TRUE(qorva::testing::wait_until(
        [&] { return qorva::testing::count_ended_by_server(idle) >= kBound; }, std::chrono::seconds(20)))
        << qorva::testing::count_ended_by_server(idle) << " of " << 2 * kBound
        << " idle connections ended by the server after 20 s; at least " << kBound << " should have";
    // A health that found no place would wait for an idle one's time-out
    // (half a minute), past this client's own wait of 10 s.
    const auto asked = std::chrono::steady_clock::now();
    const std::string health = exchange(port, "GET /api/v1/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_NE(health.find("200 OK"), std::string::npos) << health;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    // Those beyond the bound went to make room (or, accepted before the
    // others were seen idle, were told to come back); the rest stay open.
    std::size_t closed = 0;
    for (const int fd : idle) {
        if (qorva::testing::closed_by_server_within(fd, std::chrono::milliseconds(50))) ++closed;
    }
    EXPECT_GE(closed, kBound);
    EXPECT_LT(closed, 2 * kBound);
    // The rest hang up; the server's close of each, seen here, comes once
    // it has given the place back, so the requests below find every place free.
    std::size_t kept_open = 0;
    for (const int fd : idle) {
        ::shutdown(fd, SHUT_WR);
        if (!qorva::testing::closed_by_server_within(fd, std::chrono::seconds(20))) ++kept_open;
        ::close(fd);
    }
    ASSERT_EQ(kept_open, 0u) << "connections whose client hung up were still open on the server after 20 s";

    // Every place held by a request being served: the next is answered 503.
    for (std::size_t i = 0; i < kBound; ++i) {
        held.push_back(std::async(std::launch::async, [port] {
            return exchange(port, "GET /api/v1/hold HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        }));
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return holding == static_cast<int>(kBound); }))
            << holding << " of " << kBound << " held requests running after 20 s";
    }
    const std::string refused = exchange(port, "GET /api/v1/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_NE(refused.find("503 Service Unavailable"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Retry-After: 2"), std::string::npos) << refused;
    EXPECT_NE(refused.find(R"({"code":"http.tooManyConnections","message":"HTTP too many connections."})"),
              std::string::npos)
        << refused;
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    for (auto& reply : held) EXPECT_NE(reply.get().find("held"), std::string::npos);
    server.stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// The server's end of the loopback connection `client` (the server runs in
// this process): its descriptor, or -1.
int server_end_of(int client) {
    sockaddr_in mine{};
    sockaddr_in theirs{};
    socklen_t size = sizeof mine;
    if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &size) != 0) return -1;
    size = sizeof theirs;
    if (::getpeername(client, reinterpret_cast<sockaddr*>(&theirs), &size) != 0) return -1;
    const auto same = [](const sockaddr_in& a, const sockaddr_in& b) {
        return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    };
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t local_size = sizeof local;
        socklen_t peer_size = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0 && local_size == sizeof local &&
            same(local, theirs) && same(peer, mine)) {
            return fd;
        }
    }
    return -1;
}

// One whole answer on a kept-alive connection: its head and the body its
// Content-Length names.
std::string read_answer(int fd) {
    return read_until(fd, [](const std::string& text) {
        const auto end = text.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        const auto length = text.find("Content-Length: ");
        if (length == std::string::npos || length > end) return true;
        return text.size() >= end + 4 + std::stoul(text.substr(length + 16));
    });
}

std::string body_of(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// A connection whose request has come into its socket but is not read yet
// is a client being served: at the bound, a new connection never takes its
// place. Its place is chosen on the thread that accepts the new connection,
// and it is asked to go a moment later on its own thread, where it decides
// with what it has read, so either moment may be the one its request came
// by. (A request its read took out of the socket at once, with the read's
// completion queued behind the ask, cannot be held here: that read starts
// in the same step of the thread that marks the connection idle, with no
// route in between. The connection then has the request in hand when it
// decides, and is served.) The I/O thread of the connection is held
// meanwhile by a request of another connection on the same thread, to a
// route that runs there (it never blocks, but here it waits for the test):
// nothing on that thread reads the request, nor closes the connection, until
// the test lets it go, so the request is known to wait in the socket at the
// moment each case names. With nothing in its socket, the same connection is
// closed for the new one.
TEST(ConnectionBound, AConnectionWhoseRequestWaitsInItsSocketIsServedNotClosed) {
    enum class Request {
        // Before the new connection, which then finds every connection served.
        before_the_new_connection,
        // Once the new connection has been served, its place taken from the
        // waiting one: between the choice and the close.
        after_its_place_was_given,
        none,  // the connection stays idle, and goes
    };
    const struct {
        const char* name;
        Request request;
    } cases[] = {
        {"its request comes before the new connection, which is told to come back", Request::before_the_new_connection},
        {"its request comes after its place was given to the new connection, before its close",
         Request::after_its_place_was_given},
        {"no request comes: it is closed for the new connection", Request::none},
    };
    constexpr std::size_t kBound = 3;
    const std::string and_close = "Host: localhost\r\nConnection: close\r\n\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::condition_variable changed;
        bool io_held = false;
        bool worker_held = false;
        bool release = false;
        std::string held_on;
        RouteTable api;
        // The I/O thread that serves the connection.
        api.get("/thread", [](const AppState&, HttpRequest&) { return HttpResponse::text(200, std::to_string(::gettid())); },
                {.never_blocks = true});
        // Holds the I/O thread of its connection until the test lets it go.
        api.get("/hold-io",
                [&](const AppState&, HttpRequest&) {
                    std::unique_lock lock(mutex);
                    io_held = true;
                    held_on = std::to_string(::gettid());
                    changed.notify_all();
                    changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
                    return HttpResponse::text(200, "the I/O thread went on");
                },
                {.never_blocks = true});
        api.get("/hold-worker", [&](const AppState&, HttpRequest&) {
            std::unique_lock lock(mutex);
            worker_held = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
            return HttpResponse::text(200, "the worker went on");
        });
        api.get("/waiting", [](const AppState&, HttpRequest&) { return HttpResponse::text(200, "the waiting request's answer"); });
        auto router = std::make_shared<Router>(AppState{}, std::move(api), RouterSettings{});
        HttpServerOptions options{2, 4};
        options.max_connections = kBound;
        // No limit of the held thread's connections may strike while it is
        // held, whatever the test time-outs of the environment say.
        options.timeouts = ConnectionTimeouts{};
        options.timeouts.header = options.timeouts.keep_alive = std::chrono::minutes(10);
        HttpServer server(router, "127.0.0.1", 0, options);
        const auto port = server.local_port();
        auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });
        std::vector<int> fds;
        struct Ending {
            std::function<void()> run;
            ~Ending() { run(); }
        } ending{[&] {
            {
                std::lock_guard lock(mutex);
                release = true;
            }
            changed.notify_all();
            server.stop();
            for (const int fd : fds) ::close(fd);
        }};

        // Three connections on two I/O threads: two of them share one. Each
        // is left idle after its first answer.
        std::string thread_of[3];
        for (auto& thread : thread_of) {
            fds.push_back(connect_loopback(port));
            ASSERT_GE(fds.back(), 0);
            send_all(fds.back(), "GET /api/v1/thread HTTP/1.1\r\nHost: localhost\r\n\r\n");
            thread = body_of(read_answer(fds.back()));
            ASSERT_FALSE(thread.empty());
        }
        const std::size_t first = thread_of[0] == thread_of[1] || thread_of[0] == thread_of[2] ? 0 : 1;
        const std::size_t second = thread_of[first] == thread_of[first + 1] ? first + 1 : 2;
        ASSERT_EQ(thread_of[first], thread_of[second]);
        const std::size_t other = 3 - first - second;
        const int waiting = fds[first];  // the one whose request will wait
        const int holding = fds[second];
        const int served = fds[other];
        // The third is served by a worker; the second holds the thread of
        // the first, which stays the only idle connection.
        send_all(served, "GET /api/v1/hold-worker HTTP/1.1\r\n" + and_close);
        send_all(holding, "GET /api/v1/hold-io HTTP/1.1\r\n" + and_close);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return io_held && worker_held; }));
            ASSERT_EQ(held_on, thread_of[first]);
        }
        const int server_end = server_end_of(waiting);
        ASSERT_GE(server_end, 0);
        const std::string request = "GET /api/v1/waiting HTTP/1.1\r\n" + and_close;
        const auto send_waiting_request = [&] {
            send_all(waiting, request);
            // In the server's socket, where nothing reads it while the thread is held.
            return qorva::testing::wait_until([&] {
                int unread = 0;
                return ::ioctl(server_end, FIONREAD, &unread) == 0 && unread == static_cast<int>(request.size());
            }, std::chrono::seconds(20));
        };
        if (c.request == Request::before_the_new_connection) {
            ASSERT_TRUE(send_waiting_request());
        }
        // The new connection is accepted by the other thread, which is free.
        const int fresh = connect_loopback(port);
        ASSERT_GE(fresh, 0);
        fds.push_back(fresh);
        send_all(fresh, "GET /api/v1/thread HTTP/1.1\r\n" + and_close);
        const std::string fresh_answer = read_to_close(fresh);
        if (c.request == Request::before_the_new_connection) {
            EXPECT_NE(fresh_answer.find("503 Service Unavailable"), std::string::npos) << fresh_answer;
            EXPECT_NE(fresh_answer.find(R"({"code":"http.tooManyConnections","message":"HTTP too many connections."})"),
                      std::string::npos)
                << fresh_answer;
        } else {
            // Served: so the place was given to it, and the close of the
            // connection idle till then was sent to the held thread.
            EXPECT_NE(fresh_answer.find("200 OK"), std::string::npos) << fresh_answer;
            EXPECT_NE(body_of(fresh_answer), thread_of[first]) << fresh_answer;
        }
        if (c.request == Request::after_its_place_was_given) {
            ASSERT_TRUE(send_waiting_request());
        }
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        if (c.request == Request::none) {
            std::string sent;
            EXPECT_TRUE(qorva::testing::closed_by_server_within(waiting, std::chrono::seconds(20), &sent));
            EXPECT_EQ(sent, "");
        } else {
            const std::string answer = read_to_close(waiting);
            EXPECT_NE(answer.find("HTTP/1.1 200 OK"), std::string::npos) << answer;
            EXPECT_EQ(body_of(answer), "the waiting request's answer") << answer;
        }
        EXPECT_NE(read_to_close(holding).find("the I/O thread went on"), std::string::npos);
        EXPECT_NE(read_to_close(served).find("the worker went on"), std::string::npos);
        server.stop();
        EXPECT_EQ(serving.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
}

// An event stream whose client stopped reading must not hold its worker
// thread (and the answer's memory) for ever: the blocking write gives up
// after the write time-out.
TEST(ListenerTimeouts, StreamToAClientThatStopsReadingEnds) {
    std::promise<void> producer_ended;
    RouteTable api;
    api.get("/endless", [&](const AppState&, HttpRequest&) {
        HttpResponse response;
        response.set_header("content-type", "text/event-stream");
        response.body_stream = [&](const std::function<bool(std::string_view)>& write) {
            const std::string chunk(64 * 1024, 'x');
            while (write(chunk)) {
            }
            producer_ended.set_value();
        };
        return response;
    });
    auto router = std::make_shared<Router>(AppState{}, std::move(api), RouterSettings{});
    HttpServerOptions options{2, 2};
    options.timeouts.write = std::chrono::milliseconds(300);
    HttpServer server(router, "127.0.0.1", 0, options);
    auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.local_port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    send_all(fd, "GET /api/v1/endless HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(producer_ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ::close(fd);
    server.stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Answers waiting for clients that do not read share one limit: beyond it
// the clients that have waited longest are cut at once instead of holding
// their answers until the write time-out, and the others are served whole.
TEST(ListenerBacklog, ClientsThatDoNotReadAreCutBeyondTheLimitOfWaitingAnswers) {
    constexpr std::size_t kAnswerBytes = 48u * 1024 * 1024;
    RouteTable api;
    api.get("/big", [](const AppState&, HttpRequest&) { return HttpResponse::text(200, std::string(kAnswerBytes, 'x')); });
    auto router = std::make_shared<Router>(AppState{}, std::move(api), RouterSettings{});
    HttpServerOptions options{2, 2};
    options.backlog = std::make_shared<AnswerBacklog>(AnswerBacklog::kDefaultLimit);
    HttpServer server(router, "127.0.0.1", 0, options);
    auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });

    const std::size_t fit = AnswerBacklog::kDefaultLimit / kAnswerBytes;
    const std::size_t clients = fit + 3;
    std::vector<int> fds;
    for (std::size_t i = 0; i < clients; ++i) {
        const int fd = qorva::testing::connect_with_small_window(server.local_port());
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        send_all(fd, "GET /api/v1/big HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        // The answer has begun, so the server holds it, before the next client asks.
        qorva::testing::set_receive_timeout(fd, std::chrono::seconds(30));
        char first = 0;
        ASSERT_EQ(::recv(fd, &first, 1, MSG_PEEK), 1) << i;
    }
    // Every client reads at once from here on: read one after another, the
    // last ones would wait past the 30 s write time-out on a busy machine
    // and be cut for that reason rather than by the limit.
    std::atomic<std::size_t> whole = 0;
    std::atomic<std::size_t> cut = 0;
    std::atomic<std::size_t> unclosed = 0;
    std::vector<std::thread> readers;
    for (const int fd : fds) {
        readers.emplace_back([&, fd] {
            const int larger = 1024 * 1024;  // reading now: no need to crawl
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &larger, sizeof larger);
            std::string received;
            if (!qorva::testing::closed_by_server_within(fd, std::chrono::seconds(60), &received)) ++unclosed;
            ::close(fd);
            const auto head_end = received.find("\r\n\r\n");
            const bool complete = head_end != std::string::npos && received.size() - head_end - 4 == kAnswerBytes;
            ++(complete ? whole : cut);
        });
    }
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(unclosed, 0u);
    EXPECT_EQ(whole, fit);
    EXPECT_EQ(cut, clients - fit);
    server.stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// A handler that runs long learns that its client hung up, whether the
// client left before the server began to watch (it watches only handlers
// that have run a while) or while it watched.
TEST(HangupWatch, LongHandlersSeeTheirClientLeave) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        std::chrono::milliseconds leave_after;
    } cases[] = {{"leaves at once", 0ms}, {"leaves while watched", 800ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> started;
        std::promise<bool> seen;
        RouteTable api;
        api.get("/long", [&](const AppState&, HttpRequest&) {
            const auto flag = current_request_hangup();
            started.set_value();
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < until && !(flag && flag->load())) std::this_thread::sleep_for(10ms);
            seen.set_value(flag && flag->load());
            return HttpResponse::text(200, "done");
        });
        auto router = std::make_shared<Router>(AppState{}, std::move(api), RouterSettings{});
        HttpServer server(router, "127.0.0.1", 0, HttpServerOptions{2, 2});
        auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });
        const int fd = connect_loopback(server.local_port());
        send_all(fd, "GET /api/v1/long HTTP/1.1\r\nHost: localhost\r\n\r\n");
        started.get_future().wait();
        std::this_thread::sleep_for(c.leave_after);
        ::close(fd);
        EXPECT_TRUE(seen.get_future().get());
        server.stop();
        EXPECT_EQ(serving.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
}

// A handler that never blocks runs without the worker hand-over, yet keeps
// everything else of the frame: pipelined requests answered in order, both
// exchange log lines, the CORS headers, HEAD, and the close asked for.
TEST(InlineHandlers, KeepTheFrameOfEveryRequest) {
    RouteTable api;
    api.get("/quick", [](const AppState&, HttpRequest& request) { return HttpResponse::text(200, "quick " + request.query); },
            {.never_blocks = true});
    std::mutex mutex;
    std::vector<std::string> lines;
    RouterSettings settings;
    settings.cors_origins = {"http://app.example"};
    settings.exchange_log.write = [&](std::string_view event, const Json& fields) {
        std::lock_guard lock(mutex);
        lines.push_back(std::string(event) + " " + fields["path"].get<std::string>() +
                        (fields.contains("status") ? " " + std::to_string(fields["status"].get<int>()) : ""));
    };
    auto router = std::make_shared<Router>(AppState{}, std::move(api), std::move(settings));
    HttpServer server(router, "127.0.0.1", 0, HttpServerOptions{2, 2});
    auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });

    const auto reply = exchange(server.local_port(),
                                "GET /api/v1/quick?1 HTTP/1.1\r\nHost: localhost\r\nOrigin: http://app.example\r\n\r\n"
                                "HEAD /api/v1/quick?2 HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                "GET /api/v1/quick?3 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const auto first = reply.find("quick 1");
    const auto third = reply.find("quick 3");
    ASSERT_NE(first, std::string::npos) << reply;
    ASSERT_NE(third, std::string::npos) << reply;
    EXPECT_LT(first, third);
    EXPECT_EQ(reply.find("quick 2"), std::string::npos) << reply;  // HEAD: the head only
    std::string lower = reply;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find("access-control-allow-origin: http://app.example"), std::string::npos) << reply;
    EXPECT_NE(lower.find("connection: close"), std::string::npos) << reply;
    server.stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{"incoming request /api/v1/quick", "incoming response /api/v1/quick 200",
                                               "incoming request /api/v1/quick", "incoming response /api/v1/quick 200",
                                               "incoming request /api/v1/quick", "incoming response /api/v1/quick 200"}));
}

// A route's at-once try answers on the I/O thread; when it answers nothing
// the handler runs on a worker as usual, with the path's parameters still
// there. A thrown error is answered like a handler's.
TEST(InlineHandlers, AnAtOnceTryLeavesWhatItCannotAnswerToAWorker) {
    std::mutex mutex;
    std::set<std::thread::id> at_once_threads;
    std::set<std::thread::id> handler_threads;
    RouteTable api;
    api.get(
        "/files/{name}",
        [&](const AppState&, HttpRequest& request) {
            std::lock_guard lock(mutex);
            handler_threads.insert(std::this_thread::get_id());
            return HttpResponse::text(200, "worker " + path_param(request, "name"));
        },
        {.at_once = [&](const AppState&, HttpRequest& request) -> std::optional<HttpResponse> {
            {
                std::lock_guard lock(mutex);
                at_once_threads.insert(std::this_thread::get_id());
            }
            const auto name = path_param(request, "name");
            if (name == "broken") throw not_found("http.notFound");
            if (name != "known") return std::nullopt;
            return HttpResponse::text(200, "at once " + name);
        }});
    auto router = std::make_shared<Router>(AppState{}, std::move(api), RouterSettings{});
    HttpServer server(router, "127.0.0.1", 0, HttpServerOptions{1, 2});
    auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });
    const auto reply = exchange(server.local_port(),
                                "GET /api/v1/files/known HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                "GET /api/v1/files/other HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                "GET /api/v1/files/broken HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const auto known = reply.find("at once known");
    const auto other = reply.find("worker other");
    const auto broken = reply.find("HTTP/1.1 404");
    ASSERT_NE(known, std::string::npos) << reply;
    ASSERT_NE(other, std::string::npos) << reply;
    ASSERT_NE(broken, std::string::npos) << reply;
    EXPECT_LT(known, other);
    EXPECT_LT(other, broken);
    server.stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::lock_guard lock(mutex);
    ASSERT_EQ(at_once_threads.size(), 1u) << "one I/O thread";
    ASSERT_EQ(handler_threads.size(), 1u);
    EXPECT_NE(*at_once_threads.begin(), *handler_threads.begin());
}

// A place's requests that block, held until the test lets them go, and how
// many run in each place.
struct HeldPlaces {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> running;
    std::map<std::string, int> runs;
    bool released = false;

    Handler handler() {
        return [this](const AppState&, HttpRequest& request) {
            const std::string place = request.path_params.at("id");
            std::unique_lock lock(mutex);
            ++running[place];
            ++runs[place];
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
            --running[place];
            return HttpResponse::text(200, "read " + place);
        };
    }
    bool reach(const std::string& place, int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return running[place] >= count; });
    }
    int now(const std::string& place) {
        std::lock_guard lock(mutex);
        return running[place];
    }
    int ran(const std::string& place) {
        std::lock_guard lock(mutex);
        return runs[place];
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

std::string get_request(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

// Requests into one place (a folder that may hang) hold at most two
// workers at once: the third waits without one, so another place and a
// route outside any still run on the two workers left, and it runs once one
// of the two ends. "7" and "+07" name one place.
TEST(WorkGates, APlacesRequestsHoldTwoWorkersAndTheOthersWaitWithoutOne) {
    HeldPlaces places;
    RouteTable api;
    api.get("/places/{id}/read", places.handler(), {.gate = gate_by_id("place", "id", "place.busy")});
    api.get("/other", [](const AppState&, HttpRequest&) { return HttpResponse::text(200, "other"); });
    auto router = std::make_shared<Router>(AppState{}, std::move(api), RouterSettings{});
    HttpServer server(router, "127.0.0.1", 0, HttpServerOptions{2, 4});
    const auto port = server.local_port();
    auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });
    std::vector<std::future<std::string>> into_seven;
    for (const char* id : {"7", "+07", "7"}) {
        into_seven.push_back(std::async(std::launch::async, [port, id] {
            return qorva::exchange(port, get_request(std::string("/api/v1/places/") + id + "/read"));
        }));
    }
    ASSERT_TRUE(qorva::testing::wait_until([&] { return places.now("7") + places.now("+07") >= 2; },
                                           std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(places.now("7") + places.now("+07"), 2) << "the third went into the place";

    auto into_eight = std::async(std::launch::async, [port] { return qorva::exchange(port, get_request("/api/v1/places/8/read")); });
    EXPECT_TRUE(places.reach("8", 1));
    EXPECT_NE(qorva::exchange(port, get_request("/api/v1/other")).find("\r\n\r\nother"), std::string::npos);

    places.release();
    for (auto& reply : into_seven) {
        const std::string text = reply.get();
        EXPECT_EQ(text.rfind("HTTP/1.1 200", 0), 0u) << text;
    }
    EXPECT_NE(into_eight.get().find("read 8"), std::string::npos);
    server.stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// The net under the lanes: a route that blocks outside every lane holds
// every worker; once the queue has stood still for the stall time the pool
// starts one more worker at a time, so the list and another product's page
// still answer soon (the stall is half a second; without the net they would
// wait the 20 s the blocking requests are held), and the log names the
// route that held them. It grows no further than its cap: beyond it a
// request waits.
TEST(WorkerPoolNet, WorkersHeldOutsideEveryLaneGrowThePoolAndTheLogNamesTheirRoute) {
    using namespace std::chrono_literals;
    qorva::testing::LogCapture log("qorva");
    HeldPlaces places;
    RouteTable api;
    api.get("/stuck/{id}", places.handler());
    api.get("/products", [](const AppState&, HttpRequest&) { return HttpResponse::text(200, "list"); });
    api.get("/products/{id}/page", [](const AppState&, HttpRequest&) { return HttpResponse::text(200, "page"); });
    api.get("/health", [](const AppState&, HttpRequest&) { return HttpResponse::text(200, "ok"); }, {.never_blocks = true});
    auto router = std::make_shared<Router>(AppState{}, std::move(api), RouterSettings{});
    HttpServerOptions options{2, 2};
    options.worker_cap = 4;
    HttpServer server(router, "127.0.0.1", 0, options);
    const auto port = server.local_port();
    auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });
    std::vector<std::future<std::string>> stuck;
    const auto stick = [&](int count) {
        for (int i = 0; i < count; ++i) {
            stuck.push_back(std::async(std::launch::async, [port] {
                return qorva::exchange(port, get_request("/api/v1/stuck/1"));
            }));
        }
    };
    stick(2);
    ASSERT_TRUE(places.reach("1", 2)) << "the blocking requests never ran";
    for (const char* target : {"/api/v1/health", "/api/v1/products", "/api/v1/products/9/page"}) {
        SCOPED_TRACE(target);
        const auto from = std::chrono::steady_clock::now();
        const std::string reply = qorva::exchange(port, get_request(target));
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
        EXPECT_LT(std::chrono::steady_clock::now() - from, 5s) << "waited behind the held workers";
    }
    // The line is written as the new worker starts, so it may follow the answer.
    EXPECT_TRUE(qorva::testing::wait_until(
        [&] { return log.text().find("one more worker started workers=3") != std::string::npos; }, 5s))
        << log.text();
    const std::string grown = log.text();
    EXPECT_NE(grown.find("GET /api/v1/stuck/1 x2"), std::string::npos) << "the route that held them is not named: " << grown;

    // Up to the cap: two more blocking requests take the third and the fourth
    // worker, and then a request waits for one of them.
    stick(2);
    ASSERT_TRUE(places.reach("1", 4)) << "the pool did not grow to its cap";
    auto waiting = std::async(std::launch::async, [port] { return qorva::exchange(port, get_request("/api/v1/products")); });
    EXPECT_EQ(waiting.wait_for(options.worker_stall * 4), std::future_status::timeout) << "the pool grew past its cap";
    EXPECT_EQ(log.text().find("workers=5"), std::string::npos) << log.text();
    places.release();
    EXPECT_EQ(waiting.get().rfind("HTTP/1.1 200", 0), 0u);
    for (auto& reply : stuck) EXPECT_EQ(reply.get().rfind("HTTP/1.1 200", 0), 0u);
    server.stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// One that waited past the gate's wait is told to come back; one whose
// client hung up while it waited never runs, and its turn goes on.
TEST(WorkGates, AWaitTooLongIsAnswered503AndAHungUpWaiterNeverRuns) {
    HeldPlaces places;
    RouteTable api;
    api.get("/places/{id}/read", places.handler(), {.gate = gate_by_id("place", "id", "place.busy")});
    auto router = std::make_shared<Router>(AppState{}, std::move(api), RouterSettings{});
    HttpServerOptions options{2, 4};
    options.timeouts.gate = std::chrono::milliseconds(500);
    HttpServer server(router, "127.0.0.1", 0, options);
    const auto port = server.local_port();
    auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });
    std::vector<std::future<std::string>> holders;
    for (int n = 0; n < 2; ++n) {
        holders.push_back(std::async(std::launch::async, [port] { return qorva::exchange(port, get_request("/api/v1/places/1/read")); }));
    }
    ASSERT_TRUE(places.reach("1", 2));
    const int gone = connect_loopback(port);
    send_all(gone, get_request("/api/v1/places/1/read"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(gone);

    const std::string busy = qorva::exchange(port, get_request("/api/v1/places/1/read"));
    EXPECT_EQ(busy.rfind("HTTP/1.1 503", 0), 0u) << busy;
    EXPECT_NE(busy.find("retry-after: 5\r\n"), std::string::npos) << busy;
    EXPECT_NE(busy.find(R"("code":"place.busy")"), std::string::npos) << busy;

    places.release();
    for (auto& reply : holders) EXPECT_EQ(reply.get().rfind("HTTP/1.1 200", 0), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(places.now("1"), 0);
    // The place is free again: a request runs at once.
    EXPECT_EQ(qorva::exchange(port, get_request("/api/v1/places/1/read")).rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(places.ran("1"), 3) << "the two holders and the last; neither the refused nor the gone one";
    server.stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// A flood of requests refused by a lane that stands still (a page looping
// its requests) writes one refusal line per cause and interval, and the
// count of the ones folded into it, not a line per request.
TEST(WorkGates, AFloodOfRefusalsWritesABoundedNumberOfLines) {
    using namespace std::chrono_literals;
    qorva::testing::LogCapture log("qorva");
    HeldPlaces places;
    RouteTable api;
    api.get("/places/{id}/read", places.handler(), {.gate = gate_by_id("place", "id", "place.busy")});
    // The exchange lines of the refused requests, as the inbound log gets them.
    std::mutex exchange_mutex;
    std::size_t responses = 0;
    std::int64_t folded = 0;
    RouterSettings settings;
    settings.exchange_log.write = [&](std::string_view event, const Json& fields) {
        const std::lock_guard lock(exchange_mutex);
        if (event == "incoming response" && fields["path"] == "/api/v1/places/1/read") ++responses;
        if (event == "refused more like this") folded += fields["count"].get<std::int64_t>();
    };
    auto router = std::make_shared<Router>(AppState{}, std::move(api), std::move(settings));
    HttpServerOptions options{2, 4};
    options.timeouts.gate = std::chrono::milliseconds(50);
    auto server = std::make_unique<HttpServer>(router, "127.0.0.1", 0, options);
    const auto port = server->local_port();
    auto serving = std::async(std::launch::async, [&] { return server->serve(nullptr); });
    std::vector<std::future<std::string>> holders;
    for (int n = 0; n < 2; ++n) {
        holders.push_back(std::async(std::launch::async,
                                     [port] { return qorva::exchange(port, get_request("/api/v1/places/1/read")); }));
    }
    ASSERT_TRUE(places.reach("1", 2));
    constexpr int kFlood = 100;
    int refused = 0;
    for (int n = 0; n < kFlood; ++n) {
        if (qorva::exchange(port, get_request("/api/v1/places/1/read")).rfind("HTTP/1.1 503", 0) == 0) ++refused;
    }
    EXPECT_EQ(refused, kFlood);
    places.release();
    for (auto& reply : holders) EXPECT_EQ(reply.get().rfind("HTTP/1.1 200", 0), 0u);
    server->stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    server.reset();  // the count of the last interval is written as the server goes
    const std::string text = log.text();
    std::size_t lines = 0;
    constexpr std::string_view kRefused = "request refused";
    for (auto at = text.find(kRefused); at != std::string::npos; at = text.find(kRefused, at + 1)) ++lines;
    // A 10 s interval: the flood's first line, and the count written at the stop.
    EXPECT_GE(lines, 1u) << text;
    EXPECT_LE(lines, 4u) << text;
    EXPECT_NE(text.find(" more like this within the interval, the last: request refused: its lane stood still"),
              std::string::npos)
        << text;
    // The refused requests' own lines: the two that held the place, a few
    // refusals, and a count for the rest.
    router->flush_refusals();
    const std::lock_guard lock(exchange_mutex);
    EXPECT_LE(responses, 2u + 4u) << "lines written for " << kFlood << " refusals";
    EXPECT_GE(folded, kFlood - 4);
}

// A route whose lane depends on where the request goes answers the busy
// code of the lane it waited in.
TEST(WorkGates, ABusyAnswerCarriesTheCodeOfTheLaneItWaitedIn) {
    HeldPlaces places;
    RouteTable api;
    api.get("/places/{id}/read", places.handler(),
            {.gate = std::make_shared<const WorkGate>(WorkGate{
                 .key = [](const AppState&, const PathParams& params, std::string_view) -> std::optional<std::string> {
                     return params.at("id") == "1" ? "far" : "near";
                 },
                 .busy_code = "place.busy",
                 .busy_code_of = [](std::string_view key) -> std::string_view {
                     return key == "far" ? "far.busy" : "place.busy";
                 }})});
    auto router = std::make_shared<Router>(AppState{}, std::move(api), RouterSettings{});
    HttpServerOptions options{2, 6};
    options.timeouts.gate = std::chrono::milliseconds(300);
    HttpServer server(router, "127.0.0.1", 0, options);
    const auto port = server.local_port();
    auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });
    std::vector<std::future<std::string>> holders;
    for (const char* id : {"1", "1", "2", "2"}) {
        holders.push_back(std::async(std::launch::async, [port, id] {
            return qorva::exchange(port, get_request(std::string("/api/v1/places/") + id + "/read"));
        }));
    }
    ASSERT_TRUE(places.reach("1", 2));
    ASSERT_TRUE(places.reach("2", 2));
    const struct {
        const char* id;
        const char* code;
    } cases[] = {{"1", R"("code":"far.busy")"}, {"2", R"("code":"place.busy")"}};
    for (const auto& c : cases) {
        const std::string busy = qorva::exchange(port, get_request(std::string("/api/v1/places/") + c.id + "/read"));
        EXPECT_EQ(busy.rfind("HTTP/1.1 503", 0), 0u) << busy;
        EXPECT_NE(busy.find(c.code), std::string::npos) << busy;
    }
    places.release();
    for (auto& reply : holders) EXPECT_EQ(reply.get().rfind("HTTP/1.1 200", 0), 0u);
    server.stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// A share mounted over a product's folder while requests wait: once the
// lanes' keys move, a request kept waiting behind a full lane is let in as
// soon as the lane it is counted in now has room, though nobody else comes
// to count the lanes again. Whether its holders went elsewhere or its own
// product did, it must not wait out its whole wait in the old line and be
// told to come back.
TEST(WorkGates, AWaiterIsLetInOnceItsLaneMovedAndHasRoom) {
    using namespace std::chrono_literals;
    // The wait is long beside the bound the test gives the waiter, so one
    // left in the old line is still waiting when the test gives up on it;
    // the holders and the client wait longer still, so neither ends first
    // and lets it in.
    constexpr auto kWait = 60s;
    constexpr auto kLetInWithin = 20s;
    constexpr auto kHeldAtMost = 90s;
    constexpr auto kClientWaits = 120s;
    const auto exchange_waiting = [kClientWaits](unsigned short port, const std::string& target) {
        const int fd = connect_loopback(port);
        qorva::testing::set_receive_timeout(fd, kClientWaits);
        send_all(fd, get_request(target));
        auto text = read_to_close(fd);
        ::close(fd);
        return text;
    };
    const struct {
        const char* name;
        const char* moves;  // the product whose folder the share is mounted over
    } cases[] = {
        {"the holders' product moved to the share", "1"},
        {"the waiter's own product moved to the share", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, std::string> lane_of = {{"1", "fs:local"}, {"2", "fs:local"}};
        std::map<std::string, int> asked;  // how often each product's lane was told
        int holding = 0;
        bool released = false;
        std::atomic<std::uint64_t> epoch{0};
        const auto gate = std::make_shared<const WorkGate>(WorkGate{
            .key = [&](const AppState&, const PathParams& params, std::string_view) -> std::optional<std::string> {
                std::lock_guard lock(mutex);
                ++asked[params.at("id")];
                changed.notify_all();
                const auto found = lane_of.find(params.at("id"));
                if (found == lane_of.end()) return std::nullopt;
                return found->second;
            },
            .busy_code = "place.busy",
            .workers = 2,
            .wait = std::chrono::duration_cast<std::chrono::milliseconds>(kWait)});
        RouteTable api;
        // Product 1's reads hang in its folder until the test lets them go.
        api.get("/places/{id}/read",
                [&](const AppState&, HttpRequest&) {
                    std::unique_lock lock(mutex);
                    ++holding;
                    changed.notify_all();
                    changed.wait_for(lock, kHeldAtMost, [&] { return released; });
                    --holding;
                    return HttpResponse::text(200, "read");
                },
                {.gate = gate});
        api.get("/places/{id}/look",
                [](const AppState&, HttpRequest& request) { return HttpResponse::text(200, "look " + request.path_params.at("id")); },
                {.gate = gate});
        auto router = std::make_shared<Router>(AppState{}, std::move(api), RouterSettings{});
        HttpServerOptions options{2, 6};
        options.lane_epoch = [&epoch] { return epoch.load(); };
        HttpServer server(router, "127.0.0.1", 0, options);
        const auto port = server.local_port();
        auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });
        const auto release = [&] {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        };
        std::vector<std::future<std::string>> holders;
        std::future<std::string> waiter;
        // A check that ends the case early still lets the holders go before
        // their clients are waited for, so the case ends with it.
        struct ReleaseAtEnd {
            std::function<void()> release;
            ~ReleaseAtEnd() { release(); }
        } release_at_end{release};

        for (int n = 0; n < 2; ++n) {
            holders.push_back(std::async(std::launch::async, [&] { return exchange_waiting(port, "/api/v1/places/1/read"); }));
        }
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return holding == 2; }))
                << "product 1's two requests did not come to hold the local lane within 10 s";
        }
        waiter = std::async(std::launch::async, [&] { return exchange_waiting(port, "/api/v1/places/2/look"); });
        {
            // Its lane is told as it comes, and it enters the line at once
            // after; one that came after the move would count the lanes
            // itself, and prove nothing.
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return asked["2"] > 0; }))
                << "product 2's request never reached its lane within 10 s";
        }
        EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout) << "product 2's request went into a full lane";

        // The share comes; no request enters after it to count the lanes again.
        {
            std::lock_guard lock(mutex);
            lane_of[c.moves] = "fs:share";
        }
        ++epoch;
        const bool let_in = waiter.wait_for(kLetInWithin) == std::future_status::ready;
        EXPECT_TRUE(let_in) << "the waiting request was not let in within "
                            << std::chrono::duration_cast<std::chrono::seconds>(kLetInWithin).count()
                            << " s of its lane's move: it waits on in the old lane's line";
        release();
        // Let go, the holders free the old lane, so even a waiter left in it ends.
        ASSERT_EQ(waiter.wait_for(20s), std::future_status::ready) << "the waiter did not end once the holders left";
        const std::string reply = waiter.get();
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
        EXPECT_NE(reply.find("look 2"), std::string::npos) << reply;
        for (auto& held : holders) {
            ASSERT_EQ(held.wait_for(20s), std::future_status::ready) << "a holder did not end within 20 s of its release";
            const std::string text = held.get();
            EXPECT_EQ(text.rfind("HTTP/1.1 200", 0), 0u) << text;
        }
        server.stop();
        EXPECT_EQ(serving.wait_for(5s), std::future_status::ready) << "the server did not stop within 5 s";
    }
}

// Answers that wait for their turn (AnswerWait) hold no worker while they
// wait: with two workers, six waiting leave another route answering. The
// turn coming builds the answer on a worker; the limit passing builds it
// too (the answer says how it ends without one); a client that hangs up is
// given up instead.
TEST(AnswerWaits, WaitForTheirTurnWithoutAWorker) {
    std::mutex mutex;
    std::vector<std::function<void()>> turns;
    std::atomic<int> abandoned{0};
    RouteTable api;
    api.get("/turn/{limit}", [&](const AppState&, HttpRequest& request) {
        const auto turn_came = std::make_shared<std::atomic<bool>>(false);
        HttpResponse response;
        response.wait = std::make_shared<AnswerWait>(AnswerWait{
            .start =
                [&, turn_came](std::function<void()> ready) {
                    std::lock_guard lock(mutex);
                    turns.push_back([turn_came, ready] {
                        turn_came->store(true);
                        ready();
                    });
                },
            .abandon = [&] { ++abandoned; },
            .then = [turn_came] { return HttpResponse::text(200, turn_came->load() ? "my turn" : "no turn"); },
            .limit = std::chrono::milliseconds(std::stoi(request.path_params.at("limit")))});
        return response;
    });
    api.get("/other", [](const AppState&, HttpRequest&) { return HttpResponse::text(200, "other"); });
    auto router = std::make_shared<Router>(AppState{}, std::move(api), RouterSettings{});
    HttpServer server(router, "127.0.0.1", 0, HttpServerOptions{2, 2});
    const auto port = server.local_port();
    auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });
    const auto waiting_turns = [&] {
        std::lock_guard lock(mutex);
        return turns.size();
    };

    std::vector<std::future<std::string>> waiting;
    for (int n = 0; n < 6; ++n) {
        waiting.push_back(std::async(std::launch::async, [port] { return qorva::exchange(port, get_request("/api/v1/turn/20000")); }));
    }
    ASSERT_TRUE(qorva::testing::wait_until([&] { return waiting_turns() == 6; }, std::chrono::seconds(10)));
    EXPECT_NE(qorva::exchange(port, get_request("/api/v1/other")).find("\r\n\r\nother"), std::string::npos);

    const int gone = connect_loopback(port);
    send_all(gone, get_request("/api/v1/turn/20000"));
    ASSERT_TRUE(qorva::testing::wait_until([&] { return waiting_turns() == 7; }, std::chrono::seconds(10)));
    ::close(gone);
    EXPECT_TRUE(qorva::testing::wait_until([&] { return abandoned.load() == 1; }, std::chrono::seconds(10)));

    const std::string late = qorva::exchange(port, get_request("/api/v1/turn/200"));
    EXPECT_NE(late.find("\r\n\r\nno turn"), std::string::npos) << late;

    {
        std::lock_guard lock(mutex);
        for (auto& turn : turns) turn();
    }
    for (auto& reply : waiting) EXPECT_NE(reply.get().find("\r\n\r\nmy turn"), std::string::npos);
    EXPECT_EQ(abandoned.load(), 1);
    server.stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace qorva
