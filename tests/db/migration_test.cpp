/*
 * Runs the migration list and the connection set-up against SQLite files in temporary folders and
 * checks the schema, rows, log text and errors that result. A typical case opens a file with
 * connect_database or a bare Connection, runs apply_pending_migrations or apply_migrations, and
 * dumps the outcome as text. Fresh, half-migrated, rolled-back and cleaned-up files are compared
 * with one fixture file, so different routes are held to the same schema. The column tests instead
 * make the same change in two ways on twin files and compare the two. Tests share no database; the
 * fixture is the one thing they have in common, and a single test can rewrite it.
 */
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "db_test_support.hpp"
#include "support/test_support.hpp"

namespace qorva::db {
namespace {

using qorva::testing::TempDir;
using testing::apply_first;
using testing::count_rows;
using testing::LogCapture;
using testing::schema_dump;
using testing::text_of;

// Built from the source directory rather than the working directory, so a rewritten fixture lands
// in the source tree wherever the test binary is run.
const std::filesystem::path kGolden = std::filesystem::path(QORVA_TEST_SOURCE_DIR) / "tests/db/fixtures/final_schema.sql";

// Reads the file again at each call instead of caching it, so a test that has just rewritten the
// fixture compares against the new text.
std::string golden_schema() {
    // Set QORVA_UPDATE_GOLDEN=1 to rewrite the fixture after a deliberate schema change.
    return qorva::testing::read_text_file(kGolden);
}

TEST(MigrationList, HasFiftyMigrationsInNameOrder) {
    const auto& list = migration_list();
    // An ASSERT, because front() and back() below are undefined on an empty list.
    ASSERT_EQ(list.size(), 50u);
    EXPECT_EQ(list.front().name, "m20261019_000001_initial");
    EXPECT_EQ(list.back().name, "m20261202_000001_project_title");
    // Strictly less-than between neighbours proves the order and also rules out duplicate names.
    // Other tests depend on this order when they compare the list with versions sorted by SQL.
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].name, list[i].name);
}

