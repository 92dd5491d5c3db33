// The docs store over real project rows: the start-up move of old docs
// folders and the lookup of a project's docs location.
#include <gtest/gtest.h>

#include "support/test_app.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/migration.hpp"
#include "support/test_support.hpp"
#include "tests/services/docs_store/log_lines.hpp"

namespace qorva::docs_store {
namespace {

namespace fs = std::filesystem;
using db::ProductRow;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// gtest builds a new fixture object for every test, so each test starts with an empty temp
// directory and a state of its own. SetUp builds that state on the temp directory, and the tests
// then add rows and files by hand before they call the code under test.
class ProjectDocs : public ::testing::Test {
protected:
    void SetUp() override { state = qorva::testing::test_app_state(temp); }

    // Inserts the row directly through the database layer, so paths reach the table exactly as
    // given, padding included. The fixed timestamps let a test notice if the migration touches
    // updated_at.
    std::int64_t add_project(const std::string& name, std::optional<std::string> root_path,
                             std::optional<std::string> docs_path, const std::string& language, bool deleted = false) {
        ProductRow row;
        row.name = name;
        row.title = name;
        row.document_language = language;
        row.root_path = std::move(root_path);
        row.docs_path = std::move(docs_path);
        row.project_type = "web";
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        row.deleted = deleted;
        auto change = db::RowChange<ProductRow>::all_set(row);
        // The key column is taken back out of the change, so the insert carries no id and the one
        // it returns comes from the database.
        change.take(ProductRow::table().key().name);
        auto connection = state.db->acquire();
        return std::get<std::int64_t>(db::insert_row(*connection, change));
    }

    // Reads the row afresh on each call, so it shows what the migration stored. The result is
    // dereferenced unchecked: pass an id that add_project returned.
    ProductRow row_of(std::int64_t id) {
        auto connection = state.db->acquire();
        return *db::find_row<ProductRow>(*connection, id);
    }

