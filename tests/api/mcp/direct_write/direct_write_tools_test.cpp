// The direct-write endpoint: its guard, and the tools as an MCP client sees
// them (the catalogue, error results it can read, and the protocol errors).
#include <gtest/gtest.h>

#include "api/mcp/direct_write/direct_write_tools.hpp"
#include "core/error.hpp"
#include "tests/services/direct_write/direct_write_support.hpp"
#include "tests/http/mcp/mcp_test_tools.hpp"
#include "support/test_support.hpp"

namespace qorva::direct_write {
namespace {

using namespace qorva::mcp_testing;

using qorva::testing::status_and_code_of;

HttpRequest mcp_request(std::string peer, std::optional<std::string> authorization) {
    HttpRequest request;
    request.remote_addr = std::move(peer);
    if (authorization) request.headers.emplace("Authorization", *authorization);
    return request;
}

// Sends MCP messages straight to the service, with the access value supplied by the test instead
// of the guard. A test must call open() first, because every later message carries the session id
// it stores.
class DirectWriteMcpTest : public testing::DirectWriteFixture, public ::testing::Test {
protected:
    Json call(const Json& message, const std::any& access) {
        const HttpResponse response = mcp.handle(state, mcp_post("/api/v1/direct-write/mcp", message, session), access);
        // The status stays 200 even when a tool refuses or the protocol reports an error. The
        // failure is found in the JSON body.
        EXPECT_EQ(response.status, 200) << response.body;
        return parse_json_strict(response.body);
    }

    // Returns void because ASSERT_EQ leaves the function with a plain return. A missing session
    // header gives an empty id.
    void open() {
        const HttpResponse opened = mcp.handle(state, mcp_post("/api/v1/direct-write/mcp", initialize_message()));
        ASSERT_EQ(opened.status, 200) << opened.body;
        session = opened.header("Mcp-Session-Id").value_or("");
    }

    McpService mcp{build_direct_write_tool_router};
    std::string session;
};

TEST_F(DirectWriteMcpTest, TheGuardAdmitsOnlyLoopbackPeersWithALiveRunToken) {
    const auto run_id = started(command({21}));
    const auto token = launched[0].token;
    // The peer is judged before the token, so a remote peer without a header gets "localOnly".
    // "Bearer" and "bearer" are accepted but "BEARER" is not. An unusable header counts as a
    // missing token, while an empty or unknown token, or one after two spaces, is invalid.
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
        {"127.0.0.1:4000", "Bearer " + token, "ok"},
        {"127.1.2.3:4000", "bearer " + token, "ok"},
        {"[::1]:4000", "Bearer " + token, "ok"},
        {"[::ffff:127.0.0.1]:4000", "Bearer " + token, "400 directWrite.localOnly"},
        {"10.0.0.5:4000", std::nullopt, "400 directWrite.localOnly"},
        {"127.0.0.1:4000", std::nullopt, "401 directWrite.tokenMissing"},
        {"127.0.0.1:4000", "BEARER " + token, "401 directWrite.tokenMissing"},
        {"127.0.0.1:4000", "Basic " + token, "401 directWrite.tokenMissing"},
        {"127.0.0.1:4000", "Bearer " + token + "\xC3\xA9", "401 directWrite.tokenMissing"},
        {"127.0.0.1:4000", std::string("Bearer "), "401 directWrite.tokenInvalid"},
        {"127.0.0.1:4000", "Bearer  " + token, "401 directWrite.tokenInvalid"},
        {"127.0.0.1:4000", std::string("Bearer x"), "401 directWrite.tokenInvalid"},
    };
    for (const auto& [peer, authorization, expected] : cases) {
        std::any access;
        // The assignment inside the lambda keeps the granted access for the check below. A refusal
        // throws and leaves it empty.
        const auto outcome = status_and_code_of([&] { access = direct_write_auth_middleware(state, mcp_request(peer, authorization)); });
        EXPECT_EQ(outcome, expected) << peer << " " << authorization.value_or("(none)");
        if (outcome == "ok") {
            EXPECT_EQ(std::any_cast<DirectWriteAccess>(access).run_id, run_id);
        }
    }
    // The same token was admitted above. Once its run is cancelled it is refused as invalid, so a
    // token lasts no longer than its run.
    service->cancel_direct_write(state, run_id);
    EXPECT_EQ(status_and_code_of([&] { direct_write_auth_middleware(state, mcp_request("127.0.0.1:1", "Bearer " + token)); }),
              "401 directWrite.tokenInvalid");
}

TEST_F(DirectWriteMcpTest, ToolsAreListedWithTheirSchemasAndRefusalsComeBackAsReadableResults) {
    open();
    const auto run_id = started(command({11}));
    // Built by hand with the run id, in the form the guard would hand over, so this test covers
    // the tools alone.
    const std::any access = DirectWriteAccess{run_id};

    const auto tools = call(rpc(2, "tools/list"), access)["result"]["tools"];
    ASSERT_EQ(tools.size(), 3u);
    std::map<std::string, Json> by_name;
    // Keyed by name so that the checks do not depend on the order in which the tools are listed.
    for (const auto& tool : tools) by_name[tool["name"]] = tool["inputSchema"];
    EXPECT_EQ(by_name["direct_write_save"]["title"], "SaveToolInput");
    EXPECT_EQ(by_name["direct_write_save"]["required"], (Json{"featureId", "nodeId", "markdown"}));
    EXPECT_EQ(by_name["direct_write_progress"]["required"], Json{"featureId"});
    EXPECT_EQ(by_name["direct_write_finish"]["type"], "object");

    // Node 12 is one of three targets under feature 11, so the first save reports 1 of 3. The
    // result is JSON carried as text, compared as an exact string.
    auto reply = call(tool_call(3, "direct_write_save", Json{{"featureId", 11}, {"nodeId", 12}, {"markdown", "# Create"}}),
                      access);
    EXPECT_EQ(reply["result"]["isError"], false);
    EXPECT_EQ(reply["result"]["content"][0]["text"], R"({"completedNodes":1,"ok":true,"totalNodes":3})");

    // Node 1 is not a target of the run. The refusal is a normal result with isError set, so the
    // client can read the code and message and continue.
    reply = call(tool_call(4, "direct_write_save", Json{{"featureId", 11}, {"nodeId", 1}, {"markdown", "# Home"}}), access);
    EXPECT_EQ(reply["result"]["isError"], true);
    EXPECT_EQ(reply["result"]["content"][0]["text"],
              R"({"code":"directWrite.nodeNotTarget","message":"Direct write node not target."})");

    // Arguments that do not fit the record never reach the tool.
    reply = call(tool_call(5, "direct_write_save", Json{{"featureId", "11"}, {"nodeId", 12}, {"markdown", "# x"}}), access);
    // The string "11" is not converted to a number. The call ends as a protocol error with the
    // JSON-RPC code for invalid params, not as a tool result.
    EXPECT_EQ(reply["error"]["code"], -32602);
    reply = call(tool_call(6, "direct_write_progress", Json::object()), access);
    EXPECT_EQ(reply["error"]["code"], -32602);

    // A call that did not pass the guard.
    reply = call(tool_call(7, "direct_write_finish"), std::any{});
    EXPECT_EQ(reply["error"]["code"], -32603);
    EXPECT_EQ(reply["error"]["message"], "缺少批量直写上下文");
    EXPECT_FALSE(reply["error"].contains("data"));
}

}  // namespace
}  // namespace qorva::direct_write
