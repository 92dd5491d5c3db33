// What the migrations do to rows that an older file already holds.
#include <gtest/gtest.h>

#include "db/migration/migration.hpp"
#include "db_test_support.hpp"
#include "support/test_support.hpp"

namespace qorva::db {
namespace {

using qorva::testing::TempDir;
using testing::apply_first;
using testing::count_rows;
using testing::text_of;

// Builds a real database file at a chosen older stage, puts rows in with SQL that fits that
// stage's columns, applies later migrations and reads the outcome back as text or counts. The
// shared fixture holds one temporary file and one connection per test, and a stage is named by the
// last migration applied. A derived fixture runs the whole list first and probes triggers, unique
// keys, checks and cascades. Seeding must come between the two migration steps: done later, the
// old columns may be gone and no migration would touch the rows.
std::size_t position_of(std::string_view name) {
    const auto& list = migration_list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The result is a count, not an index: the entry at index 0 gives 1, so apply_first takes
        // a prefix that still includes the named migration.
        if (list[i].name == name) return i + 1;
    }
    // A misspelt or renamed migration stops the test here; returning 0 instead would apply no
    // migration and let the seeding fail with a confusing SQL error.
    throw std::logic_error("unknown migration");
}

// A file migrated up to (and including) one migration.
class OlderFile : public ::testing::Test {
protected:
    // The prefix starts at the first migration on every call, so a test that calls this twice
    // relies on apply_migrations passing over those the file already records. A file cannot be
    // taken back: a second call has to name a later migration.
    void migrate_to(std::string_view name) { apply_first(connection, position_of(name)); }
    void migrate_all() { apply_migrations(connection, migration_list()); }
    // SQL NULL, and a query with no row, both come back as "<null>", so expectations can tell a
    // missing value from an empty string.
    std::string text(const std::string& sql) { return text_of(connection, sql); }

    // Declaration order matters here: the folder must exist before the connection opens a file in
    // it, and members are destroyed in reverse, so the connection closes before the folder goes.
    TempDir dir;
    Connection connection{dir / "qorva.sqlite"};
    bool unsynced_ = (testing::unsynced(connection), true);
};

TEST_F(OlderFile, WindowsExtendedPathsAreNormalised) {
    migrate_to("m20261114_000002_remove_project_sdd_directory");
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {R"(\\?\UNC\server\share\app)", R"(\\server\share\app)"},
        {R"(\\?\unc\server\share\low)", R"(\\server\share\low)"},
        {R"(\\?\C:\work\app)", R"(C:\work\app)"},
        {R"(C:\plain)", R"(C:\plain)"},
        {std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Statement insert(connection,
                         "INSERT INTO project (name, access_url, environment, root_path, created_at, updated_at) "
                         "VALUES (?, 'http://x', 'local', ?, 't', 't')");
        // The project name carries the case index, p0 to p4, which is how the loop after the
        // migrations finds the row again.
        insert.bind(1, "p" + std::to_string(i)).bind(2, cases[i].stored).execute();
    }
    migrate_all();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(text("SELECT root_path FROM project WHERE name = 'p" + std::to_string(i) + "'"),
                  cases[i].expected.value_or("<null>"))
            << i;
    }
}

