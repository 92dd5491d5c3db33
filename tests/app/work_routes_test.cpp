// Every route of the program that starts work (a build, a child process, a
// device, model or platform call, a file written, a folder walked) answers
// only a request that carries the interface's proof. The list comes from the
// route table start-up assembles, so a route added later is covered too:
// every change must be marked, or take a header token of its own, and a GET
// left unmarked is asked on a running server, signed in to the platform,
// and must start nothing there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/mcp_tools.hpp"
#include "app/routes.hpp"
#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "fakes/fake_platform_client.hpp"
#include "http/mcp/endpoints.hpp"
#include "http/route_table.hpp"
#include "support/product_rows.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using qorva::testing::HttpReply;

RouteTable program_routes() {
    RouteTable routes = api_router();
    mount_mcp_endpoints(routes, mcp_endpoints());
    return routes;
}

// The routes that answer only the holder of a header token of their own:
// the exploring agent's bridge token, the tool endpoints' bearer token.
bool takes_own_token(const RouteInfo& route) {
    if (route.pattern.starts_with("/explore/bridge/{session_id}/")) return true;
    const auto endpoints = mcp_endpoints();
    return std::any_of(endpoints.begin(), endpoints.end(),
                       [&](const McpEndpoint& endpoint) { return endpoint.path == route.pattern; });
}

TEST(WorkRoutes, EveryChangeNeedsTheProofOrATokenOfItsOwn) {
    const auto routes = program_routes().routes();
    ASSERT_GT(routes.size(), 100u);
    std::vector<std::string> unguarded;
    std::set<std::string> own_token;
    for (const auto& route : routes) {
        const std::string name = route.method + " " + route.pattern;
        if (route.method == "GET") continue;
        if (route.interface_only) continue;
        if (takes_own_token(route)) own_token.insert(route.pattern);
        else unguarded.push_back(name);
    }
    EXPECT_EQ(unguarded, std::vector<std::string>{}) << "changes answered without the interface's proof";
    EXPECT_TRUE(own_token.contains("/explore/bridge/{session_id}/act"));
    EXPECT_TRUE(own_token.contains("/explore/mcp"));
}

