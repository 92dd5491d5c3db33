/*
 * Checks what a restart does to work that was still under way: unfinished rows move to final
 * states and are counted. The fixture opens a pool on a temporary file, migrates it and adds one
 * project. The tests insert rows by SQL, call startup_recovery on the same pool, then compare the
 * returned counts, the log and the stored rows. One test removes a table first, to see which error
 * surfaces and which changes stay written.
 */
#include <gtest/gtest.h>

#include "db/migration/migration.hpp"
#include "db/recovery.hpp"
#include "db_test_support.hpp"
#include "support/test_support.hpp"

namespace qorva::db {
namespace {

using qorva::testing::TempDir;
using testing::count_rows;
using testing::LogCapture;
using testing::text_of;

class Recovery : public ::testing::Test {
protected:
    // The migrations create the tables, so they must run before the insert. Project 1 is the one
    // that the product_id of later rows names.
    void SetUp() override {
        pool = connect_database(dir / "qorva.sqlite");
        apply_pending_migrations(*pool);
        pool->acquire()->execute_script(
            "INSERT INTO project (id, name, access_url, environment, created_at, updated_at) VALUES (1, 'p', 'u', 'local', 't', 't');");
    }
    // The lease is a temporary that ends with the full expression, so the connection is handed
    // back before the next helper or startup_recovery needs one.
    std::string text(const std::string& sql) { return text_of(*pool->acquire(), sql); }
    void run(const std::string& sql) { pool->acquire()->execute_script(sql); }