// A missing root is derived from a docs path by dropping its last two folders, and the language
// comes from the publishing language. The starting stage is the one where docs_path can already be
// filled but the root has not been derived yet.
TEST_F(OlderFile, DocsOnlyProjectsGetTheirRootFolderAndTitles) {
    migrate_to("m20261130_000004_project_docs_path");
    struct Case {
        const char* name;
        std::optional<std::string> root;
        std::optional<std::string> docs;
        const char* publishing_language;
        std::string expected_root;
        const char* expected_language;
    };
    // /home/u/app/qorva-docs/en gives /home/u/app, and the folder names match in upper case too,
    // with the rest of the path kept as written. Backslash paths and blank paths give no root, and
    // a root that is already set wins over the docs path. The language does not follow the folder:
    // own_root has docs under en but an empty publishing language, so it gets zh-CN, as does a
    // language of one blank.
    const std::vector<Case> cases{
        {"docs_only", std::nullopt, "/home/u/app/qorva-docs/en", "en", "/home/u/app", "en"},
        {"upper_case", std::nullopt, "/home/u/up/QORVA-DOCS/CN", " ", "/home/u/up", "zh-CN"},
        {"backslashes", std::nullopt, R"(C:\u\app\qorva-docs\en)", "", "<null>", "zh-CN"},
        {"blank_docs", std::nullopt, "   ", "", "<null>", "zh-CN"},
        {"own_root", "/src/app", "/home/u/other/qorva-docs/en", "", "/src/app", "zh-CN"},
    };
    for (const auto& c : cases) {
        Statement insert(connection,
                         "INSERT INTO project (name, access_url, environment, root_path, docs_path, "
                         "publishing_language, created_at, updated_at) VALUES (?, 'http://x', 'local', ?, ?, ?, 't', 't')");
        insert.bind(1, c.name).bind(2, c.root).bind(3, c.docs).bind(4, c.publishing_language).execute();
    }
    migrate_all();
    for (const auto& c : cases) {
        const std::string where = std::string(" FROM project WHERE name = '") + c.name + "'";
        EXPECT_EQ(text("SELECT root_path" + where), c.expected_root) << c.name;
        EXPECT_EQ(text("SELECT document_language" + where), c.expected_language) << c.name;
        // The title has no stored value to start from, so it is filled with the project's name.
        EXPECT_EQ(text("SELECT title" + where), c.name);
    }
}

// Project a has a spec folder and no root, so the folder becomes its root; project c has both, and
// its own root must win. The UPDATE sets that root separately because the INSERT gives one column
// list for all three rows.
TEST_F(OlderFile, ProjectRegistryKeepsKindsFoldsSpecFolderAndFillsPublicIds) {
    migrate_to("m20261106_000004_project_homepage");
    connection.execute_script(
        "INSERT INTO project (name, access_url, environment, sdd_kind, sdd_directory, created_at, updated_at) VALUES "
        "('a', 'u', 'local', 'openspec', '/spec/a', 't', 't'),"
        "('b', 'u', 'local', '', NULL, 't', 't'),"
        "('c', 'u', 'local', 'weird', '/spec/c', 't', 't');"
        "UPDATE project SET root_path = '/root/c' WHERE name = 'c';"
        "INSERT INTO context_source (product_id, kind, label, created_at, updated_at) VALUES (1, 'upload', 'x', 't', 't');");
    migrate_all();
    // An empty kind and an unknown one both fold to common, while openspec is kept. The inner
    // ORDER BY fixes the row order, so the joined string can be compared whole.
    EXPECT_EQ(text("SELECT group_concat(sdd_kind, ',') FROM (SELECT sdd_kind FROM project ORDER BY name)"),
              "openspec,common,common");
    EXPECT_EQ(text("SELECT root_path FROM project WHERE name = 'a'"), "/spec/a");
    EXPECT_EQ(text("SELECT root_path FROM project WHERE name = 'c'"), "/root/c");
    // Counting distinct values among ids of 36 characters checks two things at once: a missing id
    // or one shared by two projects would bring the count below 3.
    EXPECT_EQ(count_rows(connection, "SELECT count(DISTINCT public_id) FROM project WHERE length(public_id) = 36"), 3);
}

// The two values are stored at different stages: the site id first, then the template name after
// the second step. The old name editorial ends up split in two, template classic and theme dark,
// and the site id is found again under published_site_id.
TEST_F(OlderFile, TemplatesAndPublishedSitesAreCarriedOver) {
    migrate_to("m20261112_000002_project_publishing_site");
    connection.execute_script(
        "INSERT INTO project (name, access_url, environment, publishing_site_id, created_at, updated_at) "
        "VALUES ('a', 'u', 'local', 'site-a', 't', 't');");
    migrate_to("m20261113_000003_project_document_template");
    connection.execute_script("UPDATE project SET document_template = 'editorial';");
    migrate_all();
    EXPECT_EQ(text("SELECT published_site_id || ' ' || document_template || ' ' || document_theme FROM project"),
              "site-a classic dark");
}

