// The batch commands on the real server program over its WebSocket channel:
// the refusals a client sees, each answered once on the same connection.
#include <gtest/gtest.h>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "services/docs_store/outline.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"
#include "tests/api/ws/ws_client.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;

// The document id is fixed at 1 and has to agree with the id of the outline that SetUp builds.
docs_store::OutlineNode outline_node(std::int64_t id, std::optional<std::int64_t> parent, std::int64_t level,
                                     std::string title, std::string kind) {
    docs_store::OutlineNode n;
    n.id = id;
    n.document_id = 1;
    n.parent_id = parent;
    n.level = level;
    n.title = std::move(title);
    n.kind = std::move(kind);
    n.created_at = n.updated_at = "2026-01-01T00:00:00.000Z";
    return n;
}

// Prepares the database and the docs folder only; the test starts the server itself once both
// exist.
class BatchServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp.path() / "data");
        // The server is given just the temporary folder and no database path of its own, so this
        // location below it matters.
        auto pool = db::Pool::open(temp.path() / "data" / "qorva.sqlite");
        db::apply_pending_migrations(*pool);
        auto connection = pool->acquire();
        connection->execute(
            "INSERT INTO project (name, title, access_url, environment, document_language, project_type, docs_path, "
            "created_at, updated_at) VALUES ('demo', 'demo', 'https://app.test', 'test', 'zh-CN', 'web', ?, 'x', 'x')",
            {(temp.path() / "docs").string()});
        // SQLite keeps the last row id per connection, so it is read on the connection that did
        // the insert.
        product = connection->last_insert_rowid();
        docs_store::OutlineDocument document;
        document.id = 1;
        document.product_id = product;
        document.created_at = document.updated_at = "2026-01-01T00:00:00.000Z";
        // A home node at level 0, a module at level 1 and a feature below it. The home node is the
        // one the "r5" case names as its root.
        document.nodes = {outline_node(1, std::nullopt, 0, "首页", "home"), outline_node(10, std::nullopt, 1, "订单", "module"),
                          outline_node(11, 10, 2, "退款", "feature")};
        docs_store::initialize_docs_directory(temp.path() / "docs", document);
    }

    // The reply to `request_id`, skipping the replay and broadcasts.
    static Json reply_to(qorva::testing::WsTestClient& client, const std::string& request_id) {
        // Messages for other requests are dropped, so replies have to be awaited in the order the
        // commands were sent. After 50 messages without a match it throws, which GoogleTest
        // reports as a failure of the test.
        for (int i = 0; i < 50; ++i) {
            const auto message = Json::parse(client.read_text());
            if (message.value("requestId", "") == request_id) return message;
        }
        throw std::runtime_error("no reply to " + request_id);
    }

    // The message is looked up from the code with the program's own function, so a reworded
    // message does not break the test, while a reply with another code's text does.
    static Json failure(const std::string& request_id, const std::string& code) {
        return Json{{"type", "exploration.batch.failed"},
                    {"requestId", request_id},
                    {"error", Json{{"code", code}, {"message", message_from_code(code)}}}};
    }

    qorva::testing::TempDir temp;
    std::int64_t product = 0;
};

TEST_F(BatchServerTest, RefusalsAnsweredOnTheConnection) {
    qorva::testing::ServerProcess server(temp.path(), 0);
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();
    qorva::testing::WsTestClient client(port);

    struct Case {
        Json command;
        std::string code;
    };
    // The first and fourth cases name the same unknown batch: a bad mode is refused before the
    // batch is looked up, and without a mode the lookup fails. The last asks for document 5 where
    // only document 1 exists.
    const std::vector<Case> cases = {
        {Json{{"type", "exploration.batch.resume"}, {"requestId", "r1"}, {"batchId", "nope"}, {"mode", "Restart"}},
         "exploration.batchResumeModeInvalid"},
        {Json{{"type", "exploration.batch.pause"}, {"requestId", "r2"}, {"batchId", "nope"}},
         "exploration.batchNotFound"},
        {Json{{"type", "exploration.batch.cancel"}, {"requestId", "r3"}, {"batchId", "nope"}},
         "exploration.batchNotFound"},
        {Json{{"type", "exploration.batch.resume"}, {"requestId", "r4"}, {"batchId", "nope"}},
         "exploration.batchNotFound"},
        {Json{{"type", "exploration.batch.start"},
              {"requestId", "r5"},
              {"productId", product},
              {"documentId", 1},
              {"rootNodeId", 1}},
         "exploration.batchUnsupportedLevel"},
        {Json{{"type", "exploration.batch.start"}, {"requestId", "r6"}, {"productId", product}, {"documentId", 5}},
         "outline.notFound"},
    };
    for (const auto& c : cases) {
        // Each command goes out after the reply to the one before has been read, so a refusal that
        // closed the connection would fail the next case.
        client.send_text(c.command.dump());
        const auto id = c.command["requestId"].get<std::string>();
        // Compared member by member: the order of members is free.
        EXPECT_EQ(nlohmann::json::parse(reply_to(client, id).dump()), nlohmann::json::parse(failure(id, c.code).dump()))
            << c.command.dump();
    }
}

}  // namespace
}  // namespace qorva::exploration