class WorkRoutesOnTheServer : public ::testing::Test {
protected:
    void SetUp() override {
        qorva::testing::write_text_file(dir_ / "runner/runner.js", "// the fake runner ignores it\n");
        fs::create_directories(dir_ / "data");
        {
            auto pool = db::connect_database(dir_ / "data/qorva.sqlite");
            db::apply_pending_migrations(*pool);
            const fs::path docs = dir_ / "docs";
            qorva::testing::write_text_file(docs / "README.md", "# Acme\n");
            qorva::testing::write_text_file(docs / "_sidebar.md", "* [Intro](chapters/1.md)\n");
            qorva::testing::write_text_file(docs / "chapters/1.md", "# Intro\n");
            db::ProductRow row;
            row.name = row.title = "Acme";
            row.document_language = "en";
            row.document_theme = "light";
            row.docs_path = docs.string();
            row.project_type = "android";
            row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
            product_ = qorva::testing::insert_product_row(*pool, row);
        }
        server_ = std::make_unique<qorva::testing::ServerProcess>(
            dir_.path(), 0,
            std::map<std::string, std::string>{
                {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                {"QORVA_PLATFORM_URL", platform_.base_url()},
                {"QORVA_CDN_BASE_URL", "http://127.0.0.1:9/"},
                {"QORVA_NODE_BIN", qorva::testing::built_program("tests/services/exploration/fake_runner").string()},
                {"QORVA_AGENT_QORVA_ROOT", (dir_ / "runner").string()},
                {"FAKE_RUNNER_LOG", (dir_ / "runner.log").string()},
                {"FAKE_RUNNER_PROBES", (dir_ / "runner.log").string()}});
        ASSERT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
    }

    std::size_t runner_lines() const {
        std::error_code ec;
        if (!fs::exists(dir_ / "runner.log", ec)) return 0;
        const std::string text = qorva::testing::read_text_file(dir_ / "runner.log");
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // What the server has written below its folder, by name and size,
    // leaving out its logs and its database.
    std::map<std::string, std::uintmax_t> written_files() const {
        std::map<std::string, std::uintmax_t> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir_.path(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string name = fs::relative(it->path(), dir_.path()).string();
            if (name == "runner.log" || name.starts_with("logs") || name.starts_with("data/qorva.sqlite")) continue;
            std::error_code size_error;
            files[name] = it->is_regular_file(size_error) ? it->file_size(size_error) : 0;
        }
        return files;
    }

    // The database file's change counter (four bytes at offset 24 of its
    // header), which every commit moves in the server's journal mode.
    std::string database_counter() const {
        const std::string header = qorva::testing::read_text_file(dir_ / "data/qorva.sqlite").substr(0, 28);
        return header.size() == 28 ? header.substr(24) : std::string();
    }

    // The pattern with its parameters filled: the product's id, 1 for the
    // other ids, a path for a tail.
    std::string target_of(const std::string& pattern) const {
        std::string out;
        std::size_t at = 0;
        while (at < pattern.size()) {
            const auto open = pattern.find('{', at);
            if (open == std::string::npos) {
                out += pattern.substr(at);
                break;
            }
            const auto close = pattern.find('}', open);
            out += pattern.substr(at, open - at);
            const std::string name = pattern.substr(open + 1, close - open - 1);
            out += name == "id" || name == "product_id" ? std::to_string(product_) : name.starts_with('*') ? "x/y" : "1";
            at = close + 1;
        }
        return "/api/v1" + out + (pattern == "/projects/inspection" ? "?path=" + dir_.path().string() : "");
    }

    qorva::testing::TempDir dir_;
    qorva::testing::FakePlatform platform_;
    std::unique_ptr<qorva::testing::ServerProcess> server_;
    std::int64_t product_ = 0;
};

TEST_F(WorkRoutesOnTheServer, EveryRouteThatStartsWorkRefusesARequestWithoutTheProof) {
    const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
    // The ways a page of the server's own origin asks without script of
    // the interface's: a picture, a link followed, a form sent.
    struct Way {
        const char* name;
        std::vector<std::string> headers;
    };
    const Way ways[] = {
        {"a picture of the preview",
         {qorva::testing::kWithoutProof, "Sec-Fetch-Site: same-origin", "Sec-Fetch-Dest: image", "Referer: " + own + "/preview/1/"}},
        {"a form of the preview",
         {qorva::testing::kWithoutProof, "Sec-Fetch-Site: same-origin", "Origin: " + own, "Content-Type: text/plain"}},
        {"a stale proof", {"X-Qorva-Proof: 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"}},
        {"a client without one", {qorva::testing::kWithoutProof}},
    };
    const std::size_t runner_before = runner_lines();
    const std::size_t platform_before = platform_.requests().size();
    std::size_t asked = 0;
    for (const auto& route : program_routes().routes()) {
        if (!route.interface_only) continue;
        const std::string method = route.method == "*" ? "POST" : route.method;
        for (const auto& way : ways) {
            SCOPED_TRACE(method + " " + route.pattern + " asked by " + way.name);
            const HttpReply reply =
                qorva::testing::http_exchange(server_->port(), method, target_of(route.pattern), "{}", way.headers);
            EXPECT_EQ(reply.status, 403) << reply.body;
            EXPECT_EQ(reply.body, R"({"code":"http.interfaceProofMissing","message":"HTTP interface proof missing."})");
            ++asked;
        }
    }
    EXPECT_GT(asked, 4u * 100u);
    EXPECT_EQ(runner_lines(), runner_before) << "a runner started";
    EXPECT_EQ(platform_.requests().size(), platform_before) << "the platform was called";

    // With the proof the same routes are at work again.
    const HttpReply readiness = qorva::testing::http_exchange(server_->port(), "GET", "/api/v1/settings/readiness");
    EXPECT_EQ(readiness.status, 200) << readiness.body;
    EXPECT_GT(runner_lines(), runner_before) << "the readiness probe did not run";
    const HttpReply capabilities =
        qorva::testing::http_exchange(server_->port(), "GET", "/api/v1/site-publishing/capabilities");
    EXPECT_NE(capabilities.status, 403) << capabilities.body;
    EXPECT_GT(platform_.requests().size(), platform_before) << "the platform was not asked";
}

// A GET the table leaves unmarked is answered to any page or program: on a
// server signed in to the platform, with a product and its docs, none of
// them may start a child, call the platform, write a file or the database. A GET that
// starts work and was never marked fails here, whatever list it is on.
TEST_F(WorkRoutesOnTheServer, AGetLeftUnmarkedStartsNoWork) {
    const nlohmann::json user = {{"id", "u1"}, {"email", "person@example.com"}, {"status", "active"}, {"createdAt", "c"},
                                 {"updatedAt", "u"}};
    platform_.script({.path = "/auth/login", .body = {{"token", "tok-1"}, {"expiresAt", "2030"}, {"user", user}}});
    platform_.script({.path = "/account/device", .repeat = true});
    platform_.script({.path = "/account/me", .body = {{"user", user}, {"expiresAt", "2030-01-01T00:00:00.000Z"}}, .repeat = true});
    const HttpReply login = qorva::testing::http_exchange(server_->port(), "POST", "/api/v1/account/login",
                                                          R"({"email":"person@example.com","code":"1"})",
                                                          {"Content-Type: application/json"});
    ASSERT_EQ(login.status, 200) << login.body;

    std::vector<std::string> working;
    std::size_t asked = 0;
    for (const auto& route : program_routes().routes()) {
        if (route.method != "GET" || route.interface_only || takes_own_token(route)) continue;
        const std::size_t runner_before = runner_lines();
        const std::size_t platform_before = platform_.requests().size();
        const auto files_before = written_files();
        const std::string database_before = database_counter();
        const HttpReply reply = qorva::testing::http_exchange(server_->port(), "GET", target_of(route.pattern), "",
                                                              {qorva::testing::kWithoutProof});
        ++asked;
        std::string started;
        if (runner_lines() != runner_before) started += " a child process";
        if (platform_.requests().size() != platform_before) started += " a platform call";
        if (written_files() != files_before) started += " a file written";
        if (database_counter() != database_before) started += " a database write";
        if (!started.empty()) working.push_back("GET " + route.pattern + " (" + std::to_string(reply.status) + "):" + started);
    }
    EXPECT_GT(asked, 20u);
    EXPECT_EQ(working, std::vector<std::string>{}) << "GETs that start work without the interface's proof";

    // Signed in, a marked GET does reach the platform: the check above could see one.
    const std::size_t platform_before = platform_.requests().size();
    const HttpReply status = qorva::testing::http_exchange(server_->port(), "GET", "/api/v1/account/status");
    EXPECT_EQ(status.status, 200) << status.body;
    EXPECT_GT(platform_.requests().size(), platform_before) << "the account status asked no platform";
}

TEST_F(WorkRoutesOnTheServer, TheProofIsGivenOnlyToAFetchOfTheServersOwnPages) {
    const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        int status;
    };
    const Case cases[] = {
        {"the interface's fetch", {"Sec-Fetch-Site: same-origin", "Sec-Fetch-Dest: empty", "Sec-Fetch-Mode: cors"}, 200},
        {"a tool", {}, 200},
        {"a picture of the preview", {"Sec-Fetch-Site: same-origin", "Sec-Fetch-Dest: image"}, 403},
        {"a frame", {"Sec-Fetch-Site: same-origin", "Sec-Fetch-Dest: iframe"}, 403},
        {"a page opened", {"Sec-Fetch-Site: none", "Sec-Fetch-Dest: document"}, 403},
        {"another site's fetch", {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Dest: empty", "Origin: https://evil.example"}, 403},
        {"another port of localhost", {"Sec-Fetch-Site: same-site", "Sec-Fetch-Dest: empty"}, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply =
            qorva::testing::http_exchange(server_->port(), "GET", "/api/v1/interface-proof", {}, c.headers);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.status == 200) {
            EXPECT_EQ(nlohmann::json::parse(reply.body).at("proof"), qorva::testing::interface_proof(server_->port()));
            EXPECT_EQ(reply.header("cache-control"), "no-store");
        } else {
            EXPECT_EQ(reply.body.find("proof\""), std::string::npos) << reply.body;
        }
    }
}

}  // namespace
}  // namespace qorva