// The home node starts as the root at depth 0 with A and B below it. Afterwards it stands beside
// them: 1, 2 and 3 have no parent and depth 1, and A1 keeps parent 2 and depth 2, so deeper levels
// need no shift.
TEST_F(OlderFile, OutlineHomeBecomesASiblingOfTopLevelNodes) {
    migrate_to("m20261106_000004_project_homepage");
    connection.execute_script(
        "INSERT INTO project (id, name, access_url, environment, created_at, updated_at) VALUES (1, 'p', 'u', 'local', 't', 't');"
        "INSERT INTO outline_document (id, product_id, created_at, updated_at) VALUES (1, 1, 't', 't');"
        "INSERT INTO outline_node (id, document_id, parent_id, depth, sort_order, title, kind, created_at, updated_at) VALUES "
        "(1, 1, NULL, 0, 0, 'H', 'home', 't', 't'),"
        "(2, 1, 1, 1, 1, 'A', 'module', 't', 't'),"
        "(3, 1, 1, 1, 2, 'B', 'module', 't', 't'),"
        "(4, 1, 2, 2, 1, 'A1', 'feature', 't', 't');");
    // The test stops at this migration instead of running the full list, because outline_node is
    // dropped by a later one and could not be queried any more.
    migrate_to("m20261106_000005_outline_home_siblings");
    EXPECT_EQ(text("SELECT group_concat(id || ':' || ifnull(parent_id, '-') || ':' || depth, ' ') FROM "
                   "(SELECT * FROM outline_node ORDER BY id)"),
              "1:-:1 2:-:1 3:-:1 4:2:2");
}

// Rows are checked at two points, directly after the outline tables go and again at the end of the
// list, so a loss can be placed in one half or the other. The session starts out pointing at
// outline node 7, and that number must outlive the table it refers to.
TEST_F(OlderFile, RecordingsSurviveTheRebuildsWhileEventsAreDropped) {
    migrate_to("m20261106_000005_outline_home_siblings");
    connection.execute_script(
        "INSERT INTO project (id, name, access_url, environment, created_at, updated_at) VALUES (1, 'p', 'u', 'local', 't', 't');"
        "INSERT INTO outline_document (id, product_id, created_at, updated_at) VALUES (1, 1, 't', 't');"
        "INSERT INTO outline_node (id, document_id, depth, sort_order, title, created_at, updated_at) VALUES (7, 1, 0, 0, 'n', 't', 't');"
        "INSERT INTO recording_session (id, product_id, outline_node_id, outline_document_id, status, event_count, "
        "evidence_count, started_at, created_at, updated_at) VALUES ('recording-1', 1, 7, 1, 'stopped', 2, 1, 's', 't', 't');"
        "INSERT INTO recording_event (id, session_id, sequence, kind, created_at) VALUES (11, 'recording-1', 1, 'click', 't');"
        "INSERT INTO recording_evidence (id, session_id, relative_path, bytes, sha256, created_at) "
        "VALUES (21, 'recording-1', 'a.png', 3, 'h', 't');");
    migrate_to("m20261106_000006_docs_files");
    EXPECT_EQ(text("SELECT id || ' ' || status || ' ' || event_count || ' ' || outline_node_id FROM recording_session"),
              "recording-1 stopped 2 7");
    EXPECT_EQ(text("SELECT id FROM recording_event"), "11");
    EXPECT_EQ(text("SELECT id FROM recording_evidence"), "21");
    // The backup name is in the list because a rebuild that parks rows in a helper table has to
    // remove it again; left behind, it would become part of the schema.
    EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM sqlite_master WHERE name IN ('outline_node', "
                                     "'outline_document', 'chapter_document', 'recording_event_backup')"),
              0);
    migrate_all();
    EXPECT_EQ(text("SELECT id || ' ' || event_count || ' ' || evidence_count FROM recording_session"),
              "recording-1 2 1");
    // The eleven kept columns and the audit columns added since.
    EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM pragma_table_info('recording_session')"), 15);
    // The total of 15 would still hold if a dropped column stayed and a wanted one were missing,
    // so the removed names are looked for separately.
    EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM pragma_table_info('recording_session') WHERE name IN "
                                     "('outline_document_id', 'paused_ms', 'evidence_complete')"),
              0);
}

