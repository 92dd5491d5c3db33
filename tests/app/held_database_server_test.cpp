// The real server program on a database that another program holds, as a
// database browser left open does: in WAL mode with a read transaction open,
// or in the rollback journal with one. The server starts, answers every
// request as it would alone, and a write that the other program holds out
// past the busy time-out answers 503 "database.busy", never 500.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "support/database_browser.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using qorva::testing::DatabaseBrowser;
using qorva::testing::HttpReply;
using qorva::testing::http_exchange;

const std::vector<std::string> kJsonContent = {"Content-Type: application/json"};

class HeldDatabaseServer : public ::testing::Test {
protected:
    // A migrated database in `journal` mode, which the browser then holds with
    // a read transaction while the server starts.
    void start_held(const std::string& journal) {
        fs::create_directories(dir_ / "data");
        {
            auto pool = db::connect_database(database());
            db::apply_pending_migrations(*pool);
        }
        browser_ = std::make_unique<DatabaseBrowser>(database());
        browser_->run("PRAGMA journal_mode=" + journal);
        browser_->run("BEGIN; SELECT count(*) FROM project;");
        server_ = std::make_unique<qorva::testing::ServerProcess>(
            dir_.path(), 0, std::map<std::string, std::string>{{"QORVA_TEST_TIMEOUTS_MS", "db_busy=" + std::to_string(kBusyMs)}});
        ASSERT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
        port_ = server_->port();
    }

    fs::path database() const { return dir_ / "data/qorva.sqlite"; }

    std::string server_log() const {
        std::error_code ec;
        const fs::path log = dir_ / "logs/serve.log";
        return fs::exists(log, ec) ? qorva::testing::read_text_file(log) : std::string();
    }

    HttpReply create_model(int n) {
        return http_exchange(port_, "POST", "/api/v1/models",
                             R"({"name":"model-)" + std::to_string(n) +
                                 R"(","provider":"openai","model":"gpt-test","modelType":"multimodal",)"
                                 R"("useMultimodal":false,"disabled":false,"isDefault":false})",
                             kJsonContent);
    }

    static constexpr int kBusyMs = 1000;
    qorva::testing::TempDir dir_;
    std::unique_ptr<DatabaseBrowser> browser_;
    std::unique_ptr<qorva::testing::ServerProcess> server_;
    unsigned short port_ = 0;
};

TEST_F(HeldDatabaseServer, AWalFileWithAnOpenReaderServesAThousandMixedRequestsAsAlone) {
    ASSERT_NO_FATAL_FAILURE(start_held("WAL"));
    EXPECT_NE(server_log().find("database journal mode kept mode=wal"), std::string::npos) << server_log();

    constexpr int kClients = 8;
    constexpr int kEach = 125;
    std::mutex mutex;
    std::map<std::string, int> unexpected;  // "<request> <status>" -> count
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            for (int n = 0; n < kEach; ++n) {
                HttpReply reply;
                int wanted = 200;
                std::string name;
                switch (n % 5) {
                    case 0:
                        name = "GET /products";
                        reply = http_exchange(port_, "GET", "/api/v1/products");
                        break;
                    case 1:
                        name = "GET /models";
                        reply = http_exchange(port_, "GET", "/api/v1/models");
                        break;
                    case 2:
                        name = "POST /models";
                        wanted = 201;
                        reply = create_model(client * 1000 + n);
                        break;
                    case 3:
                        name = "PATCH /settings/app";
                        reply = http_exchange(port_, "PATCH", "/api/v1/settings/app",
                                              std::string(R"({"allowUiIdentifierEdits":)") +
                                                  (n % 2 == 0 ? "true" : "false") + "}",
                                              kJsonContent);
                        break;
                    default:
                        name = "GET /settings/app";
                        reply = http_exchange(port_, "GET", "/api/v1/settings/app");
                }
                ++answered;
                if (reply.status != wanted) {
                    std::lock_guard lock(mutex);
                    ++unexpected[name + " " + std::to_string(reply.status) + " " + reply.body];
                }
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(answered.load(), kClients * kEach);
    for (const auto& [what, count] : unexpected) ADD_FAILURE() << count << " x " << what;
    // The writes are in the file for the other program to see once it reads anew.
    browser_->run("COMMIT");
    sqlite3* check = nullptr;
    ASSERT_EQ(sqlite3_open(database().c_str(), &check), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(check, "SELECT count(*) FROM model_config WHERE name LIKE 'model-%'", -1, &count,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), kClients * kEach / 5);
    sqlite3_finalize(count);
    sqlite3_close(check);
}

// Held out: in WAL mode by the other program's write transaction, in the
// rollback journal by its read transaction alone (a commit there needs the
// file to itself). Reads go on; the write answers 503 after the busy
// time-out, and goes through once the other program has let go.
TEST_F(HeldDatabaseServer, AWriteHeldOutPastTheBusyTimeOutAnswersBusyAndReadsGoOn) {
    struct Case {
        const char* journal;
        const char* hold;  // what the other program runs then, beside its read transaction
    };
    const Case cases[] = {
        {"WAL", "COMMIT; BEGIN IMMEDIATE;"},
        {"DELETE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.journal);
        ASSERT_NO_FATAL_FAILURE(start_held(c.journal));
        if (*c.hold != '\0') browser_->run(c.hold);
        const auto started = std::chrono::steady_clock::now();
        const HttpReply refused = create_model(1);
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kBusyMs));
        EXPECT_EQ(refused.status, 503) << refused.body;
        EXPECT_EQ(refused.body, R"({"code":"database.busy","message":"Database busy."})");
        EXPECT_EQ(refused.header("retry-after"), "2");
        EXPECT_EQ(http_exchange(port_, "GET", "/api/v1/models").status, 200);
        EXPECT_EQ(http_exchange(port_, "GET", "/api/v1/products").status, 200);

        browser_->run("COMMIT");
        const HttpReply created = create_model(2);
        EXPECT_EQ(created.status, 201) << created.body;
        server_.reset();
        browser_.reset();
        fs::remove_all(dir_ / "data");
        fs::remove_all(dir_ / "logs");
    }
}

}  // namespace
}  // namespace qorva
