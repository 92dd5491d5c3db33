// The real server program on a rollback-journal database whose file another
// program reads: a database browser left with `BEGIN; SELECT ...;` open.
// A write of the server then keeps the file's pending lock while it waits to
// commit, and no new reader, the server's own included, gets in until it
// gives up. The server's reads must not each keep a worker for a busy
// time-out meanwhile: they answer at once, or say "database.busy" with a
// Retry-After, and health and the interface's page answer all along.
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
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kJsonBody = {"Content-Type: application/json"};

long long ms_passed_since(Clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

class HeldReaderDatabaseServer : public ::testing::Test {
protected:
    static constexpr int kBusyMs = 3000;

    void SetUp() override {
        fs::create_directories(dir_ / "data");
        {
            auto pool = db::connect_database(database());
            db::apply_pending_migrations(*pool);
        }
        browser_ = std::make_unique<DatabaseBrowser>(database());
        browser_->run("PRAGMA journal_mode=DELETE");
        server_ = std::make_unique<qorva::testing::ServerProcess>(
            dir_.path(), 0,
            std::map<std::string, std::string>{{"QORVA_TEST_TIMEOUTS_MS", "db_busy=" + std::to_string(kBusyMs)}});
        ASSERT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
        port_ = server_->port();
    }

    fs::path database() const { return dir_ / "data/qorva.sqlite"; }

    HttpReply create_model(const std::string& name) {
        return http_exchange(port_, "POST", "/api/v1/models",
                             R"({"name":")" + name +
                                 R"(","provider":"openai","model":"gpt-test","modelType":"multimodal",)"
                                 R"("useMultimodal":false,"disabled":false,"isDefault":false})",
                             kJsonBody, std::chrono::seconds(60));
    }

    int stored_models(const std::string& like) const {
        sqlite3* check = nullptr;
        EXPECT_EQ(sqlite3_open(database().c_str(), &check), SQLITE_OK);
        sqlite3_busy_timeout(check, 10000);
        sqlite3_stmt* count = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(check, "SELECT count(*) FROM model_config WHERE name LIKE ?1", -1, &count,
                                     nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(count, 1, like.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(count), SQLITE_ROW);
        const int found = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
        sqlite3_close(check);
        return found;
    }

    qorva::testing::TempDir dir_;
    std::unique_ptr<DatabaseBrowser> browser_;
    std::unique_ptr<qorva::testing::ServerProcess> server_;
    unsigned short port_ = 0;
};

TEST_F(HeldReaderDatabaseServer, ReadsBesideAWriteWaitingForTheReaderAnswerSoonAndNothingIsLost) {
    const HttpReply product = http_exchange(
        port_, "POST", "/api/v1/products",
        R"({"name":"Reader","environment":"local","documentLanguage":"zh-CN","accessUrl":"https://a.example"})",
        kJsonBody);
    ASSERT_EQ(product.status, 201) << product.body;
    const std::string product_id = [&] {
        const auto at = product.body.find(R"("id":)");
        EXPECT_NE(at, std::string::npos) << product.body;
        return product.body.substr(at + 5, product.body.find_first_not_of("0123456789", at + 5) - at - 5);
    }();

    browser_->run("BEGIN; SELECT count(*) FROM project;");

    // Writers, one after another for as long as the reads go on, so the
    // file's pending lock is held by one of them nearly all the time.
    std::atomic<bool> reading{true};
    std::mutex mutex;
    std::map<int, int> write_statuses;
    std::vector<std::string> unexpected_writes;
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            for (int n = 0; reading.load(); ++n) {
                const HttpReply reply = create_model("held-" + std::to_string(w) + "-" + std::to_string(n));
                std::lock_guard lock(mutex);
                ++write_statuses[reply.status];
                const bool busy = reply.status == 503 &&
                                  reply.body.find(R"("code":"database.busy")") != std::string::npos &&
                                  !reply.header("retry-after").empty();
                if (reply.status != 201 && !busy) unexpected_writes.push_back(std::to_string(reply.status) + " " + reply.body);
            }
        });
    }

    // More readers of the database at once than a pool has workers: a read
    // that kept its worker for the busy time-out would leave none for the
    // measured ones below.
    std::vector<std::string> unexpected_reads;
    std::vector<std::thread> crowd;
    for (int r = 0; r < 16; ++r) {
        crowd.emplace_back([&, r] {
            const std::string target = r % 2 == 0 ? "/api/v1/products" : "/api/v1/models";
            while (reading.load()) {
                const HttpReply reply = http_exchange(port_, "GET", target, {}, {}, std::chrono::seconds(30));
                const bool busy = reply.status == 503 &&
                                  reply.body.find(R"("code":"database.busy")") != std::string::npos &&
                                  !reply.header("retry-after").empty();
                if (reply.status != 200 && !busy) {
                    std::lock_guard lock(mutex);
                    unexpected_reads.push_back(target + " " + std::to_string(reply.status) + " " + reply.body);
                }
            }
        });
    }

    struct Read {
        std::string target;
        bool may_be_busy;  // needs the database, which no new reader enters now
    };
    const std::vector<Read> reads = {
        {"/api/v1/health", false},
        {"/", false},
        {"/api/v1/products", true},
        {"/api/v1/products/" + product_id, true},
        {"/api/v1/models", true},
    };
    // Each read answers within this, with room for a loaded machine: far
    // below the busy time-out a read would otherwise wait for.
    constexpr long long kReadBoundMs = 2000;
    std::map<std::string, long long> slowest;
    std::map<std::string, int> busy_answers;
    const auto reads_until = Clock::now() + std::chrono::milliseconds(2 * kBusyMs);
    while (Clock::now() < reads_until) {
        for (const auto& read : reads) {
            SCOPED_TRACE(read.target);
            const auto from = Clock::now();
            const HttpReply reply = http_exchange(port_, "GET", read.target, {}, {}, std::chrono::seconds(30));
            const long long took = ms_passed_since(from);
            slowest[read.target] = std::max(slowest[read.target], took);
            if (reply.status == 503 && read.may_be_busy) {
                EXPECT_NE(reply.body.find(R"("code":"database.busy")"), std::string::npos) << reply.body;
                EXPECT_NE(reply.body.find(R"("message":")"), std::string::npos) << reply.body;
                EXPECT_FALSE(reply.header("retry-after").empty()) << reply.raw;
                ++busy_answers[read.target];
            } else {
                EXPECT_EQ(reply.status, 200) << reply.body;
            }
        }
    }
    reading = false;
    for (auto& writer : writers) writer.join();
    for (auto& reader : crowd) reader.join();
    for (const auto& what : unexpected_reads) ADD_FAILURE() << "a read answered " << what;
    for (const auto& [target, took] : slowest) {
        EXPECT_LT(took, kReadBoundMs) << target << " took " << took << " ms beside the waiting write";
    }
    for (const auto& what : unexpected_writes) ADD_FAILURE() << "a write answered " << what;
    // The writes did meet the held reader (else this tested nothing).
    EXPECT_GT(write_statuses[503], 0);

    // Once the reader lets go, everything works and every write answered
    // 201 is in the file.
    browser_->run("COMMIT");
    const HttpReply after = create_model("after");
    EXPECT_EQ(after.status, 201) << after.body;
    for (const auto& read : reads) {
        EXPECT_EQ(http_exchange(port_, "GET", read.target).status, 200) << read.target;
    }
    EXPECT_EQ(stored_models("held-%"), write_statuses[201]);
    EXPECT_EQ(stored_models("after"), 1);
}

}  // namespace
}  // namespace qorva