// The two kinds of data end differently: extraction_run loses its rows but stays as a table, since
// the count query needs it, while the requirement and source tables disappear from the schema
// altogether.
TEST_F(OlderFile, RequirementMaterialAndExtractionRunsAreDiscarded) {
    migrate_to("m20261106_000001_requirement_scopes");
    connection.execute_script(
        "INSERT INTO project (id, name, access_url, environment, created_at, updated_at) VALUES (1, 'p', 'u', 'local', 't', 't');"
        "INSERT INTO context_source (id, product_id, kind, label, created_at, updated_at) VALUES (1, 1, 'git', 'x', 't', 't');"
        "INSERT INTO requirement_item (product_id, source_id, title, body, source_path, section_index, line_start, "
        "line_end, fingerprint, created_at, updated_at) VALUES (1, 1, 't', 'b', 'p', 0, 1, 2, 'f', 't', 't');"
        "INSERT INTO extraction_run (product_id, status, mode, created_at, updated_at) VALUES (1, 'succeeded', 'rule', 't', 't');");
    migrate_all();
    EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM extraction_run"), 0);
    EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM sqlite_master WHERE name IN ('requirement_item', "
                                     "'requirement_change', 'context_source', 'removed_upload_source')"),
              0);
}

// cache_entry is seeded with only an update time and evidence_asset with only a creation time, so
// each must take the missing one from the other. The background task has two empty strings, which
// leaves nothing to copy.
TEST_F(OlderFile, AuditColumnsFillMissingTimesFromTheOtherTime) {
    migrate_to("m20261115_000001_default_model_seed");
    connection.execute_script(
        "INSERT INTO cache_entry (cache_key, value, updated_at) VALUES ('k', 'v', '2026-11-01T00:00:00.000Z');"
        "INSERT INTO project (id, name, access_url, environment, created_at, updated_at) VALUES (1, 'p', 'u', 'local', 'odd', 't');"
        "INSERT INTO exploration_session (id, product_id, status, created_at, updated_at) VALUES (1, 1, 'done', 't', 't');"
        "INSERT INTO exploration_step (id, session_id, plan_index, node_id, title, created_at, updated_at) VALUES (1, 1, 0, 1, 's', 't', 't');"
        "INSERT INTO evidence_asset (step_id, kind, relative_path, byte_size, sha256, created_at) "
        "VALUES (1, 'screenshot', 'a.png', 1, 'h', '2026-11-02T00:00:00.000Z');"
        "INSERT INTO background_task (id, kind, reference_id, status, created_at, updated_at) VALUES ('b', 'k', 'r', 's', '', '');");
    migrate_all();
    EXPECT_EQ(text("SELECT created_at FROM cache_entry"), "2026-11-01T00:00:00.000Z");
    EXPECT_EQ(text("SELECT updated_at FROM evidence_asset"), "2026-11-02T00:00:00.000Z");
    // A stored time is kept even when it is not a date: the fill is for missing values and does
    // not correct existing ones.
    EXPECT_EQ(text("SELECT created_at FROM project"), "odd");
    const auto both = text("SELECT created_at || '|' || updated_at FROM background_task");
    // Two times of 24 characters and the bar between them make 24 + 1 + 24 = 49. The halves are
    // then compared, since both columns must receive the same moment; its value depends on when
    // the test runs, so it is not checked.
    EXPECT_EQ(both.size(), 49u) << both;
    EXPECT_EQ(both.substr(0, 24), both.substr(25));
    // Joining with NULL would make the whole result NULL, so "||0|0" also proves that the two user
    // columns hold empty strings and that both flags are 0.
    EXPECT_EQ(text("SELECT created_by || '|' || updated_by || '|' || disabled || '|' || deleted FROM project"), "||0|0");
    // The seeded model is left as seeded, but a file that had a model got no seed.
    EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM model_config"), 1);
}

// The file is stopped before the seed has run and given one model of its own. A single row, here
// an embedding model, is enough for the seed to add nothing.
TEST_F(OlderFile, ModelSeedOnlyFillsAnEmptyTable) {
    migrate_to("m20261114_000002_remove_project_sdd_directory");
    connection.execute_script(
        "INSERT INTO model_config (name, provider, model, model_type, created_at, updated_at) "
        "VALUES ('mine', 'p', 'm', 'embedding', 't', 't');");
    migrate_all();
    EXPECT_EQ(text("SELECT group_concat(name) FROM model_config"), "mine");
}