    // Declared before the pool and therefore destroyed after it: the fixture lets go of the pool
    // while the directory object still exists.
    TempDir dir;
    std::shared_ptr<Pool> pool;
};

TEST_F(Recovery, CleanDatabaseChangesNothingAndLogsZeroCounts) {
    LogCapture log("qorva");
    EXPECT_EQ(startup_recovery(*pool), RecoveryCounts{});
    EXPECT_NE(log.text().find("startup recovery complete recovery=RecoveryCounts { extractions: 0, chapters: 0, "
                              "explorations: 0, recordings: 0, actions: 0 }"),
              std::string::npos);
}

TEST_F(Recovery, InFlightRowsReachTheirFinalStates) {
    // Each table mixes rows to end with rows to leave alone. Extraction run 4 is running and
    // session r2 is recording, but both are marked deleted, so they must stay as they are.
    // Exploration 2 is live, yet its status 'exploring' is not one that recovery ends.
    run("INSERT INTO extraction_run (id, product_id, status, mode, stage, created_at, updated_at, deleted) VALUES "
        "(1, 1, 'queued', 'rule', 'prepare', 't', 'old', 0), (2, 1, 'running', 'rule', 'extract', 't', 'old', 0),"
        "(3, 1, 'succeeded', 'rule', 'outline', 't', 'old', 0), (4, 1, 'running', 'rule', 'extract', 't', 'old', 1);"
        "INSERT INTO recording_session (id, product_id, outline_node_id, status, started_at, created_at, updated_at, deleted) VALUES "
        "('r1', 1, 1, 'paused', 's', 't', 'old', 0), ('r2', 1, 2, 'recording', 's', 't', 'old', 1),"
        "('r3', 1, 3, 'stopped', 's', 't', 'old', 0);"
        "INSERT INTO exploration_session (id, product_id, status, created_at, updated_at, deleted) VALUES "
        "(1, 1, 'running', 't', 'old', 0), (2, 1, 'exploring', 't', 'old', 0), (3, 1, 'queued', 't', 'old', 1);"
        "INSERT INTO exploration_action (id, session_id, request_id, action, delivery_status, created_at, updated_at) VALUES "
        "(1, 1, 'a', 'click', 'dispatched', 't', 'old'), (2, 1, 'b', 'click', 'applied', 't', 'old'),"
        "(3, 1, 'c', 'click', 'observed', 't', 'old'), (4, 1, 'd', 'click', 'settled', 't', 'old');");

    const auto counts = startup_recovery(*pool);
    // Traced from the rows above: runs 1 and 2, exploration 1, recording r1, and actions 1 to 3.
    // Action 4 is already settled.
    EXPECT_EQ(to_string(counts),
              "RecoveryCounts { extractions: 2, chapters: 0, explorations: 1, recordings: 1, actions: 3 }");

    // Each row becomes one word, with 1 or 0 for its two time checks. The ifnull matters: joining
    // a NULL gives NULL, and group_concat would silently drop that row. The seeded 'old' shows
    // whether a row was touched, so runs 3 and 4 end in 0/0.
    EXPECT_EQ(text("SELECT group_concat(status || '/' || stage || '/' || ifnull(failure_reason, '-') || '/' || "
                   "(finished_at IS NOT NULL) || '/' || (updated_at <> 'old'), ' ') FROM (SELECT * FROM extraction_run ORDER BY id)"),
              "failed/done/service restarted/1/1 failed/done/service restarted/1/1 succeeded/outline/-/0/0 "
              "running/extract/-/0/0");
    EXPECT_EQ(text("SELECT group_concat(status || '/' || ifnull(failure_reason, '-') || '/' || (ended_at IS NOT NULL), ' ') "
                   "FROM (SELECT * FROM recording_session ORDER BY id)"),
              "stopped/探索会话已中断/1 recording/-/0 stopped/-/0");
    EXPECT_EQ(text("SELECT group_concat(status || '/' || ifnull(failure_reason, '-') || '/' || (finished_at IS NOT NULL), ' ') "
                   "FROM (SELECT * FROM exploration_session ORDER BY id)"),
              "failed/service restarted/1 exploring/-/0 queued/-/0");
    EXPECT_EQ(text("SELECT group_concat(delivery_status || '/' || ifnull(error_code, '-') || '/' || "
                   "ifnull(error_message, '-') || '/' || (finished_at IS NOT NULL), ' ') FROM (SELECT * FROM exploration_action ORDER BY id)"),
              "uncertain/exploration.serviceRestarted/服务重启时动作已派发，未自动重放/1 "
              "uncertain/exploration.serviceRestarted/服务重启时动作已派发，未自动重放/1 "
              "uncertain/exploration.serviceRestarted/服务重启时动作已派发，未自动重放/1 settled/-/-/0");
    // Times are written as UTC text with milliseconds.
    const auto at = text("SELECT finished_at FROM extraction_run WHERE id = 1");
    // Ten characters of date, a separator, eight of time, a point, three digits and the Z make 24.
    EXPECT_EQ(at.size(), 24u);
    EXPECT_EQ(at.back(), 'Z');

    // A second run finds nothing left to end, so repeating recovery on the same file is harmless
    // to rows it already settled.
    EXPECT_EQ(startup_recovery(*pool), RecoveryCounts{});
}

TEST_F(Recovery, FailingStatementReportsTheRecoveryCode) {
    // A file whose schema lacks the table the second statement needs.
    run("DROP TABLE recording_session;"
        "INSERT INTO extraction_run (product_id, status, mode, created_at, updated_at) VALUES (1, 'queued', 'rule', 't', 't');");
    LogCapture log("qorva");
    try {
        startup_recovery(*pool);
        FAIL() << "expected a recovery failure";
    } catch (const RecoveryError& failure) {
        // The exception carries the start-up code, while the SQLite message that names the missing
        // table is looked for in the log.
        EXPECT_STREQ(failure.startup_code(), "server.recoveryInitializationFailed");
    }
    EXPECT_NE(log.text().find("no such table: recording_session"), std::string::npos);
    // The summary belongs to a full run only; a partial one must not be logged as complete.
    EXPECT_EQ(log.text().find("startup recovery complete"), std::string::npos);
    // The first statement committed on its own.
    EXPECT_EQ(text("SELECT status FROM extraction_run"), "failed");
}

}  // namespace
}  // namespace qorva::db
