// The context session routes of the real server program on a loopback port.
#include <gtest/gtest.h>

#include "services/source_sessions/context_support.hpp"
#include "core/json.hpp"
#include "services/llm/outbound_http.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using nlohmann::json;
using testing::ServerProcess;
using testing::TempDir;

// Sends one request to the running server with the proof header taken from the server object. The
// client is static, so all calls in this program share it.
OutboundResponse call(const ServerProcess& server, const std::string& method, const std::string& path,
                      const std::string& body = {}) {
    static OutboundHttpClient client;
    OutboundRequest request;
    request.method = method;
    request.url = server.base_url() + path;
    request.headers.emplace_back("X-Qorva-Proof", server.interface_proof());
    request.body = body;
    // GET and DELETE are sent without a body here, and then no content type is named either.
    if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
    return client.send(request);
}

TEST(ContextServer, SessionsOfTheRunningServer) {
    TempDir dir;
    TempDir project;
    testing::write_text_file(project / "openspec/changes/add-login/proposal.md", "# Why\nLogin.\n");
    const auto database = dir / "qorva.db";
    // The database path is set explicitly so that the test can open the very file the server works
    // on.
    ServerProcess server(dir.path(), 0, {{"QORVA_DATABASE_PATH", database.string()}});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto pool = db::connect_database(database);
    // The product is written straight into the server's database while it runs. The kind is in
    // mixed case, yet the session must report "openspec".
    const auto product_id = testing::seed_product(*pool, "OpenSpec", project.path().string());

    auto reply = call(server, "POST", "/products/" + std::to_string(product_id) + "/context/sessions",
                      R"({"scope":"openspec/changes/add-login"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto id = json::parse(reply.body)["session"]["id"].get<std::string>();

    // The listing has to come before read_range, which accepts only paths the session has
    // discovered.
    reply = call(server, "POST", "/context/sessions/" + id + "/tools/list_related_spec_files", "{}");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto listed = json::parse(reply.body);
    EXPECT_EQ(listed["result"]["files"][0]["path"], "openspec/changes/add-login/proposal.md");
    EXPECT_EQ(listed["sourceKind"], "openspec");

    reply = call(server, "POST", "/context/sessions/" + id + "/tools/read_range",
                 R"({"path":"openspec/changes/add-login/proposal.md","startLine":1,"endLine":2})");
    // Coverage is named after the kind of document read, here proposal.md.
    EXPECT_EQ(json::parse(reply.body)["coverage"], json::array({"proposal"}));

    EXPECT_EQ(call(server, "DELETE", "/context/sessions/" + id).status, 204);
    // The same id that worked above must be unknown after the DELETE.
    reply = call(server, "GET", "/context/sessions/" + id);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(json::parse(reply.body)["code"], "context.sessionNotFound");
}

}  // namespace
}  // namespace qorva