// legacy_switch is a table the server's own schema does not have, so its conversion shows that
// tables are found by looking through the file, not from a fixed list.
TEST_F(OlderFile, EnabledColumnsBecomeDisabledAndOddTableNamesAreSkipped) {
    migrate_to("m20261115_000005_soft_delete_partials");
    connection.execute_script(
        "CREATE TABLE legacy_switch (id INTEGER PRIMARY KEY, enabled INTEGER);"
        "INSERT INTO legacy_switch (id, enabled) VALUES (1, 1), (2, 0), (3, NULL);"
        "CREATE TABLE \"odd-name\" (id INTEGER);");
    migrate_all();
    // The flag is inverted: enabled 1 becomes disabled 0, and 0 becomes 1. A NULL counts as
    // enabled and gives 0, so a row that was never switched off stays in use.
    EXPECT_EQ(text("SELECT group_concat(disabled, ',') FROM (SELECT disabled FROM legacy_switch ORDER BY id)"), "0,1,0");
    EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM pragma_table_info('legacy_switch') WHERE name = 'enabled'"), 0);
    // One column means that the table still has just its id: a name with a hyphen is passed over
    // without failing the migration.
    EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM pragma_table_info('odd-name')"), 1);
    // The migration records are treated apart from ordinary tables: they gain the disabled column
    // but none of the other audit columns.
    EXPECT_EQ(text("SELECT group_concat(name, ',') FROM pragma_table_info('seaql_migrations')"),
              "version,applied_at,disabled");
}

TEST_F(OlderFile, ScenarioTerminologyKeepsValues) {
    migrate_to("m20261120_000001_exploration_plan");
    connection.execute_script(
        "INSERT INTO project (id, name, access_url, environment, created_at, updated_at) VALUES (1, 'p', 'u', 'local', 't', 't');"
        "INSERT INTO exploration_session (id, product_id, status, created_at, updated_at) VALUES (1, 1, 'done', 't', 't');"
        "INSERT INTO exploration_action (session_id, request_id, ir_case_id, action, delivery_status, created_at, updated_at) "
        "VALUES (1, 'r1', 'case-1', 'click', 'settled', 't', 't');");
    migrate_all();
    // The old case id must appear unchanged under its new column name, while the decision, which
    // the seeded row never set, reads pending.
    EXPECT_EQ(text("SELECT ir_scenario_id || ' ' || scenario_decision FROM exploration_action"), "case-1 pending");
    EXPECT_EQ(text("SELECT plan_id FROM exploration_session"), "<null>");
    // Joining every table with its own column list searches the whole schema for the old names, so
    // a table that was forgotten in the renaming is found without being listed here.
    EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM sqlite_master m, pragma_table_info(m.name) p "
                                     "WHERE m.type = 'table' AND p.name IN ('ir_case_id', 'case_decision')"),
              0);
}

TEST_F(OlderFile, JobDocumentCountersDefaultToZero) {
    migrate_to("m20261130_000003_job_audit_columns");
    connection.execute_script(
        "INSERT INTO screenshot_refresh_job (id, product_id, target_language, status, stage, created_at, updated_at) "
        "VALUES ('j', 1, 'en', 'succeeded', 'completed', 't', 't');");
    migrate_all();
    // Joining the counters as text would give "<null>" if either were NULL, so the expected "0 0"
    // shows that rows from before the columns existed count from zero.
    EXPECT_EQ(text("SELECT total_documents || ' ' || processed_documents FROM screenshot_refresh_job"), "0 0");
}

// ---- constraints of the final schema ----

class FinalSchema : public OlderFile {
protected:
    // Project 1 and session 1 are the parents that the rows in the tests below refer to. They go
    // in after the migrations, so the insert triggers of the finished schema apply to them as
    // well.
    void SetUp() override {
        migrate_all();
        connection.execute_script(
            "INSERT INTO project (id, name, access_url, environment, created_at, updated_at) VALUES (1, 'p', 'u', 'local', 't', 't');"
            "INSERT INTO exploration_session (id, product_id, status, created_at, updated_at) VALUES (1, 1, 'done', 't', 't');");
    }
    // Tells a refused row from broken SQL: a false result for any reason but a constraint also
    // fails the test. Without that check, a misspelt column would pass every EXPECT_FALSE made
    // through this helper.
    bool accepts(const std::string& sql) {
        try {
            connection.execute_script(sql);
            return true;
        } catch (const DbError& failure) {
            EXPECT_TRUE(failure.is_constraint()) << failure.what();
            return false;
        }
    }
};

