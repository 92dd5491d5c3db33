// The MCP endpoints start-up mounts beside the routes: each path of the list
// with its own guard in front of it (told apart by the codes it refuses
// with) and a tool server behind it; nothing below a path is an endpoint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/mcp_tools.hpp"
#include "core/json.hpp"
#include "http/route_table.hpp"
#include "http/router.hpp"
#include "tests/http/mcp/mcp_test_tools.hpp"

namespace qorva {
namespace {

using mcp_testing::initialize_message;
using mcp_testing::mcp_post;

// Checks the list by itself first, then mounts the same list in a router and tells each guard by
// the refusal that comes back.
TEST(McpEndpointList, EachEndpointIsGuardedByItsOwnGuard) {
    const struct {
        const char* path;
        const char* off_loopback;   // 400
        const char* without_token;  // 401
    } cases[] = {
        {"/explore/mcp", "exploration.bridgeLocalOnly", "exploration.bridgeTokenMissing"},
        {"/explore/mcp/document", "exploration.bridgeLocalOnly", "exploration.bridgeTokenMissing"},
        {"/direct-write/mcp", "directWrite.localOnly", "directWrite.tokenMissing"},
        {"/authoring/screenshot/mcp", "authoring.screenshotLocalOnly", "authoring.screenshotTokenMissing"},
    };
    const auto endpoints = mcp_endpoints();
    std::vector<std::string> paths;
    for (const auto& endpoint : endpoints) {
        paths.push_back(endpoint.path);
        EXPECT_TRUE(endpoint.guard) << endpoint.path;
        EXPECT_TRUE(endpoint.tools) << endpoint.path;
    }
    std::vector<std::string> expected;
    for (const auto& c : cases) expected.emplace_back(c.path);
    // Comparing whole vectors makes order count too: an endpoint added, dropped or moved in the
    // list needs the same change in the table above.
    EXPECT_EQ(paths, expected);

    RouteTable api;
    api.set_fallback(api_not_found);
    // Mounting has to come before the table is moved into the router below.
    mount_mcp_endpoints(api, endpoints);
    RouterSettings settings;
    settings.listen_host = "docs.internal";
    Router router(AppState{}, std::move(api), settings);
    router.set_bound_port(9001);
    // Folds a reply into one string, such as "400 directWrite.localOnly", so one comparison covers
    // status and code; a body without a code leaves nothing after the space. The request is taken
    // by value, so setting its target leaves the caller's alone.
    const auto answer = [&](HttpRequest request) {
        request.target = "/api/v1" + request.path;
        const HttpResponse response = router.handle(request);
        return std::to_string(response.status) + " " + parse_json_strict(response.body).value("code", "");
    };
    for (const auto& c : cases) {
        HttpRequest remote = mcp_post(c.path, initialize_message());
        remote.remote_addr = "192.168.1.9:4000";
        // With a token present, the 400 can only be about the address, not about a missing token.
        remote.headers.emplace("Authorization", "Bearer some-token");
        EXPECT_EQ(answer(remote), std::string("400 ") + c.off_loopback) << c.path;
        EXPECT_EQ(answer(mcp_post(c.path, initialize_message())), std::string("401 ") + c.without_token) << c.path;
    }
    // Were /explore/mcp matched as a prefix, its guard would answer this tokenless request with
    // 401 exploration.bridgeTokenMissing instead.
    EXPECT_EQ(answer(mcp_post("/explore/mcp/extra", initialize_message())), "404 http.notFound");
}

}  // namespace
}  // namespace qorva
