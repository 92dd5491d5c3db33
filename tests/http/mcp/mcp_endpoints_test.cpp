#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mcp_test_tools.hpp"
#include "core/error.hpp"
#include "http/mcp/endpoints.hpp"
#include "http/route_table.hpp"
#include "http/router.hpp"

namespace qorva {
namespace {

using namespace mcp_testing;

// Sends requests through a Router with four mounted MCP endpoints to check how routing, guards and
// sessions work together. The two exploration paths share one guard and so one check counter,
// direct-write has a guard of its own, and the screenshot path has none. Requests go through send,
// which adds the API prefix and the bearer token; a test that needs a session calls open first and
// passes the returned id on. The counters then show how far a refused request got.
class McpEndpoints : public ::testing::Test {
protected:
    // The tool factories hold their own copies of this pointer, so they and the test read and
    // raise the same number.
    std::shared_ptr<std::atomic<int>> created = std::make_shared<std::atomic<int>>(0);
    // Counts checks on the two exploration paths; direct-write gets a separate counter, so its
    // requests leave this one alone.
    std::shared_ptr<std::atomic<int>> bridge_checks = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<Router> router;

    void SetUp() override {
        const auto bridge_guard = token_guard(bridge_checks, "good", "exploration-session-5");
        const std::vector<McpEndpoint> endpoints = {
            {"/explore/mcp", bridge_guard, test_tools(created)},
            {"/explore/mcp/document", bridge_guard, test_tools(created)},
            {"/direct-write/mcp", token_guard(std::make_shared<std::atomic<int>>(0), "good", "direct-write-run"),
             test_tools(created)},
            // The authoring screenshot guard is left unset on purpose.
            {"/authoring/screenshot/mcp", {}, {}},
        };
        RouteTable api;
        api.set_fallback(api_not_found);
        mount_mcp_endpoints(api, endpoints);
        RouterSettings settings;
        // Together with port 9001 this lets a request with Host docs.internal:9001 through the
        // router, which ForeignHostIsRefusedAfterTheGuard needs to reach the guard and the
        // transport.
        settings.listen_host = "docs.internal";
        // An empty AppState will do, because the test guards and tool factories ignore the state
        // they are given.
        router = std::make_unique<Router>(AppState{}, std::move(api), settings);
        router->set_bound_port(9001);
    }

