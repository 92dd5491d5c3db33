// The database file while another program holds it (a database browser that
// switched it to WAL mode, or keeps a read transaction open): the pool opens
// and every connection works, and a wait that runs out is a busy database,
// answered 503 "database.busy", never an internal error.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/recovery.hpp"
#include "db_test_support.hpp"
#include "support/database_browser.hpp"
#include "support/test_support.hpp"

namespace qorva::db {
namespace {

using qorva::testing::TempDir;
using qorva::testing::DatabaseBrowser;
using testing::LogCapture;
using testing::count_rows;
using testing::text_of;
using namespace std::chrono_literals;

PoolOptions short_waits() {
    PoolOptions options;
    options.busy_timeout_ms = 300;
    options.write_wait = 300ms;
    options.acquire_timeout = 300ms;
    return options;
}

TEST(HeldDatabase, AWalFileAnotherProgramReadsKeepsItsModeAndEveryConnectionWorks) {
    TempDir dir;
    const auto path = dir / "qorva.sqlite";
    DatabaseBrowser browser(path);
    browser.run("PRAGMA journal_mode=WAL; CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1);");
    browser.run("BEGIN; SELECT count(*) FROM t;");

    LogCapture log("qorva", "%l %v");
    const auto pool = connect_database(path, short_waits());
    EXPECT_NE(log.text().find("warning database journal mode kept mode=wal reason=another program has the database open"),
              std::string::npos)
        << log.text();

    // Every connection the pool opens (here all five at once) reads and writes.
    std::vector<PooledConnection> connections;
    for (int n = 0; n < 5; ++n) connections.push_back(pool->acquire());
    for (auto& connection : connections) {
        connection->execute("INSERT INTO t VALUES (?)", {std::int64_t{2}});
        Transaction transaction(*connection);
        connection->execute("INSERT INTO t VALUES (?)", {std::int64_t{3}});
        transaction.commit();
    }
    EXPECT_EQ(count_rows(*connections.front(), "SELECT count(*) FROM t"), 11);
    EXPECT_EQ(text_of(*connections.front(), "PRAGMA journal_mode"), "wal");
}

// A fresh file the other program made and keeps reading: the whole schema
// is built beside it, and the second start, with nothing pending, writes nothing.
TEST(HeldDatabase, TheMigrationsRunBesideAnotherProgramsReadTransaction) {
    TempDir dir;
    const auto path = dir / "qorva.sqlite";
    DatabaseBrowser browser(path);
    browser.run("PRAGMA journal_mode=WAL; BEGIN; SELECT count(*) FROM sqlite_master;");
    {
        const auto pool = connect_database(path, short_waits());
        apply_pending_migrations(*pool);
        EXPECT_EQ(count_rows(*pool->acquire(), "SELECT count(*) FROM seaql_migrations"), 50);
    }
    const auto pool = connect_database(path, short_waits());
    EXPECT_NO_THROW(apply_pending_migrations(*pool));
}

// In the rollback journal even a write that changes nothing needs the file
// to itself when it commits: with nothing in flight the recovery writes nothing.
TEST(HeldDatabase, StartUpRecoveryWithNothingInFlightPassesAnotherProgramsReader) {
    TempDir dir;
    const auto path = dir / "qorva.sqlite";
    const auto pool = connect_database(path, short_waits());
    apply_pending_migrations(*pool);
    DatabaseBrowser browser(path);
    browser.run("BEGIN; SELECT count(*) FROM extraction_run;");
    EXPECT_EQ(startup_recovery(*pool), RecoveryCounts{});
}

// A short wait gives up on another program's hold after its grace, not
// after the pool's busy time-out, whatever the hold: its write lock, or its
// open reader beside a commit in the rollback journal.
TEST(HeldDatabase, AShortWaitGivesUpOnAHoldAfterItsGrace) {
    for (const char* hold : {"BEGIN IMMEDIATE;", "BEGIN; SELECT count(*) FROM t;"}) {
        SCOPED_TRACE(hold);
        TempDir dir;
        const auto path = dir / "qorva.sqlite";
        // The pool's waits are a minute, six times the bound below: a write
        // that waited for either is told from one that gave up after its
        // grace, however loaded the machine.
        PoolOptions options;
        options.busy_timeout_ms = 60'000;
        options.write_wait = 60s;
        const auto pool = connect_database(path, options);
        pool->acquire()->execute_script("CREATE TABLE t (n INTEGER)");
        DatabaseBrowser browser(path);
        browser.run(hold);
        const auto started = std::chrono::steady_clock::now();
        try {
            const ShortWaitScope no_waiting(100ms);
            pool->acquire()->execute("INSERT INTO t VALUES (1)");
            ADD_FAILURE() << "the write went through beside the hold";
        } catch (const DbError& failure) {
            EXPECT_TRUE(failure.is_busy()) << failure.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        browser.run("COMMIT");
        // Outside the scope the pool's own waits hold again; the file is free.
        pool->acquire()->execute("INSERT INTO t VALUES (2)");
        EXPECT_EQ(count_rows(*pool->acquire(), "SELECT count(*) FROM t"), 1);
    }
}

// A recovery the other program put off goes on where it stopped, and closes
// only the rows it found before: a run this process started since, while it
// waited, is left running.
TEST(HeldDatabase, ARecoveryPutOffClosesOnlyTheRowsItFoundFirst) {
    TempDir dir;
    const auto path = dir / "qorva.sqlite";
    const auto pool = connect_database(path, short_waits());
    apply_pending_migrations(*pool);
    pool->acquire()->execute_script(
        "INSERT INTO project (id, name, access_url, environment, created_at, updated_at) VALUES (1, 'p', 'u', 'local', 't', 't');"
        "INSERT INTO extraction_run (id, product_id, status, mode, stage, created_at, updated_at, deleted) "
        "VALUES (1, 1, 'running', 'rule', 'extract', 't', 't', 0);"
        "INSERT INTO exploration_session (id, product_id, status, created_at, updated_at, deleted) "
        "VALUES (1, 1, 'running', 't', 't', 0);");
    auto browser = std::make_unique<DatabaseBrowser>(path);
    browser->run("BEGIN IMMEDIATE;");
    StartupRecovery recovery;
    try {
        const ShortWaitScope no_waiting;
        recovery.run(*pool);
        ADD_FAILURE() << "the recovery went through beside the write lock";
    } catch (const RecoveryError& failure) {
        EXPECT_TRUE(failure.busy()) << failure.what();
    }
    EXPECT_FALSE(recovery.done());
    browser->run("COMMIT");
    browser.reset();
    // Started by this run meanwhile.
    pool->acquire()->execute_script(
        "INSERT INTO extraction_run (id, product_id, status, mode, stage, created_at, updated_at, deleted) "
        "VALUES (2, 1, 'queued', 'rule', 'prepare', 't', 't', 0);"
        "INSERT INTO exploration_session (id, product_id, status, created_at, updated_at, deleted) "
        "VALUES (2, 1, 'queued', 't', 't', 0);");
    const auto counts = recovery.run(*pool);
    EXPECT_TRUE(recovery.done());
    EXPECT_EQ(counts.extractions, 1u);
    EXPECT_EQ(counts.explorations, 1u);
    EXPECT_EQ(text_of(*pool->acquire(), "SELECT group_concat(status, ' ') FROM (SELECT status FROM extraction_run ORDER BY id)"),
              "failed queued");
    EXPECT_EQ(text_of(*pool->acquire(),
                      "SELECT group_concat(status, ' ') FROM (SELECT status FROM exploration_session ORDER BY id)"),
              "failed queued");
}

TEST(HeldDatabase, TheNextStartAfterTheOtherProgramLeftSetsTheRollbackJournal) {
    TempDir dir;
    const auto path = dir / "qorva.sqlite";
    {
        DatabaseBrowser browser(path);
        browser.run("PRAGMA journal_mode=WAL; CREATE TABLE t (n INTEGER); BEGIN; SELECT count(*) FROM t;");
        connect_database(path, short_waits());
    }
    LogCapture log("qorva");
    const auto pool = connect_database(path, short_waits());
    EXPECT_EQ(text_of(*pool->acquire(), "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(log.text().find("journal mode kept"), std::string::npos) << log.text();
}

// Whatever held the database past its wait, the failure is a busy database:
// 503 with a Retry-After. Faults that no wait mends stay internal errors.
TEST(HeldDatabase, AWaitThatRunsOutAnswersBusyAndOtherFaultsStayInternal) {
    struct Case {
        const char* name;
        // Makes the failure on a pool of the file, with `other` another
        // program's connection to it.
        std::function<void(Pool& pool, DatabaseBrowser& other)> fail;
        std::uint16_t status;
    };
    const Case cases[] = {
        {"another program writes, WAL",
         [](Pool& pool, DatabaseBrowser& other) {
             other.run("PRAGMA journal_mode=WAL; BEGIN IMMEDIATE; INSERT INTO t VALUES (9);");
             pool.acquire()->execute("INSERT INTO t VALUES (1)");
         },
         503},
        {"another program reads, rollback journal",
         [](Pool& pool, DatabaseBrowser& other) {
             other.run("BEGIN; SELECT count(*) FROM t;");
             pool.acquire()->execute("INSERT INTO t VALUES (1)");
         },
         503},
        {"another program reads, a transaction's commit",
         [](Pool& pool, DatabaseBrowser& other) {
             other.run("BEGIN; SELECT count(*) FROM t;");
             auto connection = pool.acquire();
             Transaction transaction(*connection);
             connection->execute("INSERT INTO t VALUES (1)");
             transaction.commit();
         },
         503},
        {"a writer of this process keeps its turn",
         [](Pool& pool, DatabaseBrowser&) {
             auto holder = pool.acquire();
             Transaction held(*holder);
             holder->execute("INSERT INTO t VALUES (1)");
             std::exception_ptr failure;
             std::thread([&] {
                 try {
                     pool.acquire()->execute("INSERT INTO t VALUES (2)");
                 } catch (...) {
                     failure = std::current_exception();
                 }
             }).join();
             if (failure) std::rethrow_exception(failure);
         },
         503},
        {"every connection lent",
         [](Pool& pool, DatabaseBrowser&) {
             std::vector<PooledConnection> all;
             for (std::size_t n = 0; n < pool.options().max_connections; ++n) all.push_back(pool.acquire());
             pool.acquire();
         },
         503},
        {"a constraint", [](Pool& pool, DatabaseBrowser&) { pool.acquire()->execute("INSERT INTO t VALUES (NULL)"); },
         500},
        {"this thread writing on two connections",
         [](Pool& pool, DatabaseBrowser&) {
             auto first = pool.acquire();
             Transaction held(*first);
             first->execute("INSERT INTO t VALUES (1)");
             pool.acquire()->execute("INSERT INTO t VALUES (2)");
         },
         500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "qorva.sqlite";
        const auto pool = connect_database(path, short_waits());
        pool->acquire()->execute_script("CREATE TABLE t (n INTEGER NOT NULL)");
        DatabaseBrowser other(path);
        try {
            c.fail(*pool, other);
            ADD_FAILURE() << "no failure";
            continue;
        } catch (const DbError& failure) {
            const ApiError answer = internal_error_from(failure);
            EXPECT_EQ(answer.status(), c.status) << failure.what();
            EXPECT_EQ(failure.is_busy(), c.status == 503);
            if (c.status == 503) {
                EXPECT_EQ(answer.body(), R"({"code":"database.busy","message":"Database busy."})");
                EXPECT_EQ(answer.retry_after(), 2u);
            } else {
                EXPECT_EQ(answer.code(), "internal.error");
                EXPECT_FALSE(answer.retry_after());
            }
        }
    }
}

}  // namespace
}  // namespace qorva::db