TEST(FreshStart, CreatesFolderFileAndFullSchema) {
    TempDir dir;
    // Neither folder exists yet. SQLite creates a missing database file but not missing folders,
    // so connect_database has to make both levels first.
    const auto path = dir / "nested/deeper/qorva.sqlite";
    LogCapture log("qorva::db::migration");
    auto pool = connect_database(path);
    apply_pending_migrations(*pool);
    ASSERT_TRUE(std::filesystem::exists(path));
    auto connection = pool->acquire();

    // Leaves out SQLite's own tables, such as the AUTOINCREMENT counters, and the runner's record
    // table. The sort is what lets the result be compared with an alphabetical list.
    Statement tables(*connection,
                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                     "AND name <> 'seaql_migrations' ORDER BY name");
    std::vector<std::string> names;
    while (tables.step()) names.push_back(tables.column_text(0));
    // The whole vectors are compared, so a leftover table from an earlier migration fails the test
    // just as a missing one does.
    const std::vector<std::string> expected{
        "app_setting", "background_task", "blog_article", "cache_entry", "evidence_asset", "exploration_action",
        "exploration_bridge_token", "exploration_config", "exploration_experience", "exploration_session",
        "exploration_stage", "exploration_step", "extraction_run", "model_config", "project", "project_clone_job",
        "project_credential", "project_package", "project_website", "recording_session", "screenshot_refresh_job"};
    EXPECT_EQ(names, expected);

    EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM seaql_migrations"), 50);
    // min and max compare versions as text, which gives the first and last migrations because the
    // list is in name order.
    EXPECT_EQ(text_of(*connection, "SELECT min(version) FROM seaql_migrations"), "m20261019_000001_initial");
    EXPECT_EQ(text_of(*connection, "SELECT max(version) FROM seaql_migrations"), "m20261202_000001_project_title");
    EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND "
                                      "name = 'trg_project_public_id_after_insert'"),
              1);
    // Every partial unique index covers live rows only.
    Statement partial(*connection,
                      "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql LIKE '%UNIQUE%WHERE%'");
    // Without this count the loop below would pass on an empty result, having checked nothing.
    int partial_count = 0;
    while (partial.step()) {
        ++partial_count;
        // SQLite keeps the index's CREATE text as it was written, so the search depends on this
        // exact spacing. The index name is added to the failure message.
        EXPECT_NE(partial.column_text(1).find("deleted = 0"), std::string::npos) << partial.column_text(0);
    }
    EXPECT_EQ(partial_count, 10);

    EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM model_config"), 1);
    // Joins eight values into one string so that one comparison covers the row. NULL joined with
    // anything is NULL in SQLite, so the key column goes in as an IS NULL test, giving 1. The
    // parentheses are needed because || binds tighter than = and IS. The trailing 1|0|1|1|1 reads:
    // default, not disabled, multimodal, no key, equal timestamps.
    EXPECT_EQ(text_of(*connection, "SELECT name || '|' || provider || '|' || model || '|' || is_default || '|' || "
                                   "disabled || '|' || use_multimodal || '|' || (api_key_cipher IS NULL) || '|' || "
                                   "(created_at = updated_at) FROM model_config"),
              "默认模型|deepseek|deepseek-flash|1|0|1|1|1");
    EXPECT_EQ(text_of(*connection, "SELECT key || '=' || value FROM app_setting"), "allowUiIdentifierEdits=true");
    EXPECT_EQ(text_of(*connection, "PRAGMA journal_mode"), "delete");
    // Foreign key enforcement belongs to a connection, not to the file, so this checks the
    // connection the pool handed out.
    EXPECT_EQ(count_rows(*connection, "PRAGMA foreign_keys"), 1);

    const auto text = log.text();
    EXPECT_NE(text.find("Applying all pending migrations"), std::string::npos);
    EXPECT_NE(text.find("Applying migration 'm20261019_000001_initial'"), std::string::npos);
    EXPECT_NE(text.find("Migration 'm20261202_000001_project_title' has been applied"), std::string::npos);
    // A run that had work to do must not also report that there was none.
    EXPECT_EQ(text.find("No pending migrations"), std::string::npos);
}

TEST(FreshStart, SecondStartAppliesNothing) {
    TempDir dir;
    const auto path = dir / "qorva.sqlite";
    // The returned pool handle is a temporary that ends with this statement, so the second start
    // below goes through a newly connected pool.
    apply_pending_migrations(*connect_database(path));
    auto pool = connect_database(path);
    const auto before = schema_dump(*pool->acquire());
    // Capturing begins after the first start; otherwise its fifty "Applying migration" lines would
    // make the check for their absence fail.
    LogCapture log("qorva::db::migration");
    apply_pending_migrations(*pool);
    EXPECT_NE(log.text().find("No pending migrations"), std::string::npos);
    // This text does not match the heading "Applying all pending migrations", so it detects single
    // migrations being run and nothing else.
    EXPECT_EQ(log.text().find("Applying migration"), std::string::npos);
    EXPECT_EQ(schema_dump(*pool->acquire()), before);
}

TEST(GoldenSchema, FinalSchemaMatchesFixture) {
    TempDir dir;
    auto pool = connect_database(dir / "qorva.sqlite");
    apply_pending_migrations(*pool);
    const auto dump = schema_dump(*pool->acquire());
    // Has to come before golden_schema() is read. With the variable set, the comparison below is
    // then made against the dump just written.
    if (std::getenv("QORVA_UPDATE_GOLDEN") != nullptr) qorva::testing::write_text_file(kGolden, dump);
    EXPECT_EQ(dump, golden_schema());
}