// Missing ids are made by the database itself, for a column left out (project p from SetUp), an
// explicit NULL and an empty string alike; a given id is kept.
TEST_F(FinalSchema, PublicIdTriggerFillsMissingIdentifiers) {
    connection.execute_script(
        "INSERT INTO project (name, access_url, environment, public_id, created_at, updated_at) VALUES "
        "('none', 'u', 'local', NULL, 't', 't'), ('empty', 'u', 'local', '', 't', 't'), "
        "('given', 'u', 'local', 'my-id', 't', 't'), ('other', 'u', 'local', NULL, 't', 't');");
    for (const char* name : {"p", "none", "empty", "other"}) {
        const auto id = text(std::string("SELECT public_id FROM project WHERE name = '") + name + "'");
        ASSERT_EQ(id.size(), 36u) << name;
        // The shape is that of a version 4 UUID in lower-case hexadecimal: hyphens at 8, 13, 18
        // and 23, the version digit at 14, and the variant digit at 19, which is fixed to a here.
        for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-') << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_EQ(id[19], 'a') << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    }
    EXPECT_EQ(text("SELECT public_id FROM project WHERE name = 'given'"), "my-id");
    // The five are p, none, empty, given and other. The count has to come before the update below,
    // because count(DISTINCT) leaves NULL out and would then give 4.
    EXPECT_EQ(count_rows(connection, "SELECT count(DISTINCT public_id) FROM project"), 5);
    connection.execute_script("UPDATE project SET public_id = NULL WHERE name = 'none'");
    // The id is filled on insert only: clearing it later leaves it NULL.
    EXPECT_EQ(text("SELECT public_id FROM project WHERE name = 'none'"), "<null>");
}

TEST_F(FinalSchema, LiveRowIndexesIgnoreSoftDeletedRows) {
    struct Case {
        const char* table;
        std::string first;   // inserted, then soft-deleted
        std::string second;  // same key
    };
    // The text stops inside the column list, so each project case can append the one column whose
    // uniqueness it tests.
    const std::string project = "INSERT INTO project (name, access_url, environment, created_at, updated_at, ";
    // Within a pair, the differing values show what is not part of the key. Two refresh jobs for
    // product 7 clash although their languages differ, a queued clone job blocks a running one,
    // and a paused recording blocks an active one on the same node. The steps clash through their
    // request id despite plan indexes 1 and 2.
    const std::vector<Case> cases{
        {"project", project + "is_default) VALUES ('d1', 'u', 'local', 't', 't', 1)",
         project + "is_default) VALUES ('d2', 'u', 'local', 't', 't', 1)"},
        {"project", project + "docs_path) VALUES ('x1', 'u', 'local', 't', 't', '/docs')",
         project + "docs_path) VALUES ('x2', 'u', 'local', 't', 't', '/docs')"},
        {"project", project + "publishing_site_id) VALUES ('s1', 'u', 'local', 't', 't', 'site')",
         project + "publishing_site_id) VALUES ('s2', 'u', 'local', 't', 't', 'site')"},
        {"model_config",
         "INSERT INTO model_config (name, provider, model, model_type, is_default, created_at, updated_at) "
         "VALUES ('e1', 'p', 'm', 'embedding', 1, 't', 't')",
         "INSERT INTO model_config (name, provider, model, model_type, is_default, created_at, updated_at) "
         "VALUES ('e2', 'p', 'm', 'embedding', 1, 't', 't')"},
        {"recording_session",
         "INSERT INTO recording_session (id, product_id, outline_node_id, status, started_at, created_at, updated_at) "
         "VALUES ('r1', 1, 5, 'paused', 's', 't', 't')",
         "INSERT INTO recording_session (id, product_id, outline_node_id, status, started_at, created_at, updated_at) "
         "VALUES ('r2', 1, 5, 'recording', 's', 't', 't')"},
        {"exploration_step",
         "INSERT INTO exploration_step (session_id, plan_index, node_id, title, client_request_id, created_at, updated_at) "
         "VALUES (1, 1, 1, 's', 'req', 't', 't')",
         "INSERT INTO exploration_step (session_id, plan_index, node_id, title, client_request_id, created_at, updated_at) "
         "VALUES (1, 2, 1, 's', 'req', 't', 't')"},
        {"exploration_config",
         "INSERT INTO exploration_config (product_id, name, created_at, updated_at) VALUES (1, 'default', 't', 't')",
         "INSERT INTO exploration_config (product_id, name, created_at, updated_at) VALUES (1, 'default', 't', 't')"},
        {"project_clone_job",
         "INSERT INTO project_clone_job (id, source_product_id, target_language, status, stage, created_at, updated_at) "
         "VALUES ('c1', 7, 'en', 'queued', 'preparing', 't', 't')",
         "INSERT INTO project_clone_job (id, source_product_id, target_language, status, stage, created_at, updated_at) "
         "VALUES ('c2', 7, 'en', 'running', 'preparing', 't', 't')"},
        {"screenshot_refresh_job",
         "INSERT INTO screenshot_refresh_job (id, product_id, target_language, status, stage, created_at, updated_at) "
         "VALUES ('j1', 7, 'en', 'queued', 'preparing', 't', 't')",
         "INSERT INTO screenshot_refresh_job (id, product_id, target_language, status, stage, created_at, updated_at) "
         "VALUES ('j2', 7, 'zh-CN', 'queued', 'preparing', 't', 't')"},
    };
    // Rows of earlier cases stay in the file, and the second row of each pair ends up live, so a
    // new case needs a key that no earlier one has used.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        // The first row has to be in before going on; otherwise the rowid read next would belong
        // to some earlier insert and the wrong row would be marked deleted.
        ASSERT_TRUE(accepts(c.first));
        const auto rowid = connection.last_insert_rowid();
        EXPECT_FALSE(accepts(c.second));
        // Going by rowid works for all these tables alike, including those whose id is a text such
        // as 'r1' or 'c1'.
        connection.execute(std::string("UPDATE ") + c.table + " SET deleted = 1 WHERE rowid = ?", {rowid});
        EXPECT_TRUE(accepts(c.second));
    }
}