    // Declared before state, so it is destroyed after it; the directory is still there while the
    // state shuts down.
    TempDir temp;
    AppState state;
};

TEST_F(ProjectDocs, StartUpMoveRecordsLanguageFoldersAndReportsConflicts) {
    const auto app = temp / "app";
    write_text_file(app / "qorva-docs/README.md", "readme");
    write_text_file(app / "qorva-docs/chapters/3.md", "chapter");
    // The root path is padded with blanks, yet the folder is expected under the bare path, so the
    // move has to trim it.
    const auto moved = add_project("moved", " " + app.string() + " ", std::nullopt, "en");
    // No root path, and a docs path of two blanks, which counts as unset. Such a project gets a
    // folder under the data root, where zh-CN becomes the folder name cn.
    const auto managed = add_project("managed", std::nullopt, std::string("  "), "zh-CN");
    const auto configured = add_project("configured", (temp / "configured").string(), "/somewhere/else", "en");
    write_text_file(temp / "configured/qorva-docs/README.md", "untouched");
    // A plain file where the docs folder would be: nothing can be moved, so this project ends up
    // as a conflict.
    write_text_file(temp / "file/qorva-docs", "a file");
    const auto blocked = add_project("blocked", (temp / "file").string(), std::nullopt, "en");
    // The target folder en already holds a file while notes.md still lies loose beside it. Moving
    // would mix the two sets, so the project is reported and left as it is.
    write_text_file(temp / "taken/qorva-docs/en/README.md", "english");
    write_text_file(temp / "taken/qorva-docs/notes.md", "loose");
    const auto taken = add_project("taken", (temp / "taken").string(), std::nullopt, "en,zh-CN");
    add_project("gone", (temp / "gone").string(), std::nullopt, "en", /*deleted=*/true);

    const auto report = migrate_project_docs_layouts(state);

    // Of the six rows, moved and managed are migrated, configured is skipped, blocked and taken
    // conflict, and the deleted one appears in no figure: 2 + 1 + 2 = 5.
    EXPECT_EQ(report.migrated, 2u);
    EXPECT_EQ(report.already_configured, 1u);
    // The vectors are compared in order, so conflicts must come out in the order the projects were
    // added.
    EXPECT_EQ(report.conflicts, (std::vector<std::string>{
                                    "project " + std::to_string(blocked) + ": legacy docs path is not a directory",
                                    "project " + std::to_string(taken) + ": target language directory already contains files",
                                }));
    EXPECT_EQ(row_of(moved).docs_path, (app / "qorva-docs/en").string());
    // The whole tree goes down one level: chapters/3.md is now en/chapters/3.md.
    EXPECT_EQ(read_text_file(app / "qorva-docs/en/README.md"), "readme");
    EXPECT_EQ(read_text_file(app / "qorva-docs/en/chapters/3.md"), "chapter");
    const auto managed_dir = state.data_root / ".qorva-projects" / std::to_string(managed) / "qorva-docs/cn";
    EXPECT_EQ(row_of(managed).docs_path, managed_dir.string());
    EXPECT_TRUE(fs::is_directory(managed_dir));
    EXPECT_EQ(row_of(configured).docs_path, "/somewhere/else");
    EXPECT_FALSE(fs::exists(temp / "configured/qorva-docs/en"));
    // A conflict leaves docs_path null, which is why the next start tries the project again.
    EXPECT_EQ(row_of(blocked).docs_path, std::nullopt);
    EXPECT_EQ(read_text_file(temp / "taken/qorva-docs/notes.md"), "loose");
    EXPECT_FALSE(fs::exists(temp / "gone"));
    // Only docs_path changed.
    EXPECT_EQ(row_of(moved).updated_at, "2026-01-01T00:00:00.000Z");

    // A second start finds the moved projects configured and reports the rest again.
    const auto again = migrate_project_docs_layouts(state);
    EXPECT_EQ(again.migrated, 0u);
    // The two projects migrated before now have a docs_path and join the one that was configured
    // from the beginning.
    EXPECT_EQ(again.already_configured, 3u);
    EXPECT_EQ(again.conflicts.size(), 2u);
}

TEST_F(ProjectDocs, FailedUpdateIsAConflictAndListingFailureAnError) {
    const auto id = add_project("locked", (temp / "locked").string(), std::nullopt, "en");
    {
        // The inner block hands the connection back before the migration asks for its own.
        auto connection = state.db->acquire();
        connection->execute_script(
            "CREATE TRIGGER refuse_docs_path BEFORE UPDATE OF docs_path ON project "
            "BEGIN SELECT RAISE(ABORT, 'docs path locked'); END;");
    }
    const auto report = migrate_project_docs_layouts(state);
    // ASSERT rather than EXPECT, because the next lines index conflicts[0].
    ASSERT_EQ(report.conflicts.size(), 1u);
    EXPECT_TRUE(report.conflicts[0].starts_with("project " + std::to_string(id) + ": ")) << report.conflicts[0];
    EXPECT_NE(report.conflicts[0].find("docs path locked"), std::string::npos) << report.conflicts[0];
    EXPECT_EQ(report.migrated, 0u);
    // The folder is made before the row is updated and stays when the update fails.
    EXPECT_TRUE(fs::is_directory(temp / "locked/qorva-docs/en"));

    {
        auto connection = state.db->acquire();
        // With the table renamed, listing the projects fails. There is no project to pin that on,
        // so it is thrown instead of being added to the conflicts.
        connection->execute_script("DROP TRIGGER refuse_docs_path; ALTER TABLE project RENAME TO project_elsewhere;");
    }
    try {
        migrate_project_docs_layouts(state);
        ADD_FAILURE() << "expected internal.error";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), 500);
        EXPECT_EQ(error.code(), "internal.error");
    }
    // The start-up step only logs the failure and lets start-up go on.
    LogLines log("qorva");
    run_project_docs_layout_migration(state);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "warning failed to migrate project docs layouts code=internal.error description=Internal error."});
}

TEST_F(ProjectDocs, LoadsTheDocsLocationOfLiveProjectsOnly) {
    const auto live = add_project("live", (temp / "live").string(), std::nullopt, "en");
    const auto deleted = add_project("deleted", (temp / "deleted").string(), std::nullopt, "en", /*deleted=*/true);
    // State in the old place, .qorva/state.json. The lookup itself has to bring it to
    // .cache/history, as checked below.
    write_text_file(temp / "live/qorva-docs/.qorva/state.json", "{}");

    const auto paths = load_project_docs_store(state, live);
    // No docs_path is stored and no migration ran, so the root is the plain qorva-docs folder
    // without a language folder.
    EXPECT_EQ(paths.root, temp / "live/qorva-docs");
    EXPECT_EQ(paths.project_id, live);
    EXPECT_TRUE(fs::exists(temp / "live/qorva-docs/.cache/history/state.json"));

    // A deleted project and an id that was never inserted give the same 404, so a caller can't
    // tell them apart.
    for (const auto id : {deleted, std::int64_t{999}}) {
        try {
            load_project_docs_store(state, id);
            ADD_FAILURE() << id;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.status(), 404);
            EXPECT_EQ(error.code(), "product.notFound");
        }
    }
}

}  // namespace
}  // namespace qorva::docs_store