// A file stopped after any one migration reaches the same final schema.
TEST(GoldenSchema, EveryPartlyMigratedFileReachesTheSameSchema) {
    const auto golden = golden_schema();
    // Stops run from 1 to 49 for a list of fifty. Zero would be a fresh file, which
    // FinalSchemaMatchesFixture covers, and fifty would leave nothing to resume.
    for (std::size_t stop = 1; stop < migration_list().size(); ++stop) {
        TempDir dir;
        {
            // The inner scope closes this connection before the next one opens, so the second half
            // starts from what is stored in the file, as a restart would.
            Connection connection(dir / "qorva.sqlite");
            testing::unsynced(connection);
            apply_first(connection, stop);
            // Confirms that the file really stopped where intended; otherwise the comparison below
            // could pass without testing a resumed run.
            EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM seaql_migrations"), static_cast<std::int64_t>(stop));
        }
        Connection connection(dir / "qorva.sqlite");
        testing::unsynced(connection);
        apply_migrations(connection, migration_list());
        EXPECT_EQ(schema_dump(connection), golden) << "stopped after migration " << stop;
    }
}

// The later migrations' down forms undo their up forms: undoing them from the
// end and migrating again gives the final schema back.
TEST(GoldenSchema, LaterDownFormsReverseTheirUpForms) {
    TempDir dir;
    Connection connection(dir / "qorva.sqlite");
    testing::unsynced(connection);
    const auto& list = migration_list();
    apply_migrations(connection, list);
    // Gives the down and up forms a row to carry along, since a schema comparison alone would not
    // notice lost values. No title is given here, yet the last query expects 'Demo en', so a title
    // equal to the name must be there after the round trip.
    connection.execute_script(
        "INSERT INTO project (name, access_url, environment, document_language, created_at, updated_at) "
        "VALUES ('Demo', 'u', 'local', 'en', 't', 't');");
    // A position counted from 1, so it stands for list[36]. The first 36 migrations are left
    // applied.
    const std::size_t first_undone = 37;  // m20261120_000001_exploration_plan
    // Goes from 50 down to 37, undoing fourteen migrations, newest first, because a later one may
    // build on what an earlier one made. The unsigned counter stops at 36 and so cannot wrap below
    // zero.
    for (std::size_t position = list.size(); position >= first_undone; --position) {
        const auto& migration = list[position - 1];
        migration.down(connection);
        // The down form is called directly, without the runner, so its record has to be removed
        // here. With the record left in place, the next apply_migrations would take the migration
        // as done and skip it.
        connection.execute("DELETE FROM seaql_migrations WHERE version = ?", {migration.name});
    }
    // With the later migrations undone, the language inserted as document_language has to be found
    // under the older column name.
    EXPECT_EQ(text_of(connection, "SELECT publishing_language FROM project"), "en");
    apply_migrations(connection, list);
    EXPECT_EQ(schema_dump(connection), golden_schema());
    EXPECT_EQ(text_of(connection, "SELECT title || ' ' || document_language FROM project"), "Demo en");
}

TEST(Runner, AppliesOnlyTheMissingMigrationsInListOrder) {
    TempDir dir;
    Connection connection(dir / "qorva.sqlite");
    apply_migrations(connection, migration_list());
    // Forget one migration in the middle whose up can run again harmlessly.
    connection.execute("DELETE FROM seaql_migrations WHERE version = 'm20261112_000005_project_published_site_backfill'");
    // Starts after the full run above, so the text holds lines from the second run alone.
    LogCapture log("qorva::db::migration");
    apply_migrations(connection, migration_list());
    const auto text = log.text();
    EXPECT_NE(text.find("Applying migration 'm20261112_000005_project_published_site_backfill'"), std::string::npos);
    EXPECT_EQ(text.find("Applying migration 'm20261202_000001_project_title'"), std::string::npos);
    // One record was deleted and one written again; a higher count would mean that applied
    // migrations had been recorded twice.
    EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM seaql_migrations"), 50);
    // Rows recorded after the runner table gained its disabled column take its default.
    EXPECT_EQ(count_rows(connection, "SELECT disabled FROM seaql_migrations WHERE "
                                     "version = 'm20261112_000005_project_published_site_backfill'"),
              0);
}

