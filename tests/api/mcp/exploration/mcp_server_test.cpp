// The exploration MCP endpoints on the real server program: the guard
// answers plain HTTP errors, and paths below the endpoints are not served.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

TEST(ExplorationMcpServer, GuardRefusalsAndPathsBelowTheEndpoints) {
    qorva::testing::TempDir temp;
    qorva::testing::ServerProcess server(temp.path(), 0);
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const unsigned short port = server.port();
    const std::string initialize =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})";
    const std::vector<std::string> mcp_headers = {"Content-Type: application/json",
                                                  "Accept: application/json, text/event-stream"};
    struct Case {
        std::string target;
        std::vector<std::string> headers;
        int status;
        std::string code;
    };
    auto with = [&](std::string header) {
        auto headers = mcp_headers;
        headers.push_back(std::move(header));
        return headers;
    };
    const std::vector<Case> cases = {
        {"/api/v1/explore/mcp", mcp_headers, 401, "exploration.bridgeTokenMissing"},
        {"/api/v1/explore/mcp", with("Authorization: Bearer 0123abcd"), 401, "exploration.bridgeTokenInvalid"},
        {"/api/v1/explore/mcp/document", with("Authorization: Token 0123abcd"), 401, "exploration.bridgeTokenMissing"},
        {"/api/v1/explore/mcp/other", with("Authorization: Bearer 0123abcd"), 404, "http.notFound"},
    };
    for (const auto& c : cases) {
        const auto reply = qorva::testing::http_exchange(port, "POST", c.target, initialize, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.target << " " << reply.body;
        EXPECT_EQ(parse_json_strict(reply.body)["code"], c.code) << reply.body;
    }
}

}  // namespace
}  // namespace qorva