TEST_F(FinalSchema, OtherKeysAndChecks) {
    // Shared root folders are allowed; a config per node may reuse a project-wide name.
    EXPECT_TRUE(accepts("INSERT INTO project (name, access_url, environment, root_path, created_at, updated_at) VALUES "
                        "('r1', 'u', 'local', '/same', 't', 't'), ('r2', 'u', 'local', '/same', 't', 't')"));
    EXPECT_TRUE(accepts("INSERT INTO exploration_config (product_id, outline_node_id, name, created_at, updated_at) "
                        "VALUES (1, NULL, 'default', 't', 't'), (1, 3, 'default', 't', 't')"));
    // The status is limited by the table itself, so a value outside its set is refused whatever
    // code writes it. The refused row leaves nothing behind, which is why the later query finds a
    // single article.
    EXPECT_FALSE(accepts("INSERT INTO blog_article (product_id, title, status, created_at, updated_at) "
                         "VALUES (1, 't', 'archived', 't', 't')"));
    EXPECT_TRUE(accepts("INSERT INTO blog_article (product_id, title, created_at, updated_at) VALUES (1, 't', 't', 't')"));
    // published_at has no default and would turn the joined text into NULL, hence the ifnull. The
    // other three show their defaults: two empty strings and draft.
    EXPECT_EQ(text("SELECT summary || '|' || content_markdown || '|' || status || '|' || ifnull(published_at, 'null') "
                   "FROM blog_article"),
              "||draft|null");
    // UNIQUE constraints written into tables count deleted rows too.
    EXPECT_TRUE(accepts("INSERT INTO exploration_stage (session_id, stage, status, created_at, updated_at, deleted) "
                        "VALUES (1, 'ui-draft', 'pending', 't', 't', 1)"));
    // This is the opposite of the live-row indexes: the row above was inserted as already deleted,
    // yet it still holds its session and stage. Such a row has to be reused or removed before the
    // same stage can be stored again.
    EXPECT_FALSE(accepts("INSERT INTO exploration_stage (session_id, stage, status, created_at, updated_at) "
                         "VALUES (1, 'ui-draft', 'pending', 't', 't')"));
    // Deleting a project removes its dependent rows through the cascades.
    connection.execute_script(
        "INSERT INTO project_website (product_id, data_json, created_at, updated_at) VALUES (1, '{}', 't', 't');"
        "DELETE FROM project WHERE id = 1;");
    // The counts cannot be negative, so a sum of 0 means that all three tables are empty. The
    // stage row names only its session, so it goes by way of two cascades, from project to session
    // to stage, and being soft-deleted does not spare it.
    EXPECT_EQ(count_rows(connection, "SELECT (SELECT count(*) FROM blog_article) + (SELECT count(*) FROM "
                                     "project_website) + (SELECT count(*) FROM exploration_stage)"),
              0);
}

}  // namespace
}  // namespace qorva::db