// A file the build with one more migration made (its record and its table,
// with rows or already emptied by hand) opens with the list's fifty
// migrations and the final schema, and a second start finds nothing to do.
// The table and the record go together: while the record cannot be removed,
// the table and its rows stay too, and the start fails saying why.
TEST(Runner, AFileWithTheRetiredSessionMigrationComesBackToTheFifty) {
    struct Case {
        const char* label;
        bool table_dropped;
        // Handed unchanged to add_retired_session_table. The number of entries is also the row
        // count expected after the refused start.
        std::vector<std::array<std::int64_t, 3>> rows;
    };
    const Case cases[] = {
        {"with its rows", false, {{1766900000000000001, 1, 3}, {1766900000000000002, 2, 4}}},
        {"empty", false, {}},
        {"its table already gone", true, {}},
    };
    // Filled in list order, which is also name order, so it can be compared directly with versions
    // read back by ORDER BY version.
    std::vector<std::string> names;
    for (const auto& migration : migration_list()) names.push_back(migration.name);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const auto path = dir / "qorva.sqlite";
        {
            Connection connection(path);
            testing::unsynced(connection);
            apply_migrations(connection, migration_list());
            testing::add_retired_session_table(connection, c.rows);
            // Removes the table but leaves its record, so the clean-up has to cope with a table
            // that is no longer there.
            if (c.table_dropped) connection.execute_script("DROP TABLE chapter_generation_session;");
            // Nothing may be removed while the record cannot be.
            connection.execute_script(
                "CREATE TRIGGER keep_record BEFORE DELETE ON seaql_migrations BEGIN SELECT RAISE(ABORT, 'kept'); END;");
        }
        auto pool = connect_database(path);
        // The trigger aborts the deletion of the record, so the whole start has to fail instead of
        // going on with the table already dropped.
        EXPECT_THROW(apply_pending_migrations(*pool), MigrationError);
        {
            auto connection = pool->acquire();
            // The fifty listed migrations plus the retired record, which is still present.
            EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM seaql_migrations"), 51);
            if (!c.table_dropped) {
                EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM chapter_generation_session"),
                          static_cast<std::int64_t>(c.rows.size()));
            }
            // The trigger has to go before the next start, or it would block the clean-up again.
            // The enclosing scope then gives the connection back to the pool.
            connection->execute_script("DROP TRIGGER keep_record;");
        }
        LogCapture log("qorva::db::migration");
        apply_pending_migrations(*pool);
        auto connection = pool->acquire();
        std::vector<std::string> stored;
        {
            Statement versions(*connection, "SELECT version FROM seaql_migrations ORDER BY version");
            while (versions.step()) stored.push_back(versions.column_text(0));
        }
        EXPECT_EQ(stored, names);
        // Shows that the retired table is gone in all three cases, since a leftover would appear
        // in the dump.
        EXPECT_EQ(schema_dump(*connection), golden_schema());
        EXPECT_NE(log.text().find("Migration 'm20261228_000001_chapter_generation_session' withdrawn"),
                  std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find("No pending migrations"), std::string::npos);
        // A second capture is needed because the first already holds the "withdrawn" line, which
        // must not appear for this start.
        LogCapture again("qorva::db::migration");
        apply_pending_migrations(*pool);
        EXPECT_EQ(again.text().find("withdrawn"), std::string::npos);
        EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM seaql_migrations"), 50);
    }
}

