// The real server program started beside things outside it that do not
// answer: a database another program holds with an open read transaction
// after a crash left a run in flight, and a product whose docs folder lies
// on a share that answers nothing. Either way the server listens within
// seconds and says what it waits for; the recovery it put off is finished
// once the other program lets go.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "support/database_browser.hpp"
#include "support/server_process.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

std::string start_log(const fs::path& dir) {
    std::error_code ec;
    const fs::path log = dir / "logs/serve.log";
    return fs::exists(log, ec) ? qorva::testing::read_text_file(log) : std::string();
}

// Whether the start's log holds `words` within `limit`.
bool logged_within(const fs::path& dir, std::string_view words, std::chrono::milliseconds limit) {
    return qorva::testing::wait_until([&] { return start_log(dir).find(words) != std::string::npos; }, limit);
}

// The status of extraction run 1, read as another program would.
std::string run_status(const fs::path& database) {
    sqlite3* db = nullptr;
    std::string status;
    if (sqlite3_open(database.c_str(), &db) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT status FROM extraction_run WHERE id = 1", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            status = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return status;
}

// A kill -9 during an extraction left its run "running"; a database browser
// keeps a read transaction open on the rollback-journal file, so no commit
// can happen. The server starts all the same and names the holder; once the
// browser lets go, the interrupted run is marked.
TEST(HeldStartServer, ACrashedRunBesideAnOpenReaderIsMarkedOnceTheReaderLetsGo) {
    qorva::testing::TempDir dir;
    const fs::path database = dir / "data/qorva.sqlite";
    fs::create_directories(dir / "data");
    {
        auto pool = db::connect_database(database);
        db::apply_pending_migrations(*pool);
        pool->acquire()->execute_script(
            "INSERT INTO project (id, name, access_url, environment, created_at, updated_at) "
            "VALUES (1, 'p', 'u', 'local', 't', 't');"
            "INSERT INTO extraction_run (id, product_id, status, mode, stage, created_at, updated_at, deleted) "
            "VALUES (1, 1, 'running', 'rule', 'extract', 't', 't', 0);");
    }
    auto browser = std::make_unique<qorva::testing::DatabaseBrowser>(database);
    browser->run("PRAGMA journal_mode=DELETE");
    browser->run("BEGIN; SELECT count(*) FROM extraction_run;");

    // That the start does not wait for the holder at all is the next test's
    // to tell; here it names the holder and finishes once it lets go.
    qorva::testing::ServerProcess server(
        dir.path(), 0, std::map<std::string, std::string>{{"QORVA_TEST_TIMEOUTS_MS", "db_busy=1000"}});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text() << start_log(dir.path());
    const std::string log = start_log(dir.path());
    EXPECT_NE(log.find("startup recovery deferred"), std::string::npos) << log;
    // The holder is this test's process, named by its id.
    EXPECT_NE(log.find(std::to_string(::getpid())), std::string::npos) << log;
    const auto products = qorva::testing::http_exchange(server.port(), "GET", "/api/v1/products");
    EXPECT_EQ(products.status, 200) << products.body << "\n" << start_log(dir.path());
    EXPECT_EQ(run_status(database), "running");

    browser->run("COMMIT");
    browser.reset();
    EXPECT_TRUE(qorva::testing::wait_until([&] { return run_status(database) == "failed"; }, std::chrono::seconds(20)))
        << run_status(database) << "\n" << start_log(dir.path());
    // The run is marked before the other parts put off are tried in the same
    // round, and the words come after them all.
    EXPECT_TRUE(logged_within(dir.path(), "deferred startup recovery done", std::chrono::seconds(20)))
        << start_log(dir.path());
}

// The status column of one row, read as another program would.
std::string status_of(const fs::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string status;
    if (sqlite3_open(database.c_str(), &db) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            status = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return status;
}

// A crash left an extraction run, an exploration session, a clone and a
// screenshot refresh in flight, and another program holds the file at the
// next start: its write lock (a script's BEGIN IMMEDIATE) or an open read
// transaction in the rollback journal. The server does not wait for it with
// the busy time-out, neither for the runs' recovery nor for the jobs': it
// listens at once, and every row is marked once the other program lets go.
TEST(HeldStartServer, ACrashedRunBesideAHeldFileListensAtOnceAndIsMarkedOnceFree) {
    struct Case {
        const char* name;
        const char* hold;
    };
    const Case cases[] = {
        {"write lock", "BEGIN IMMEDIATE;"},
        {"open reader", "BEGIN; SELECT count(*) FROM extraction_run;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qorva::testing::TempDir dir;
        const fs::path database = dir / "data/qorva.sqlite";
        fs::create_directories(dir / "data");
        {
            auto pool = db::connect_database(database);
            db::apply_pending_migrations(*pool);
            pool->acquire()->execute_script(
                "INSERT INTO project (id, name, access_url, environment, created_at, updated_at) "
                "VALUES (1, 'p', 'u', 'local', 't', 't');"
                "INSERT INTO extraction_run (id, product_id, status, mode, stage, created_at, updated_at, deleted) "
                "VALUES (1, 1, 'running', 'rule', 'extract', 't', 't', 0);"
                "INSERT INTO exploration_session (id, product_id, status, created_at, updated_at, deleted) "
                "VALUES (1, 1, 'launching', 't', 't', 0);"
                "INSERT INTO project_clone_job (id, source_product_id, target_language, status, stage, created_at, "
                "updated_at) VALUES ('clone-1', 1, 'en', 'running', 'translate', 't', 't');"
                "INSERT INTO screenshot_refresh_job (id, product_id, target_language, status, stage, created_at, "
                "updated_at) VALUES ('refresh-1', 1, 'en', 'running', 'capture', 't', 't');");
        }
        auto holder = std::make_unique<qorva::testing::DatabaseBrowser>(database);
        holder->run("PRAGMA journal_mode=DELETE");
        holder->run(c.hold);

        // The busy time-out is ten minutes here, ten times the wait for the
        // server to listen (60 s): a start that waited for the holder with
        // it, even once, would not be serving. No shorter bound is needed,
        // so a loaded machine's slow launch cannot fail the test.
        qorva::testing::ServerProcess server(
            dir.path(), 0, std::map<std::string, std::string>{{"QORVA_TEST_TIMEOUTS_MS", "db_busy=600000"}});
        ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text() << start_log(dir.path());
        EXPECT_NE(start_log(dir.path()).find("qorva listening"), std::string::npos) << start_log(dir.path());
        EXPECT_EQ(qorva::testing::http_exchange(server.port(), "GET", "/api/v1/health").status, 200);
        EXPECT_EQ(qorva::testing::http_exchange(server.port(), "GET", "/api/v1/products").status, 200);
        EXPECT_EQ(run_status(database), "running");
        EXPECT_EQ(status_of(database, "SELECT status FROM exploration_session WHERE id = 1"), "launching");
        EXPECT_EQ(status_of(database, "SELECT status FROM project_clone_job WHERE id = 'clone-1'"), "running");
        EXPECT_EQ(status_of(database, "SELECT status FROM screenshot_refresh_job WHERE id = 'refresh-1'"), "running");
        EXPECT_NE(start_log(dir.path()).find("startup recovery deferred"), std::string::npos) << start_log(dir.path());

        holder->run("COMMIT");
        holder.reset();
        EXPECT_TRUE(qorva::testing::wait_until(
            [&] {
                return run_status(database) == "failed" &&
                       status_of(database, "SELECT status FROM exploration_session WHERE id = 1") == "interrupted" &&
                       status_of(database, "SELECT status FROM project_clone_job WHERE id = 'clone-1'") == "failed" &&
                       status_of(database, "SELECT status FROM screenshot_refresh_job WHERE id = 'refresh-1'") == "failed";
            },
            std::chrono::seconds(20)))
            << run_status(database) << "\n"
            << status_of(database, "SELECT status || ' ' || ifnull(error_code, '') FROM project_clone_job") << "\n"
            << status_of(database, "SELECT status || ' ' || ifnull(error_code, '') FROM screenshot_refresh_job") << "\n"
            << start_log(dir.path());
        EXPECT_TRUE(logged_within(dir.path(), "deferred startup recovery done", std::chrono::seconds(10)))
            << start_log(dir.path());
    }
}

// One product's docs folder lies on a share that answers nothing at all:
// the start's chapter recovery does not wait for it, and the log names it.
TEST(HeldStartServer, AProductsDocsFolderOnAHungShareHoldsNoStart) {
    qorva::testing::TempDir dir;
    fs::create_directories(dir / "slow");
    qorva::testing::SlowFolder slow(dir / "slow");
    if (!slow.available()) GTEST_SKIP() << "no FUSE here: " << slow.why();
    slow.write("docs/chapters/1.md", "# Far away\n");
    fs::create_directories(dir / "data");
    {
        auto pool = db::connect_database(dir / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        pool->acquire()->execute(
            "INSERT INTO project (id, name, access_url, environment, docs_path, created_at, updated_at) "
            "VALUES (1, 'Far', 'u', 'local', ?, 't', 't'), (2, 'Near', 'u', 'local', ?, 't', 't')",
            {(dir / "slow/docs").string(), (dir / "near/docs").string()});
    }
    slow.hold(qorva::testing::SlowFolder::Step::look);
    slow.hold(qorva::testing::SlowFolder::Step::open);
    // Started from this thread, whose mount namespace holds the share. The
    // share answers nothing until released after the wait for serving: a
    // start that waited for it would never listen.
    qorva::testing::ServerProcess server(dir.path(), 0, std::map<std::string, std::string>{});
    const bool serving = server.wait_until_serving();
    slow.release();
    ASSERT_TRUE(serving) << server.stderr_text() << start_log(dir.path());
    const std::string log = start_log(dir.path());
    EXPECT_NE(log.find("did not answer"), std::string::npos) << log;
    EXPECT_NE(log.find((dir / "slow/docs").string()), std::string::npos) << log;
    EXPECT_EQ(qorva::testing::http_exchange(server.port(), "GET", "/api/v1/health").status, 200);
}

}  // namespace
}  // namespace qorva
