// An MCP client speaking plain HTTP/1.1 to the real listener on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <tuple>
#include <chrono>
#include <cctype>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mcp_test_tools.hpp"
#include "core/error.hpp"
#include "http/server.hpp"
#include "http/mcp/endpoints.hpp"
#include "http/route_table.hpp"
#include "http/router.hpp"
#include "support/http_test_client.hpp"

namespace qorva {
namespace {

using namespace mcp_testing;
using qorva::testing::connect_loopback;

// Runs an HttpServer on a loopback port and talks to it over raw sockets, so that HTTP framing,
// guards, sessions and event streams are checked together. SetUp builds the router and serves on a
// second thread; TearDown stops the server and then joins that thread. exchange, and post on top
// of it, use a new connection for each request, so the Mcp-Session-Id header alone ties requests
// to a session. open_stream keeps its connection open on success and hands the socket to the
// caller, who has to close it.
struct Reply {
    // Stays 0 when the connection ended before a full status line arrived.
    int status = 0;
    std::string head;
    std::string body;
    // `name` in lower case; header names compare without case.
    std::string header(const std::string& name) const {
        // The lowered copy serves for searching only. Lowering keeps the length, so a position
        // found in it also holds in head, and the value comes back with its case intact, as a
        // session id needs.
        std::string lower = head;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The leading line break ties the match to the start of a header line, so the name is not
        // found inside another header's name or value.
        const std::string key = "\r\n" + name + ": ";
        const auto at = lower.find(key);
        if (at == std::string::npos) return {};
        const auto start = at + key.size();
        // head ends before the blank line, so the last header has no line break after it. find
        // then gives npos, the count stays huge, and substr runs to the end.
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// One request on its own connection ("Connection: close"), read to the end.
Reply exchange(unsigned short port, const std::string& method, const std::string& path, const std::string& host,
               const std::string& extra_headers, const std::string& body) {
    const int fd = connect_loopback(port);
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra_headers +
                                "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body;
    EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string raw;
    char buffer[4096];
    // recv returns 0 once the server closes, and that ends the loop. This relies on the
    // Connection: close sent above; on a kept-alive connection the read would go on waiting.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    Reply reply;
    const auto split = raw.find("\r\n\r\n");
    // Without a blank line split is npos, so everything received becomes the head and the body
    // stays empty.
    reply.head = raw.substr(0, split);
    reply.body = split == std::string::npos ? "" : raw.substr(split + 4);
    // In "HTTP/1.1 200 OK" the code is the three characters from offset 9, so at least 12 must be
    // there before they are cut out.
    if (raw.size() > 12) reply.status = std::stoi(raw.substr(9, 3));
    return reply;
}

class McpOverLoopback : public ::testing::Test {
protected:
    std::shared_ptr<std::atomic<int>> created = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<HttpServer> server;
    std::thread serving;
    unsigned short port = 0;

    void SetUp() override {
        const auto guard = token_guard(std::make_shared<std::atomic<int>>(0), "run-token", "session-1");
        RouteTable api;
        api.set_fallback(api_not_found);
        // Both paths share the guard and the creation counter, so a session refused on the other
        // path is refused for belonging elsewhere.
        mount_mcp_endpoints(api, {{"/explore/mcp", guard, test_tools(created)},
                                  {"/explore/mcp/document", guard, test_tools(created)}});
        RouterSettings settings;
        // Lets the Host docs.internal pass the router, so that the 403 in SessionToolsAndRefusals
        // is the transport's own.
        settings.listen_host = "docs.internal";
        auto router = std::make_shared<Router>(AppState{}, std::move(api), settings);
        // Port 0 asks the system for a free port, so test runs side by side do not collide. The
        // number is read back before the serving thread starts.
        server = std::make_unique<HttpServer>(router, "127.0.0.1", 0);
        port = server->local_port();
        serving = std::thread([this] { server->serve([] {}); });
    }
    void TearDown() override {
        // join waits for serve to return, so stop has to come first. The join cannot be left out
        // either: destroying a joinable std::thread ends the process.
        server->stop();
        serving.join();
    }

    Reply post(const std::string& path, const Json& body, const std::string& session = {},
               const std::string& token = "run-token", const std::string& host = "127.0.0.1") {
        std::string headers = "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n";
        // An empty token or session drops the whole header instead of sending an empty value.
        if (!token.empty()) headers += "Authorization: Bearer " + token + "\r\n";
        if (!session.empty()) headers += "Mcp-Session-Id: " + session + "\r\n";
        // Callers give a bare host name; the real port is added here because it is known only at
        // run time.
        return exchange(port, "POST", "/api/v1" + path, host + ":" + std::to_string(port), headers, to_json_text(body));
    }

    // Opens the session's event stream on a connection of its own and reads
    // up to the first keep-alive comment, or to the end of a refusal.
    // Returns the connection (or -1 after a refusal) and what was read.
    std::pair<int, std::string> open_stream(const std::string& session) {
        const int fd = connect_loopback(port);
        if (fd < 0) return {-1, "no connection"};
        // There is no Connection: close here, since this connection is meant to stay open after
        // the first bytes.
        const std::string request = "GET /api/v1/explore/mcp HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                    "\r\nAccept: text/event-stream\r\nAuthorization: Bearer run-token\r\n"
                                    "Mcp-Session-Id: " + session + "\r\n\r\n";
        std::string raw;
        if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
            ::close(fd);
            return {-1, raw};
        }
        char buffer[4096];
        // Header lines end in \r\n, so a colon followed by two bare line feeds can match only in
        // the event stream itself.
        while (raw.find(":\n\n") == std::string::npos) {
            // A status line that is still arriving, such as "HTTP/1.1 2", also counts as refused
            // here, which does no harm: the loop stops only once the blank line after the headers
            // is in.
            const bool refused = raw.starts_with("HTTP/1.1 ") && !raw.starts_with("HTTP/1.1 200");
            if (refused && raw.find("\r\n\r\n") != std::string::npos) break;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            raw.append(buffer, static_cast<std::size_t>(got));
        }
        // From here on the caller owns the socket; on the other ways out it is closed and -1 is
        // returned.
        if (raw.starts_with("HTTP/1.1 200") && raw.find(":\n\n") != std::string::npos) return {fd, raw};
        ::close(fd);
        return {-1, raw};
    }
};

TEST_F(McpOverLoopback, SessionToolsAndRefusals) {
    const Reply opened = post("/explore/mcp", initialize_message());
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::string session = opened.header("mcp-session-id");
    ASSERT_FALSE(session.empty()) << opened.head;

    const Reply listed = post("/explore/mcp", rpc(2, "tools/list"), session);
    EXPECT_EQ(parse_json_strict(listed.body)["result"]["tools"][0]["name"], "echo");
    const Reply called = post("/explore/mcp", tool_call(3, "echo", Json{{"text", "over http"}}), session);
    EXPECT_EQ(parse_json_strict(called.body)["result"]["content"][0]["text"], "over http|session-1");

    const Reply elsewhere = post("/explore/mcp/document", rpc(4, "ping"), session);
    EXPECT_EQ(elsewhere.status, 404);
    EXPECT_EQ(elsewhere.body, "Not Found: Session not found");

    // Token and session are both valid, so the Host header alone accounts for the refusal.
    const Reply foreign = post("/explore/mcp", rpc(5, "ping"), session, "run-token", "docs.internal");
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, "Forbidden: Host header is not allowed");