// A file from a newer build is refused as it stands: also when it holds the
// retired migration beside the unknown one, whose record, table and rows
// then stay too (the withdrawal is a change like any other).
TEST(Runner, UnknownStoredVersionFailsStartUpAndChangesNothing) {
    const struct {
        const char* label;
        bool retired;
    } cases[] = {{"an unknown version", false}, {"an unknown version beside the retired one", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const auto path = dir / "qorva.sqlite";
        {
            Connection connection(path);
            // Stopping at twenty leaves thirty migrations pending, so any that ran before the
            // refusal would show up in the schema or in the record count.
            apply_first(connection, 20);
            if (c.retired) testing::add_retired_session_table(connection, {{1766900000000000001, 1, 3}});
            connection.execute(
                "INSERT INTO seaql_migrations (version, applied_at) VALUES ('m20991231_000001_future', 1)");
        }
        auto pool = connect_database(path);
        // Both snapshots are taken after connect_database, so that only changes made by the
        // migration run count. The record count is 21 in the first case, twenty plus the unknown
        // one, and 22 when the retired record is there too.
        const auto before = schema_dump(*pool->acquire());
        const auto recorded = count_rows(*pool->acquire(), "SELECT count(*) FROM seaql_migrations");
        LogCapture log("qorva::db::migration");
        try {
            apply_pending_migrations(*pool);
            FAIL() << "expected a migration failure";
        } catch (const MigrationError& failure) {
            EXPECT_STREQ(failure.startup_code(), "server.migrationFailed");
            const std::string text = failure.what();
            EXPECT_NE(text.find("Migration file of version 'm20991231_000001_future' is missing, "
                                "this migration has been applied but its file is missing"),
                      std::string::npos);
            // The retired migration is one the runner knows how to handle, so it must not be named
            // as a reason for the refusal.
            EXPECT_EQ(text.find(kRetiredSessionMigration), std::string::npos) << text;
        }
        auto connection = pool->acquire();
        EXPECT_EQ(schema_dump(*connection), before);
        EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM seaql_migrations"), recorded);
        if (c.retired) {
            EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM chapter_generation_session"), 1);
            EXPECT_EQ(log.text().find("withdrawn"), std::string::npos) << log.text();
        }
    }
}

// A failing migration leaves the file at the version before it: on a file
// that recorded some migration already, the ones that succeeded before it
// in the same run stay; a file that recorded none commits its migrations
// together, so it is left as empty as it was.
TEST(Runner, FailingMigrationLeavesThePreviousVersion) {
    struct Case {
        const char* label;
        bool first_applied_before;
        // The versions expected to remain after the failure, joined by commas, or null when none
        // should. The checks below branch on it.
        const char* recorded;
    };
    for (const Case c : {Case{"a file at a version", true, "m20200101_000001_first,m20200101_000002_second"},
                         Case{"a new file", false, nullptr}}) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        Connection connection(dir / "qorva.sqlite");
        // The third entry creates a table and then inserts into one that does not exist, so it
        // fails with its first statement already run. Finding no half table afterwards shows that
        // the statement was undone as well.
        std::vector<Migration> list{
            sql_migration("m20200101_000001_first", {"CREATE TABLE first (id INTEGER);"}),
            sql_migration("m20200101_000002_second", {"CREATE TABLE second (id INTEGER);"}),
            sql_migration("m20200101_000003_broken", {"CREATE TABLE half (id INTEGER); INSERT INTO missing VALUES (1);"}),
            sql_migration("m20200101_000004_later", {"CREATE TABLE later (id INTEGER);"}),
        };
        // Records one migration, so that the next call finds a file with history. That call then
        // keeps the second migration and loses the third; without this step all of them are undone
        // together.
        if (c.first_applied_before) apply_migrations(connection, std::span(list).first(1));
        EXPECT_THROW(apply_migrations(connection, list), DbError);
        EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM sqlite_master WHERE name IN ('half', 'later')"), 0);
        EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM sqlite_master WHERE name IN ('first', 'second')"),
                  c.recorded ? 2 : 0);
        if (c.recorded) {
            // The ordering is done in the inner query so that group_concat receives the versions
            // sorted and the joined text can be compared.
            EXPECT_EQ(text_of(connection, "SELECT group_concat(version) FROM (SELECT version FROM seaql_migrations "
                                          "ORDER BY version)"),
                      c.recorded);
        } else {
            // The query itself succeeds, so the record table exists even though the run's
            // migrations were undone; it just holds no rows.
            EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM seaql_migrations"), 0);
        }
        // The same connection is used again below, and SQLite refuses to begin a transaction
        // inside another.
        EXPECT_FALSE(connection.in_transaction());

        // Once repaired, the next start runs the failed migration from its first statement.
        list[2] = sql_migration("m20200101_000003_broken", {"CREATE TABLE half (id INTEGER);"});
        // Runs three migrations in the first case and four in the second, and both end with four
        // records. A half table left by the failure would make its CREATE TABLE fail here.
        apply_migrations(connection, list);
        EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM seaql_migrations"), 4);
    }
}

