// The exploration routes on the real server program, with the scripted fake
// runner: session start and state, the framework's refusals, steering,
// events and mission, screenshots, saved configurations, node gaps and the
// mobile device list.
#include <gtest/gtest.h>

#include <thread>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "core/json.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/docs_store/node_gaps.hpp"
#include "services/exploration/runner/screenshots.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"
#include "tests/api/ws/ws_client.hpp"
#include "tests/support/outline_nodes.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Reply = qorva::testing::RawHttpReply;

// Each test gets its own database, docs folder and server. The tests prepare rows through the pool
// while the server runs on the same database, and they change the fake runner's behaviour through
// its answers file. State is read back over HTTP or straight from the tables.
class ExplorationRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data());
        pool = db::Pool::open(data() / "qorva.sqlite");
        db::apply_pending_migrations(*pool);
        product = add_product("demo", "web");
        docs_store::OutlineDocument document;
        document.id = 100;
        document.product_id = product;
        document.created_at = document.updated_at = "2026-01-01T00:00:00.000Z";
        const auto node = qorva::testing::outline_node;
        // One chain of three levels, module 10, feature 11 and section 12, beside the home node.
        // The tests start sessions on node 11 and count the ancestors of node 12.
        document.nodes = {node(1, std::nullopt, 1, "首页", "home"), node(10, std::nullopt, 1, "账户", "module"),
                          node(11, 10, 2, "登录", "feature"), node(12, 11, 3, "登录页面", "section")};
        // The folder name must be the one add_product derives from the product's name: "demo"
        // becomes "docs-demo".
        docs_store::initialize_docs_directory(temp.path() / "docs-demo", document);

        fs::create_directories(temp.path() / "runner");
        qorva::testing::write_text_file(temp.path() / "runner" / "runner.js", "// the fake ignores its script\n");
        // An empty script is in place before the server starts; a test that needs other answers
        // overwrites it.
        script("{}");
        server = std::make_unique<qorva::testing::ServerProcess>(
            temp.path(), 0,
            std::map<std::string, std::string>{
                {"QORVA_NODE_BIN", qorva::testing::built_program("tests/services/exploration/fake_runner").string()},
                {"QORVA_AGENT_QORVA_ROOT", (temp.path() / "runner").string()},
                {"QORVA_CHROME_PATH", (temp.path() / "runner" / "runner.js").string()},
                {"FAKE_RUNNER_LOG", (temp.path() / "requests.log").string()},
                {"FAKE_RUNNER_ANSWERS", (temp.path() / "answers.json").string()}});
        ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
        // Kept because each request needs it twice, for the proof header and for the connection.
        port = server->port();
    }

    fs::path data() const { return temp.path() / "data"; }

    // The answers of every runner the server starts from now on.
    void script(const std::string& answers) { qorva::testing::write_text_file(temp.path() / "answers.json", answers); }

    // Inserts a row through the database layer. The key is taken out of the change first, so the
    // insert carries no id and returns the one the row received. The docs folder is only named
    // here, not created; SetUp creates the one for "demo".
    std::int64_t add_product(const std::string& name, const std::string& type) {
        db::ProductRow row;
        row.name = row.title = name;
        row.access_url = "https://app.test/home";
        row.document_language = "zh-CN";
        row.project_type = type;
        row.docs_path = (temp.path() / ("docs-" + name)).string();
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        auto change = db::RowChange<db::ProductRow>::all_set(row);
        change.take(db::ProductRow::table().key().name);
        auto connection = pool->acquire();
        return std::get<std::int64_t>(db::insert_row(*connection, change));
    }

    // The insert and the id lookup share one connection, since SQLite keeps the last row id per
    // connection. The result means something only after an INSERT; for a DELETE it is to be
    // ignored.
    std::int64_t exec(const std::string& sql, const std::vector<db::DbValue>& params = {}) {
        auto connection = pool->acquire();
        connection->execute(sql, params);
        return connection->last_insert_rowid();
    }

    // Builds the request by hand so that a test can leave out or falsify parts of it. Without a
    // body no content type is sent and the length is 0; an empty content type drops the header but
    // keeps the body, which is how the 415 case is made.
    Reply call(const std::string& method, const std::string& target, const std::optional<std::string>& body = std::nullopt,
               const std::string& content_type = "application/json") {
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                              qorva::testing::proof_header_line(port);
        if (body && !content_type.empty()) request += "Content-Type: " + content_type + "\r\n";
        request += "Content-Length: " + std::to_string(body ? body->size() : 0) + "\r\n\r\n" + body.value_or("");
        return qorva::testing::raw_http_exchange(port, request);
    }

    // "code" or "code|field" of an error body.
    static std::string code(const Reply& reply) {
        // A body that is not JSON is returned as it is, so a failed comparison prints what the
        // server really said.
        try {
            const Json body = Json::parse(reply.body);
            std::string text = body.value("code", "");
            if (body.contains("field")) text += "|" + body["field"].get<std::string>();
            return text;
        } catch (const std::exception&) {
            return reply.body;
        }
    }

    Json state() { return Json::parse(call("GET", "/api/v1/explore/session").body); }

    // Asks 400 times with 50 ms between, so it gives up after some 20 seconds and leaves it to the
    // caller to assert the result.
    bool wait_for_status(const std::string& status) {
        for (int i = 0; i < 400; ++i) {
            if (state()["status"] == status) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The extra text goes in just before the closing brace, so it has to begin with a comma, as in
    // ,"planId":"x". Left empty, the body is a complete valid start on node 11.
    std::string start_body(const std::string& extra = "") const {
        return R"({"productId":)" + std::to_string(product) + R"(,"nodeId":11,"generationMode":"manual")" + extra + "}";
    }

    // Declared first and so destroyed last, after the server and the pool that use files in it.
    qorva::testing::TempDir temp;
    std::shared_ptr<db::Pool> pool;
    std::int64_t product = 0;
    unsigned short port = 0;
    std::unique_ptr<qorva::testing::ServerProcess> server;
};

// The steps build on each other: one session goes from idle through launching, ready and exploring
// to cancelled, and each call is checked in the state the one before left behind.
TEST_F(ExplorationRoutes, StartStateSteeringAndStop) {
    const Json idle = state();
    EXPECT_EQ(idle["status"], "idle");
    EXPECT_EQ(idle["deviceKind"], "web");
    EXPECT_TRUE(idle["sessionId"].is_null());
    EXPECT_EQ(idle["goalCount"], 0);
    EXPECT_FALSE(idle.contains("workflow"));
    EXPECT_EQ(idle["contextNotes"], Json::array());

    // The cases follow the stages of reading a body: content type (415), syntax (400), then shape
    // (422). An explicit null for the excluded nodes is a wrong shape, although leaving the member
    // out is allowed.
    const struct {
        std::optional<std::string> body;
        std::string content_type;
        unsigned status;
        std::string starts;
    } refusals[] = {
        {start_body(), "", 415, "Expected request with `Content-Type: application/json`"},
        {"{", "application/json", 400, "Failed to parse the request body as JSON"},
        {"{}", "application/json", 422, "Failed to deserialize the JSON body into the target type"},
        {start_body(R"(,"excludedNodeIds":null)"), "application/json", 422, "Failed to deserialize the JSON body"},
    };
    for (const auto& refusal : refusals) {
        const auto reply = call("POST", "/api/v1/explore/session", refusal.body, refusal.content_type);
        EXPECT_EQ(reply.status, refusal.status) << reply.body;
        // With position 0, rfind compares only at the start of the text, so this is a prefix
        // check.
        EXPECT_EQ(reply.body.rfind(refusal.starts, 0), 0u) << reply.body;
    }
    EXPECT_NE(call("POST", "/api/v1/explore/session", "{}").body.find("productId"), std::string::npos);
    // This body has the right shape and is refused by the exploration code instead, so the answer
    // is a JSON error with a code.
    EXPECT_EQ(code(call("POST", "/api/v1/explore/session", start_body(R"(,"planId":"legacy-session-1")"))),
              R"(exploration.invalidPlanId)");

    // The array form is read in member order.
    const auto started = call("POST", "/api/v1/explore/session", "[" + std::to_string(product) + ",11,null,null,null,\"manual\",\"web\"]");
    // Fatal, because everything below needs the session. In the array the product comes first, the
    // node second and "manual" sixth.
    ASSERT_EQ(started.status, 200u) << started.body;
    const Json launching = Json::parse(started.body);
    // The reply comes before the runner is ready, hence the wait that follows.
    EXPECT_EQ(launching["status"], "launching");
    EXPECT_EQ(launching["mode"], "recording");
    ASSERT_TRUE(wait_for_status("ready"));

    EXPECT_EQ(call("POST", "/api/v1/explore/session/recording", R"({"recording":"yes"})").status, 422u);
    // The session was started as manual, so the automatic run is refused, and there is none to
    // stop.
    EXPECT_EQ(code(call("POST", "/api/v1/explore/session/auto")),
              R"(exploration.manualOnly)");
    EXPECT_EQ(call("POST", "/api/v1/explore/session/auto/stop").status, 409u);
    EXPECT_EQ(call("GET", "/api/v1/explore/session/mission").body, "null");

    const Json events = Json::parse(call("GET", "/api/v1/explore/session/events").body);
    ASSERT_FALSE(events["events"].empty());
    EXPECT_EQ(events["events"][0]["sequence"], 1);
    EXPECT_EQ(events["sessionId"], launching["sessionId"]);
    // This value is the cursor for the next request: asking for events after it yields nothing and
    // returns the same value, so a client can poll with it unchanged.
    const auto last = events["nextSequence"].get<std::int64_t>();
    const Json none = Json::parse(call("GET", "/api/v1/explore/session/events?after=" + std::to_string(last)).body);
    EXPECT_TRUE(none["events"].empty());
    EXPECT_EQ(none["nextSequence"], last);
    // Asking for a session that is not the current one yields no events and hands back the given
    // position, 3, together with the id of the live session, from which a client can tell that it
    // has to start over.
    const Json other = Json::parse(call("GET", "/api/v1/explore/session/events?sessionId=999&after=3").body);
    EXPECT_EQ(other.dump(), R"({"events":[],"nextSequence":3,"sessionId":)" + launching["sessionId"].dump() + "}");
    // A word, a parameter given twice and a fraction: each is refused while the query is read.
    for (const char* query : {"?after=x", "?after=1&after=2", "?sessionId=1.5"}) {
        const auto reply = call("GET", std::string("/api/v1/explore/session/events") + query);
        EXPECT_EQ(reply.status, 400u) << query;
        EXPECT_EQ(reply.body.rfind("Failed to deserialize query string", 0), 0u) << reply.body;
    }

    const auto toggled = call("POST", "/api/v1/explore/session/toggle");
    EXPECT_EQ(toggled.status, 200u) << toggled.body;
    ASSERT_TRUE(wait_for_status("exploring"));
    // A manual session has no running stage to pause, even while it is exploring.
    EXPECT_EQ(code(call("POST", "/api/v1/explore/session/stage/pause")),
              R"(exploration.pauseUnavailable)");

    // Stopping ends the session for good: the toggle that worked a moment ago now answers 409.
    const auto stopped = call("POST", "/api/v1/explore/session/stop");
    ASSERT_EQ(stopped.status, 200u);
    const Json cancelled = Json::parse(stopped.body);
    EXPECT_EQ(cancelled["status"], "cancelled");
    EXPECT_EQ(cancelled["canFinish"], true);  // a recording was attached
    EXPECT_EQ(call("POST", "/api/v1/explore/session/toggle").status, 409u);
}

TEST_F(ExplorationRoutes, AnAutomaticSessionRunsTheAgentLoop) {
    // No model is configured: the loop sets its stage up and stops where it
    // needs one, before any agent is started.
    exec("DELETE FROM model_config");
    // The start itself succeeds. The lack of a model shows only later, in the state of the
    // session, as the loop runs after the reply.
    const auto reply = call("POST", "/api/v1/explore/session",
                            R"({"productId":)" + std::to_string(product) + R"(,"nodeId":11,"generationMode":"auto"})");
    ASSERT_EQ(reply.status, 200u) << reply.body;
    Json live;
    // The error member is absent until the run has failed, so its presence ends the wait. The last
    // state is kept for the checks and for their failure message.
    for (int i = 0; i < 400; ++i) {
        live = state();
        if (live.contains("lastErrorCode")) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(live["lastErrorCode"], "model.notConfigured") << live.dump();
    EXPECT_EQ(live["workflow"], "agent-loop");
    auto connection = pool->acquire();
    // The failed stage must also be stored, with the node it was started for in its input. Columns
    // count from 0: the status, then the input.
    db::Statement stage(*connection, "SELECT status, input_json FROM exploration_stage WHERE stage = 'agent-loop'");
    ASSERT_TRUE(stage.step());
    EXPECT_EQ(stage.column_text(0), "failed");
    EXPECT_NE(stage.column_text(1).find(R"("nodeId":11)"), std::string::npos) << stage.column_text(1);
}

TEST_F(ExplorationRoutes, ScreenshotsComeFromTheSessionsOwnEvidence) {
    // Two sessions of the same product with one step each, so that an asset of the second can be
    // asked for through the first.
    const auto session = exec("INSERT INTO exploration_session (product_id, status, created_at, updated_at) VALUES (?, 'completed', 'x', 'x')", {product});
    const auto other = exec("INSERT INTO exploration_session (product_id, status, created_at, updated_at) VALUES (?, 'completed', 'x', 'x')", {product});
    const auto step = exec("INSERT INTO exploration_step (session_id, plan_index, node_id, title, created_at, updated_at) VALUES (?, 0, 11, 't', 'x', 'x')", {session});
    const auto other_step = exec("INSERT INTO exploration_step (session_id, plan_index, node_id, title, created_at, updated_at) VALUES (?, 0, 11, 't', 'x', 'x')", {other});
    const auto folder = data() / "evidence" / std::to_string(product) / std::to_string(session) / "shots";
    fs::create_directories(folder);
    // The content begins with the PNG signature although the file is named .jpg, so name and bytes
    // disagree.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "body";
    qorva::testing::write_text_file(folder / "a.jpg", png);
    qorva::testing::write_text_file(folder / "old.png", "GIF89a-old");
    // From the session's evidence folder three steps up lead past the session, the product and
    // "evidence" to the data folder, where this file lies. It exists, so a refusal of that path
    // cannot be due to an absent file.
    qorva::testing::write_text_file(data() / "secret.txt", "outside");
    const auto asset = [&](std::int64_t step_id, const std::string& kind, const std::string& path) {
        return exec("INSERT INTO evidence_asset (step_id, kind, relative_path, byte_size, sha256, created_at, updated_at) "
                    "VALUES (?, ?, ?, 1, 'x', 'x', 'x')",
                    {step_id, kind, path});
    };
    // The first asset is the one that may be served. The next three each differ from it in one
    // point: the session of the step, the path, the kind.
    const auto shot = asset(step, "screenshot", "shots/a.jpg");
    const auto foreign = asset(other_step, "screenshot", "shots/a.jpg");
    const auto escaping = asset(step, "screenshot", "../../../secret.txt");
    const auto note = asset(step, "log", "shots/a.jpg");
    asset(step, "diagnostic", "shots/old.png");

    const auto base = "/api/v1/explore/session/" + std::to_string(session);
    const auto reply = call("GET", base + "/screenshot/" + std::to_string(shot));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, png);
    // The four refusals share one code, so the reply does not tell whether an asset exists
    // elsewhere. The fourth id has no row at all. It is spelled as a 64-bit integer because the
    // list needs a single element type.
    for (const auto id : {foreign, escaping, note, std::int64_t{9999}}) {
        EXPECT_EQ(code(call("GET", base + "/screenshot/" + std::to_string(id))),
                  R"(exploration.screenshotMissing)");
    }
    EXPECT_EQ(call("GET", base + "/diagnostic-screenshot").body, "GIF89a-old");
    // The newest diagnostic asset decides, even when its file is gone.
    asset(step, "diagnostic", "shots/missing.png");
    // There is no falling back to "old.png", which is still on disk and was served just before.
    EXPECT_EQ(call("GET", base + "/diagnostic-screenshot").status, 404u);
    EXPECT_EQ(call("GET", "/api/v1/explore/session/x/diagnostic-screenshot").body.rfind("Invalid URL: ", 0), 0u);

    // The type is judged by the leading bytes. Two bytes are too few for a JPEG, which needs the
    // third; and RIFF alone is not enough, as the four letters at offset 8 decide between WEBP and
    // something else.
    EXPECT_EQ(screenshot_content_type(png), "image/png");
    EXPECT_EQ(screenshot_content_type("\xFF\xD8"), "application/octet-stream");
    EXPECT_EQ(screenshot_content_type("\xFF\xD8\xFFrest"), "image/jpeg");
    EXPECT_EQ(screenshot_content_type("RIFF1234WEBPx"), "image/webp");
    EXPECT_EQ(screenshot_content_type("RIFF1234WAVEx"), "application/octet-stream");
}

TEST_F(ExplorationRoutes, ConfigurationsAreCheckedSavedFilledAndResolved) {
    const auto put = [&](const std::string& body) { return call("PUT", "/api/v1/explore/config", body); };
    // An unfinished object: it ends in a comma, and each text appended to it brings the closing
    // brace.
    const std::string prefix = R"({"productId":)" + std::to_string(product) + R"(,"nodeId":12,)";
    // The expected text has the form that code() returns, with the field after a bar when the
    // error names one. The mobile case needs the longer raw-string delimiter because its text
    // contains a parenthesis followed by a quote, which would end the plain form.
    const struct {
        std::string config;
        std::string body;
    } refusals[] = {
        {R"("config":[1]})", R"(exploration.invalidConfig)"},
        {R"("config":{"startUrl":"ftp://x"}})", R"(exploration.invalidStartUrl|startUrl)"},
        {R"x("config":{"deviceKind":"mobile","startUrl":"javascript:alert(1)"}})x", R"(exploration.invalidStartUrl|startUrl)"},
        {R"("config":{"startUrl":"https://a.test","explorationNotes":null}})", R"(exploration.invalidNotes|explorationNotes)"},
        {R"("name":"  ","config":{"startUrl":"https://a.test"}})", R"(exploration.configNameRequired)"},
    };
    for (const auto& refusal : refusals) EXPECT_EQ(code(put(prefix + refusal.config)), refusal.body) << refusal.config;

    // The blanks around the address and the notes are there to be trimmed; the resolved values
    // below come back without them.
    const auto saved = put(prefix + R"("config":{"startUrl":"  https://app.test/login  ","explorationNotes":" use demo "}})");
    ASSERT_EQ(saved.status, 200u) << saved.body;
    const Json resolved = Json::parse(saved.body);
    EXPECT_EQ(resolved["source"], "node");
    EXPECT_EQ(resolved["startUrl"], "https://app.test/login");
    EXPECT_EQ(resolved["config"]["explorationNotes"], "use demo");
    // The node, its two ancestors and the product level each got the configuration.
    const Json rows = Json::parse(call("GET", "/api/v1/explore/configs?productId=" + std::to_string(product)).body);
    // Four rows from one save: nodes 12, 11 and 10 and the product level.
    EXPECT_EQ(rows.size(), 4u);
    const Json mobile = Json::parse(put(R"({"productId":)" + std::to_string(product) +
                                        R"(,"nodeId":11,"fillMissingAncestors":false,"config":{"deviceKind":"mobile","mobile":{"appId":" com.demo "}}})")
                                        .body);
    EXPECT_EQ(mobile["startUrl"], "app://com.demo");
    // Node 12 still resolves to its own configuration after its parent was changed.
    const Json own = Json::parse(call("GET", "/api/v1/explore/config?productId=" + std::to_string(product) + "&nodeId=12").body);
    EXPECT_EQ(own["source"], "node");
    EXPECT_EQ(call("GET", "/api/v1/explore/configs?productId=999").status, 404u);
}

TEST_F(ExplorationRoutes, NodeGapsAreListedRemovedAndCleared) {
    // Written by the test itself into the data folder the server reads. The 5 is the session id
    // that the removal below has to name, and the last value of each gap marks it as a limitation
    // or not.
    docs_store::merge_node_gaps(data(), product, 12, 5,
                    {{"支付未验证", "外部依赖", "stage", true}, {"导出功能", "未覆盖", "ir", false}});
    const auto query = "?productId=" + std::to_string(product) + "&nodeId=12";
    const Json list = Json::parse(call("GET", "/api/v1/explore/gaps" + query).body);
    ASSERT_EQ(list["gaps"].size(), 2u);
    EXPECT_EQ(list["gaps"][0]["description"], "导出功能");  // the last appended first
    EXPECT_EQ(list["gaps"][1]["limitation"], true);
    const Json overview = Json::parse(call("GET", "/api/v1/explore/gaps/overview?productId=" + std::to_string(product)).body);
    ASSERT_EQ(overview["items"].size(), 1u);
    // The overview separates the two kinds: the limitation is only counted, while the other gap is
    // listed by its description as pending.
    EXPECT_EQ(overview["items"][0]["limitationCount"], 1);
    EXPECT_EQ(overview["items"][0]["pendingDescriptions"], Json::array({"导出功能"}));

    // Clearing the overview leaves the gaps in place; both can still be listed and removed
    // afterwards.
    EXPECT_EQ(call("DELETE", "/api/v1/explore/gaps/overview" + query).status, 204u);
    EXPECT_EQ(Json::parse(call("GET", "/api/v1/explore/gaps" + query).body)["gaps"][1]["limiting"], false);
    // The description carries an encoded space at each end and still matches, so it is trimmed
    // before the comparison. The same request sent again finds nothing, which shows that the first
    // one removed the gap.
    const auto remove = "/api/v1/explore/gaps" + query + "&sessionId=5&description=%20%E5%AF%BC%E5%87%BA%E5%8A%9F%E8%83%BD%20";
    EXPECT_EQ(call("DELETE", remove).status, 204u);
    EXPECT_EQ(code(call("DELETE", remove)), R"(gap.notFound)");
    EXPECT_EQ(Json::parse(call("GET", "/api/v1/explore/gaps" + query).body)["gaps"].size(), 1u);
}

TEST_F(ExplorationRoutes, MobileDevicesComeFromTheRunner) {
    // The list is offered only for a mobile product, so one is added; the web product from SetUp
    // serves as the refused case.
    const auto android = add_product("phone", "android");
    const auto reply = call("GET", "/api/v1/products/" + std::to_string(android) + "/mobile/devices");
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(Json::parse(reply.body)["items"].size(), 2u);
    EXPECT_EQ(code(call("GET", "/api/v1/products/" + std::to_string(product) + "/mobile/devices")),
              R"(exploration.mobileOnly)");
    EXPECT_EQ(call("GET", "/api/v1/products/9999/mobile/devices").status, 404u);
}

// A network device is connected by its host:port and the devices are listed
// again; a runner failure with words for the user carries them beside its
// code, never the runner's own text.
TEST_F(ExplorationRoutes, ANetworkDeviceIsConnectedByItsAddress) {
    const auto android = add_product("phone", "android");
    const std::string devices = "/api/v1/products/" + std::to_string(android) + "/mobile/devices";
    const auto connected = call("POST", devices + "/connect", R"({"address":"10.0.0.2:5555","appId":"com.example.notes"})");
    ASSERT_EQ(connected.status, 200u) << connected.body;
    EXPECT_EQ(Json::parse(connected.body)["items"].size(), 2u);
    // An address without a port is refused, and the error names the field, hence the bar in the
    // expected text.
    EXPECT_EQ(code(call("POST", devices + "/connect", R"({"address":"10.0.0.2"})")), "exploration.deviceAddressInvalid|address");
    const auto missing = call("POST", devices + "/connect", R"({})");
    EXPECT_GE(missing.status, 400u);
    EXPECT_LT(missing.status, 500u);
    EXPECT_NE(missing.body.find("missing field `address`"), std::string::npos) << missing.body;
    // The path is known but takes no GET, so the answer is 405 and not 404.
    EXPECT_EQ(call("GET", devices + "/connect").status, 405u);

    // An empty detail means that the reply must carry no "detailI18n" at all.
    struct Case {
        std::string method;
        std::string path;
        std::string answers;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"POST", devices + "/connect", R"({"mobile configure": [{"code": "deviceOffline"}]})",
         "server.exploration.runnerReason.deviceOffline"},
        {"POST", devices + "/connect", R"({"mobile configure": [{"code": "deviceUnauthorized"}]})",
         "server.exploration.runnerReason.deviceUnauthorized"},
        {"GET", devices, R"({"mobile devices.list": [{"code": "adbMissing"}]})", "server.exploration.runnerReason.adbMissing"},
        {"GET", devices, R"({"mobile devices.list": [{"code": "somethingElse"}]})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers);
        // Has to come before the request, since the answers apply to runners started afterwards.
        // The server itself is not restarted.
        script(c.answers);
        const auto reply = c.method == "POST" ? call("POST", c.path, R"({"address":"10.0.0.2:5555"})") : call("GET", c.path);
        // Status, code and message are the same for all four failures; only the detail tells them
        // apart, and a reason the server has no words for, such as "somethingElse", gets none.
        EXPECT_EQ(reply.status, 502u);
        const Json body = Json::parse(reply.body);
        EXPECT_EQ(body["code"], "exploration.runnerFailed");
        EXPECT_EQ(body["message"], "Exploration runner failed.");
        // The member is checked first because indexing a constant JSON object with an absent key
        // is not allowed.
        EXPECT_EQ(body.contains("detailI18n") ? body["detailI18n"]["code"].get<std::string>() : std::string(), c.detail);
        if (!c.detail.empty()) {
            EXPECT_TRUE(body["detailI18n"]["fallback"].is_string()) << reply.body;
        }
        EXPECT_EQ(reply.body.find("scripted failure"), std::string::npos) << reply.body;
    }
}

// No agent run has registered a bridge, so the server's own routes refuse
// every bridge call after reading its path and body.
TEST_F(ExplorationRoutes, BridgeRoutesNeedALiveBridgeAndItsToken) {
    // Written apart from call(), which would add the proof header. The token line has to bring its
    // own line ending, or be empty; otherwise it would run into the header after it.
    auto with_token = [&](const std::string& method, const std::string& target, const std::string& body,
                          const std::string& token_line) {
        // The bridge takes its own token, not the interface's proof.
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + token_line;
        if (!body.empty()) request += "Content-Type: application/json\r\n";
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return qorva::testing::raw_http_exchange(port, request);
    };
    // Complete and valid, so that in the cases using it only the token and the bridge decide.
    const std::string act = R"({"requestId":"r","irScenarioId":"s","irStepIndex":0,"action":"click","description":"点击"})";
    const std::string token = "x-qorva-explore-token: abc\r\n";
    struct Case {
        const char* name;
        std::string method;
        std::string target;
        std::string body;
        std::string token_line;
        int status;
        std::string code;  // or the start of a plain-text body
    };
    // Together the cases fix the order of the checks: path, body, token, bridge. A session id
    // "abc" fails even with a token; a body without its description gives 422 though the token is
    // absent too; and a good body without a token gives 400, not the 404 of an unknown bridge.
    const std::vector<Case> cases = {
        {"act without a token", "POST", "/api/v1/explore/bridge/7/act", act, "", 400, "exploration.bridgeTokenMissing"},
        {"act without a bridge", "POST", "/api/v1/explore/bridge/7/act", act, token, 404, "exploration.bridgeMissing"},
        {"context without a bridge", "GET", "/api/v1/explore/bridge/7/context", "", token, 404, "exploration.bridgeMissing"},
        {"reset without a bridge", "POST", "/api/v1/explore/bridge/7/reset", R"({"baseUrl":"u","scenarioId":"s"})", token,
         404, "exploration.bridgeMissing"},
        {"progress without a bridge", "POST", "/api/v1/explore/bridge/7/progress",
         R"({"stage":"agent-loop","status":"running"})", token, 404, "exploration.bridgeMissing"},
        {"edit without a bridge", "POST", "/api/v1/explore/bridge/7/edit-identifier",
         R"({"path":"a.tsx","before":"<a>","after":"<a role=\"x\">"})", token, 404, "exploration.bridgeMissing"},
        {"session id not a number", "GET", "/api/v1/explore/bridge/abc/context", "", token, 400, "Invalid URL: "},
        {"body read before the token", "POST", "/api/v1/explore/bridge/7/act",
         R"({"requestId":"r","irScenarioId":"s","irStepIndex":0,"action":"click"})", "", 422,
         "Failed to deserialize the JSON body into the target type: missing field `description`"},
    };
    for (const auto& c : cases) {
        const Reply reply = with_token(c.method, c.target, c.body, c.token_line);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        // Errors of the exploration code are compared whole by their code; the framework's
        // plain-text refusals only by how they begin, as the rest of the text may vary.
        if (c.code.starts_with("exploration.")) {
            EXPECT_EQ(code(reply), c.code) << c.name;
        } else {
            EXPECT_TRUE(reply.body.starts_with(c.code)) << c.name << ": " << reply.body;
        }
    }
}

}  // namespace
}  // namespace qorva::exploration