    HttpResponse send(HttpRequest request, const char* token = "good") {
        request.target = "/api/v1" + request.path;
        // A null token leaves the header out altogether, which is a different case from sending a
        // wrong token.
        if (token) request.headers.emplace("Authorization", std::string("Bearer ") + token);
        return router->handle(request);
    }
    std::string open(const std::string& path) {
        const HttpResponse response = send(mcp_post(path, initialize_message()));
        // A fatal ASSERT needs a void function, so a failure here is recorded and the test goes
        // on, with an empty id if the header is missing. mcp_post then sends no session header.
        EXPECT_EQ(response.status, 200) << response.body;
        return response.header("Mcp-Session-Id").value_or("");
    }
};

TEST_F(McpEndpoints, ClientOpensSessionListsAndCallsATool) {
    const std::string session = open("/explore/mcp");
    const Json list = parse_json_strict(send(mcp_post("/explore/mcp", rpc(2, "tools/list"), session)).body);
    EXPECT_EQ(list["result"]["tools"].size(), 3u);
    const HttpResponse called = send(mcp_post("/explore/mcp", tool_call(3, "echo", Json{{"text", "a"}}), session));
    ASSERT_EQ(called.status, 200);
    // The tool sees the access record its guard attached.
    EXPECT_EQ(parse_json_strict(called.body)["result"]["content"][0]["text"], "a|exploration-session-5");

    const std::string writing = open("/direct-write/mcp");
    const HttpResponse direct = send(mcp_post("/direct-write/mcp", tool_call(4, "echo"), writing));
    // The call has no text argument, so nothing stands before the bar; the part after it is the
    // record from this endpoint's own guard.
    EXPECT_EQ(parse_json_strict(direct.body)["result"]["content"][0]["text"], "|direct-write-run");
}

TEST_F(McpEndpoints, SessionsBelongToOneEndpoint) {
    const std::string session = open("/explore/mcp");
    // The document path has the same guard as the session's own path, so its 404 comes from the
    // session lookup and not from the guard.
    for (const char* other : {"/explore/mcp/document", "/direct-write/mcp"}) {
        const HttpResponse response = send(mcp_post(other, rpc(2, "ping"), session));
        EXPECT_EQ(response.status, 404) << other;
        EXPECT_EQ(response.body, "Not Found: Session not found");
    }
    // The refused attempts elsewhere must leave the session usable where it was opened.
    EXPECT_EQ(send(mcp_post("/explore/mcp", rpc(2, "ping"), session)).status, 200);
}

TEST_F(McpEndpoints, BothExplorationEndpointsPassTheSameGuard) {
    for (const char* path : {"/explore/mcp", "/explore/mcp/document"}) {
        // The accepted request further down passes the guard too, so each path compares with a
        // fresh snapshot instead of a fixed number.
        const int before = *bridge_checks;
        const HttpResponse refused = send(mcp_post(path, initialize_message()), "wrong");
        EXPECT_EQ(refused.status, 401) << path;
        EXPECT_EQ(parse_json_strict(refused.body)["code"], "bridge.unauthorized");
        // token_guard counts before it looks at the token, so a refused request shows up here as
        // well.
        EXPECT_EQ(*bridge_checks, before + 1);
        EXPECT_EQ(send(mcp_post(path, initialize_message())).status, 200) << path;
    }
}

TEST_F(McpEndpoints, GuardRefusalsCreateNoSession) {
    EXPECT_EQ(send(mcp_post("/explore/mcp", initialize_message()), nullptr).status, 401);
    HttpRequest remote = mcp_post("/explore/mcp", initialize_message());
    // The token is still the good one. token_guard looks at the peer address first, so the answer
    // is its 400 and not a 401.
    remote.remote_addr = "192.168.1.9:4000";
    EXPECT_EQ(send(remote).status, 400);
    EXPECT_EQ(*created, 0);

    // No guard installed: refused, never served unchecked.
    const HttpResponse unguarded = send(mcp_post("/authoring/screenshot/mcp", initialize_message()));
    EXPECT_EQ(unguarded.status, 401);
    EXPECT_EQ(*created, 0);
}

TEST_F(McpEndpoints, ForeignHostIsRefusedAfterTheGuard) {
    HttpRequest request = mcp_post("/explore/mcp", initialize_message());
    // emplace would not replace the Host that mcp_post has set, so the old one has to go first.
    request.headers.erase("Host");
    request.headers.emplace("Host", "docs.internal:9001");  // passes the router, not the transport
    const int before = *bridge_checks;
    const HttpResponse response = send(request);
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(response.body, "Forbidden: Host header is not allowed");
    // The counter went up although the answer is 403, which shows the guard running before the
    // transport's host check.
    EXPECT_EQ(*bridge_checks, before + 1);
    EXPECT_EQ(*created, 0);
}

TEST_F(McpEndpoints, OnlyTheExactPathsAreEndpoints) {
    // An endpoint path does not match as a prefix; /explore/mcp/document works because it is
    // mounted by itself.
    const HttpResponse below = send(mcp_post("/explore/mcp/extra", initialize_message()));
    EXPECT_EQ(below.status, 404);
    EXPECT_EQ(parse_json_strict(below.body)["code"], "http.notFound");

    HttpRequest put = mcp_post("/direct-write/mcp", rpc(1, "ping"));
    put.method = "PUT";
    EXPECT_EQ(send(put).status, 405);

    HttpRequest options = mcp_post("/explore/mcp", Json());
    options.method = "OPTIONS";
    const int before = *bridge_checks;
    // Sent without a token and still answered with 200: OPTIONS is handled before the guard, and
    // the unchanged counter confirms it.
    EXPECT_EQ(send(options, nullptr).status, 200);
    EXPECT_EQ(*bridge_checks, before);
}

}  // namespace
}  // namespace qorva