TEST(Runner, MigrationFailureReportsTheStartUpCode) {
    TempDir dir;
    auto pool = connect_database(dir / "qorva.sqlite");
    // A table in the way of the first migration's CREATE TABLE.
    pool->acquire()->execute_script("CREATE TABLE product (id INTEGER);");
    LogCapture log("qorva");
    try {
        apply_pending_migrations(*pool);
        FAIL() << "expected a migration failure";
    } catch (const StartupDbError& failure) {
        EXPECT_STREQ(failure.startup_code(), "server.migrationFailed");
        EXPECT_NE(std::string(failure.what()).find("already exists"), std::string::npos);
    }
    // The underlying database text is logged.
    EXPECT_NE(log.text().find("table product already exists"), std::string::npos);
    // The file had recorded no migration, so a failure in the first one leaves the record table
    // empty.
    EXPECT_EQ(testing::count_rows(*pool->acquire(), "SELECT count(*) FROM seaql_migrations"), 0);
}

TEST(ConnectDatabase, TurnsAWalFileBackToDeleteMode) {
    TempDir dir;
    const auto path = dir / "qorva.sqlite";
    {
        Connection other(path);
        EXPECT_EQ(text_of(other, "PRAGMA journal_mode=WAL"), "wal");
        other.execute_script("CREATE TABLE t (id INTEGER); INSERT INTO t VALUES (1);");
    }
    auto pool = connect_database(path);
    auto connection = pool->acquire();
    EXPECT_EQ(text_of(*connection, "PRAGMA journal_mode"), "delete");
    // The row was written in WAL mode, so reading it here shows that the switch kept the data.
    EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM t"), 1);
}

TEST(ConnectDatabase, UnusablePathFailsWithTheInitCode) {
    TempDir dir;
    // A regular file stands where the database's parent folder should be, so neither the folder
    // nor the database can be created.
    qorva::testing::write_text_file(dir / "file", "not a folder");
    LogCapture log("qorva");
    try {
        connect_database(dir / "file/qorva.sqlite");
        FAIL() << "expected an initialization failure";
    } catch (const DatabaseInitError& failure) {
        EXPECT_STREQ(failure.startup_code(), "server.databaseInitializationFailed");
    }
    EXPECT_NE(log.text().find("database initialization failed"), std::string::npos);
}