    const Reply tokenless = post("/explore/mcp", initialize_message(), {}, "");
    EXPECT_EQ(tokenless.status, 401);
    EXPECT_EQ(parse_json_strict(tokenless.body)["code"], "bridge.unauthorized");
    // Still 1 from the first initialize: the tokenless one was stopped by the guard before a tool
    // server was made.
    EXPECT_EQ(*created, 1);

    // Goes through exchange directly because post can send nothing but POST.
    const Reply ended = exchange(port, "DELETE", "/api/v1/explore/mcp", "127.0.0.1:" + std::to_string(port),
                                 "Authorization: Bearer run-token\r\nMcp-Session-Id: " + session + "\r\n", "");
    EXPECT_EQ(ended.status, 200);
    EXPECT_EQ(post("/explore/mcp", rpc(6, "ping"), session).status, 404);
}

TEST_F(McpOverLoopback, EventStreamEndsWithItsSession) {
    const std::string session = post("/explore/mcp", initialize_message()).header("mcp-session-id");
    ASSERT_FALSE(session.empty());

    auto [fd, raw] = open_stream(session);
    ASSERT_GE(fd, 0) << raw;
    EXPECT_NE(raw.find("text/event-stream"), std::string::npos) << raw;
    char buffer[4096];

    // Sent on a second connection while the stream still holds the first, so the server has to
    // handle both at the same time.
    const Reply ended = exchange(port, "DELETE", "/api/v1/explore/mcp", "127.0.0.1:" + std::to_string(port),
                                 "Authorization: Bearer run-token\r\nMcp-Session-Id: " + session + "\r\n", "");
    EXPECT_EQ(ended.status, 200);
    // The stream's last chunk follows; the connection stays usable or closes, never hangs.
    while (raw.find("0\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // A zero-length chunk ends a chunked body. If the server just dropped the connection, the loop
    // above would stop too, but this check would fail.
    EXPECT_NE(raw.find("0\r\n\r\n"), std::string::npos) << raw;
}

// An agent that is killed leaves its stream's connection closed from its
// side only: the server notices the hang-up while the stream is idle, ends
// the stream, and the session may open a new one (instead of being refused
// as still streaming until a keep-alive comment fails, many seconds on).
TEST_F(McpOverLoopback, ClientThatHangsUpFreesItsStream) {
    const std::string session = post("/explore/mcp", initialize_message()).header("mcp-session-id");
    ASSERT_FALSE(session.empty());
    auto [fd, raw] = open_stream(session);
    ASSERT_GE(fd, 0) << raw;
    // Shows that the slot really is taken while the first stream lives; without this, the later
    // success would prove nothing about the hang-up.
    auto [refused, refusal] = open_stream(session);
    EXPECT_LT(refused, 0);
    EXPECT_TRUE(refusal.starts_with("HTTP/1.1 409")) << refusal;

    ::close(fd);
    // Well within the keep-alive time: before it, only the hang-up check can free the stream.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int reopened = -1;
    std::string last;
    // The server notices the hang-up at some later check and not at once, so this keeps trying. A
    // refused attempt has already closed its own socket, so the tries do not pile up connections.
    while (reopened < 0 && std::chrono::steady_clock::now() < give_up) {
        std::tie(reopened, last) = open_stream(session);
        if (reopened < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(reopened, 0) << last;
    ::close(reopened);
}

}  // namespace
}  // namespace qorva
