// The real server program on a database that another program holds, as a
// database browser left open does: in WAL mode with a read transaction open,
// or in the rollback journal with one. The server starts, answers every
// request as it would alone, and a write that the other program holds out
// past the busy time-out answers 503 "database.busy", never 500.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
    void start_held(const std::string& journal, const std::string& timeouts = {}) {
        fs::create_directories(dir_ / "data");
        {
            auto pool = db::connect_database(database());
            db::apply_pending_migrations(*pool);
        }
        browser_ = std::make_unique<DatabaseBrowser>(database());
        browser_->run("PRAGMA journal_mode=" + journal);
        browser_->run("BEGIN; SELECT count(*) FROM project;");
        server_ = std::make_unique<qorva::testing::ServerProcess>(
            dir_.path(), 0, std::map<std::string, std::string>{{"QORVA_TEST_TIMEOUTS_MS", timeouts.empty() ? "db_busy=" + std::to_string(kBusyMs) : timeouts}});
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

// Ten clients creating products while another program holds the write lock
// for longer than anyone waits: the writes hold no worker the reads need.
// The product list, the models and health answer within a second all along;
// every creation answers 503 "database.busy" with a Retry-After after one
// busy time-out at most (not one for its turn and one more for the lock),
// and once the other program lets go a creation goes through.
TEST_F(HeldDatabaseServer, WritersBesideAHeldWriteLockHoldNoWorkerTheReadsNeed) {
    // Long enough that half of one more wait is room for a loaded machine.
    constexpr int kHeldBusyMs = 6000;
    constexpr int kGateMs = 6000;
    for (const char* journal : {"WAL", "DELETE"}) {
        SCOPED_TRACE(journal);
        ASSERT_NO_FATAL_FAILURE(start_held(journal, "db_busy=" + std::to_string(kHeldBusyMs) +
                                                        ",gate=" + std::to_string(kGateMs)));
        browser_->run("COMMIT; BEGIN IMMEDIATE;");
        struct Timed {
            HttpReply reply;
            std::chrono::milliseconds took{};
        };
        std::vector<Timed> writes(10);
        std::vector<std::thread> writers;
        for (int i = 0; i < static_cast<int>(writes.size()); ++i) {
            writers.emplace_back([&, i] {
                const auto from = std::chrono::steady_clock::now();
                writes[i].reply = http_exchange(port_, "POST", "/api/v1/products",
                                                R"({"name":"Held)" + std::to_string(i) + R"(","environment":"local","documentLanguage":"zh-CN","accessUrl":"https://a.example"})",
                                                kJsonContent, std::chrono::seconds(90));
                writes[i].took =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
            });
        }
        // Reads beside them, over the whole time the writes wait.
        const auto reads_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeldBusyMs + kGateMs);
        std::chrono::steady_clock::duration slowest{};
        int reads = 0;
        while (std::chrono::steady_clock::now() < reads_until) {
            for (const char* target : {"/api/v1/products", "/api/v1/models", "/api/v1/health"}) {
                const auto from = std::chrono::steady_clock::now();
                const auto reply = http_exchange(port_, "GET", target, {}, {}, std::chrono::seconds(60));
                slowest = std::max(slowest, std::chrono::steady_clock::now() - from);
                EXPECT_EQ(reply.status, 200) << target << " " << reply.body;
                ++reads;
            }
        }
        for (auto& writer : writers) writer.join();
        EXPECT_LT(slowest, std::chrono::seconds(1))
            << "a read waited " << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
            << " ms behind the held writes (" << reads << " reads)";
        for (const auto& write : writes) {
            EXPECT_EQ(write.reply.status, 503) << write.reply.body;
            EXPECT_NE(write.reply.body.find(R"("code":"database.busy")"), std::string::npos) << write.reply.body;
            EXPECT_FALSE(write.reply.header("retry-after").empty()) << write.reply.raw;
            // One busy time-out (or the lane's wait), with half of one more
            // for a loaded machine; never two (12 s).
            EXPECT_LT(write.took.count(), std::max(kHeldBusyMs, kGateMs) * 3 / 2) << write.reply.body;
        }
        browser_->run("COMMIT");
        const auto created = http_exchange(port_, "POST", "/api/v1/products", R"({"name":"Freed","environment":"local","documentLanguage":"zh-CN","accessUrl":"https://a.example"})",
                                           kJsonContent);
        EXPECT_EQ(created.status, 201) << created.body;
        server_.reset();
        browser_.reset();
        fs::remove_all(dir_ / "data");
        fs::remove_all(dir_ / "logs");
    }
}

// Once a write has been refused beside another program's write lock, the
// server knows the file is held: the writes that follow wait one busy
// time-out at most in all (their turn and the lock together, never one for
// each), and those beyond the few that may wait for the lock are refused
// at once instead of queueing behind them.
TEST_F(HeldDatabaseServer, WritesAfterARefusalWaitOneBudgetAndTheSurplusIsRefusedAtOnce) {
    // Long enough that half of one more wait is room for a loaded machine.
    constexpr int kHeldBusyMs = 6000;
    ASSERT_NO_FATAL_FAILURE(start_held("DELETE", "db_busy=" + std::to_string(kHeldBusyMs)));
    browser_->run("COMMIT; BEGIN IMMEDIATE;");
    const HttpReply first = create_model(1);
    ASSERT_EQ(first.status, 503) << first.body;

    struct Timed {
        HttpReply reply;
        std::chrono::milliseconds took{};
    };
    std::vector<Timed> writes(8);
    std::vector<std::thread> writers;
    for (int i = 0; i < static_cast<int>(writes.size()); ++i) {
        writers.emplace_back([&, i] {
            const auto from = std::chrono::steady_clock::now();
            writes[i].reply = create_model(10 + i);
            writes[i].took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
        });
    }
    for (auto& writer : writers) writer.join();
    int at_once = 0;
    for (const auto& write : writes) {
        EXPECT_EQ(write.reply.status, 503) << write.reply.body;
        EXPECT_NE(write.reply.body.find(R"("code":"database.busy")"), std::string::npos) << write.reply.body;
        EXPECT_FALSE(write.reply.header("retry-after").empty()) << write.reply.raw;
        // One budget, with half of one more for a loaded machine; two would
        // be 12 s and more.
        EXPECT_LT(write.took.count(), kHeldBusyMs * 3 / 2) << write.reply.body;
        if (write.took < std::chrono::milliseconds(kHeldBusyMs / 2)) ++at_once;
    }
    // The lane lets two writes wait for the lock; every other one is told at once.
    EXPECT_GE(at_once, static_cast<int>(writes.size()) - 2);

    browser_->run("COMMIT");
    EXPECT_EQ(create_model(99).status, 201);
}

}  // namespace
}  // namespace qorva