// Everything SQLite says about a file's tables: the catalogue, each
// table's columns, the rows as text and whether the file is sound.
std::string tables_and_rows(Connection& connection) {
    std::string text = schema_dump(connection);
    // SQLite's own rows: automatic indexes and AUTOINCREMENT counters.
    Statement own(connection, "SELECT type, name, tbl_name FROM sqlite_master WHERE name LIKE 'sqlite%' ORDER BY name");
    while (own.step()) text += own.column_text(0) + " " + own.column_text(1) + " on " + own.column_text(2) + "\n";
    // SQLite creates sqlite_sequence only once a table uses AUTOINCREMENT; selecting from it in a
    // file without one would be an error.
    if (count_rows(connection, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'") == 1) {
        Statement counters(connection, "SELECT name, seq FROM sqlite_sequence ORDER BY name");
        while (counters.step()) text += "counter " + counters.column_text(0) + " " + counters.column_text(1) + "\n";
    }
    for (const auto& table : list_tables(connection, true)) {
        Statement info(connection, "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
        info.bind(1, table);
        while (info.step()) {
            for (int i = 0; i < 6; ++i) text += (info.column_type(i) == StoredType::Null ? "<null>" : info.column_text(i)) + "|";
            text += "\n";
        }
        // A table name cannot be bound as a parameter here, so it is put into the text inside
        // quotes. Sorting by rowid makes two dumps comparable, but it requires tables that have a
        // rowid.
        Statement rows(connection, "SELECT * FROM \"" + table + "\" ORDER BY rowid");
        while (rows.step()) {
            for (int i = 0; i < rows.column_count(); ++i) {
                // Writing NULL as a marker keeps it distinct from empty text, so a column filled
                // with '' does not look the same as one left null.
                text += (rows.column_type(i) == StoredType::Null ? "<null>" : rows.column_text(i)) + ",";
            }
            text += "\n";
        }
    }
    // The integrity result is part of the text, so a file damaged by a rewrite differs from its
    // sound twin even when the rows match.
    return text + "integrity " + text_of(connection, "PRAGMA integrity_check");
}

// One table has two rows, a counter and a UNIQUE constraint with its automatic index, while the
// other is empty, so a column can be acceptable for one and refused for the other. The parent
// table is there for the reference case.
const char* const kColumnFixture =
    "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
    "CREATE TABLE \"with_rows\" ( \"id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT, \"name\" text NOT NULL,"
    " UNIQUE (name) );"
    "CREATE INDEX idx_with_rows_name ON with_rows (name);"
    "CREATE TABLE empty_one (id INTEGER PRIMARY KEY, label TEXT CHECK (label <> ''));"
    "INSERT INTO with_rows (name) VALUES ('a'), ('b');";

// Adding the columns of several tables in one pass leaves the file exactly
// as adding them one at a time does, for the columns it rewrites and for
// those it hands to ALTER TABLE; a column SQLite refuses for a table with
// rows is refused all the same, and the file is left unchanged.
TEST(OnePassColumns, SameFileAsOneColumnAtATime) {
    // The name column exists in with_rows but not in empty_one, so one set of definitions meets
    // both situations. In the NOT NULL case an acceptable column comes before the refused one, so
    // there is earlier work to undo.
    const struct {
        const char* name;
        ColumnDefinitions columns;
    } cases[] = {
        {"literal defaults", {{"created_by", "TEXT NOT NULL DEFAULT ''"}, {"deleted", "INTEGER NOT NULL DEFAULT 0"},
                              {"ratio", "REAL DEFAULT -1.5"}, {"note", "TEXT"}, {"flag", "BOOLEAN NOT NULL DEFAULT FALSE"}}},
        {"a column already there and one after it", {{"name", "TEXT"}, {"extra", "TEXT DEFAULT 'x'"}}},
        {"a check on the new column", {{"size", "INTEGER NOT NULL DEFAULT 0 CHECK (size >= 0)"}, {"after", "TEXT"}}},
        {"a reference", {{"parent_id", "INTEGER REFERENCES parent(id)"}}},
        {"not null without a default", {{"first", "TEXT DEFAULT 'a'"}, {"required", "TEXT NOT NULL"}}},
        {"a default that is not constant", {{"stamp", "TEXT DEFAULT CURRENT_TIMESTAMP"}}},
    };
    const char* fixture = kColumnFixture;
    // The empty table comes first, so a refusal caused by the rows in with_rows can arrive after
    // empty_one was changed, and that change has to disappear too.
    const std::vector<std::string> tables{"empty_one", "with_rows"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Connection one_at_a_time(dir / "reference.sqlite");
        Connection one_pass(dir / "one_pass.sqlite");
        std::string failures[2];
        Connection* connections[2] = {&one_at_a_time, &one_pass};
        for (int i = 0; i < 2; ++i) {
            auto& connection = *connections[i];
            connection.execute_script(fixture);
            try {
                // Declared inside the try block so that an error destroys it uncommitted before
                // the catch runs. The dumps below then compare what each file was left with.
                Transaction transaction(connection);
                if (i == 0) {
                    for (const auto& table : tables) add_missing_columns(connection, table, c.columns);
                } else {
                    add_missing_columns_in_one_pass(connection, tables, c.columns);
                }
                transaction.commit();
            } catch (const DbError& failure) {
                failures[i] = failure.what();
            }
        }
        // Both texts are empty on success, so this also catches one way failing where the other
        // succeeds. On failure the messages must match word for word.
        EXPECT_EQ(failures[1], failures[0]);
        EXPECT_EQ(tables_and_rows(one_pass), tables_and_rows(one_at_a_time));
        // A second connection to the file sees the new columns at once.
        Connection other(dir / "one_pass.sqlite");
        EXPECT_EQ(tables_and_rows(other), tables_and_rows(one_pass));
        // Writes through the connection that made the change, to show that it can still use the
        // table. The insert leaves the new columns to their defaults, and the fixture's two rows
        // become three.
        if (failures[1].empty()) {
            one_pass.execute("INSERT INTO with_rows (name) VALUES ('c')");
            EXPECT_EQ(count_rows(one_pass, "SELECT count(*) FROM with_rows"), 3);
        }
    }
}

// A migration's SQL with runs of ADD COLUMN statements leaves the file as
// running the text statement by statement does, refusals included.
TEST(OnePassColumns, MigrationScriptsEndAsWhenRunStatementByStatement) {
    // The semicolons inside 'x;y' and the trigger body catch a script cut at each semicolon. The
    // repeated column needs the second addition to notice the first, and the missing table comes
    // after a valid addition that has to be undone with it.
    const struct {
        const char* name;
        const char* script;
    } cases[] = {
        {"adds around other statements",
         "ALTER TABLE with_rows ADD COLUMN a TEXT NULL;\nALTER TABLE empty_one ADD COLUMN b INTEGER NOT NULL DEFAULT 0;\n"
         "CREATE TABLE t2 (id INTEGER);\nALTER TABLE t2 ADD COLUMN c TEXT DEFAULT 'x;y';\n"
         "CREATE INDEX idx_t2_c ON t2 (c);\nALTER TABLE t2 ADD COLUMN d REAL DEFAULT 1.5;\n"},
        {"lower case, a trigger between",
         "alter table with_rows add column low text;\n"
         "CREATE TRIGGER trg AFTER INSERT ON with_rows BEGIN UPDATE with_rows SET low = 'x'; END;\n"
         "ALTER TABLE empty_one ADD COLUMN after_trigger TEXT;"},
        {"a column that is there already", "ALTER TABLE with_rows ADD COLUMN a TEXT;\nALTER TABLE with_rows ADD COLUMN name TEXT;"},
        {"the same column twice", "ALTER TABLE empty_one ADD COLUMN z TEXT;\nALTER TABLE empty_one ADD COLUMN z TEXT;"},
        {"not null without a default, rows there", "ALTER TABLE with_rows ADD COLUMN required TEXT NOT NULL;"},
        {"a table that is not there", "ALTER TABLE empty_one ADD COLUMN x TEXT;\nALTER TABLE nowhere ADD COLUMN x TEXT;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Connection statement_by_statement(dir / "reference.sqlite");
        Connection grouped(dir / "grouped.sqlite");
        std::string failures[2];
        Connection* connections[2] = {&statement_by_statement, &grouped};
        for (int i = 0; i < 2; ++i) {
            auto& connection = *connections[i];
            connection.execute_script(kColumnFixture);
            try {
                Transaction transaction(connection);
                // The first file is the reference, run statement by statement; the second takes
                // the same text through execute_migration_script.
                if (i == 0) {
                    execute_sql_script(connection, c.script);
                } else {
                    execute_migration_script(connection, c.script);
                }
                transaction.commit();
            } catch (const DbError& failure) {
                failures[i] = failure.what();
            }
        }
        EXPECT_EQ(failures[1], failures[0]);
        // After a refusal both files should be back at the fixture, so this comparison also covers
        // the undoing of additions that had succeeded.
        EXPECT_EQ(tables_and_rows(grouped), tables_and_rows(statement_by_statement));
    }
}

}  // namespace
}  // namespace qorva::db
