// The direct-write tools as an MCP client sees them: the catalogue, error
// results it can read, and the protocol errors.
#include <gtest/gtest.h>

#include "direct_write_support.hpp"
#include "services/direct_write/mcp_tools.hpp"
#include "tests/http/mcp/mcp_test_tools.hpp"

namespace qorva::direct_write {
namespace {

using namespace qorva::mcp_testing;

// Plays an MCP client against the direct-write tool router, with requests handed straight to the
// service's handler. open() sends the initialize message and keeps the session id from the
// response header, and call() then posts messages under that id and returns the parsed body. The
// access value passed beside a request names the run the tools act on, so a run has to be started
// before it can be built.
class DirectWriteMcpTest : public testing::DirectWriteFixture, public ::testing::Test {
protected:
    // Refused tool calls and protocol errors also arrive with status 200, so the outcome has to be
    // read from "result" or "error" in the body.
    Json call(const Json& message, const std::any& access) {
        const HttpResponse response = mcp.handle(state, mcp_post("/api/v1/direct-write/mcp", message, session), access);
        EXPECT_EQ(response.status, 200) << response.body;
        return parse_json_strict(response.body);
    }

    void open() {
        const HttpResponse opened = mcp.handle(state, mcp_post("/api/v1/direct-write/mcp", initialize_message()));
        ASSERT_EQ(opened.status, 200) << opened.body;
        session = opened.header("Mcp-Session-Id").value_or("");
    }

    // The service gets the router's builder, so the requests below reach the real direct-write
    // tools.
    McpService mcp{build_direct_write_tool_router};
    std::string session;
};

TEST_F(DirectWriteMcpTest, ToolsAreListedWithTheirSchemasAndRefusalsComeBackAsReadableResults) {
    open();
    const auto run_id = started(command({11}));
    // Stands in for what the guard hands over after matching a token to its run.
    const std::any access = DirectWriteAccess{run_id};

    const auto tools = call(rpc(2, "tools/list"), access)["result"]["tools"];
    ASSERT_EQ(tools.size(), 3u);
    std::map<std::string, Json> by_name;
    for (const auto& tool : tools) by_name[tool["name"]] = tool["inputSchema"];
    EXPECT_EQ(by_name["direct_write_save"]["title"], "SaveToolInput");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(by_name["direct_write_save"]["required"], (Json{"featureId", "nodeId", "markdown"}));
    EXPECT_EQ(by_name["direct_write_progress"]["required"], Json{"featureId"});
    EXPECT_EQ(by_name["direct_write_finish"]["type"], "object");

    // Feature 11 gives three nodes to write: its overview and scenarios 12 and 13. Saving 12 makes
    // that one of three.
    auto reply = call(tool_call(3, "direct_write_save", Json{{"featureId", 11}, {"nodeId", 12}, {"markdown", "# Create"}}),
                      access);
    EXPECT_EQ(reply["result"]["isError"], false);
    EXPECT_EQ(reply["result"]["content"][0]["text"], R"({"completedNodes":1,"ok":true,"totalNodes":3})");

    // Node 1 is in the outline but outside this run. The refusal is a normal result with isError
    // set, so the agent can read the code and carry on.
    reply = call(tool_call(4, "direct_write_save", Json{{"featureId", 11}, {"nodeId", 1}, {"markdown", "# Home"}}), access);
    EXPECT_EQ(reply["result"]["isError"], true);
    EXPECT_EQ(reply["result"]["content"][0]["text"],
              R"({"code":"directWrite.nodeNotTarget","message":"Direct write node not target."})");

    // Arguments that do not fit the record never reach the tool.
    reply = call(tool_call(5, "direct_write_save", Json{{"featureId", "11"}, {"nodeId", 12}, {"markdown", "# x"}}), access);
    // JSON-RPC's code for invalid params: featureId is a string here, and is absent in the next
    // call.
    EXPECT_EQ(reply["error"]["code"], -32602);
    reply = call(tool_call(6, "direct_write_progress", Json::object()), access);
    EXPECT_EQ(reply["error"]["code"], -32602);

    // A call that did not pass the guard.
    reply = call(tool_call(7, "direct_write_finish"), std::any{});
    // An empty access value names no run, so the call ends as an internal error of the protocol
    // instead of a tool result.
    EXPECT_EQ(reply["error"]["code"], -32603);
    EXPECT_EQ(reply["error"]["message"], "缺少批量直写上下文");
    EXPECT_FALSE(reply["error"].contains("data"));
}

}  // namespace
}  // namespace qorva::direct_write
