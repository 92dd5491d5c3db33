// A docs folder reached through a symbolic link belongs to another folder:
// the store reads nothing of it and writes nothing into it, however the link
// came there, and the folders it makes itself are real ones.
#include <gtest/gtest.h>

#include <string>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "db/product.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/migration.hpp"
#include "services/docs_store/outline.hpp"
#include "services/products/folders/real_folders.hpp"
#include "support/linked_folders.hpp"
#include "support/product_rows.hpp"
#include "support/test_app.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_store {
namespace {

namespace fs = std::filesystem;
using qorva::testing::TempDir;
using qorva::testing::fill_other_folder;
using qorva::testing::write_text_file;
using qorva::testing::folder_tree;

void expect_linked(const std::function<void()>& call, const std::string& what) {
    try {
        call();
        ADD_FAILURE() << what << ": no error";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), 400) << what;
        EXPECT_EQ(error.code(), "product.docsPathLinked") << what;
        EXPECT_EQ(error.field(), std::optional<std::string>("rootPath")) << what;
    }
}

TEST(LinkedDocsFolder, IsNeitherResolvedNorWrittenHoweverTheLinkCameThere) {
    for (const auto& layout : qorva::testing::linked_docs_layouts()) {
        SCOPED_TRACE(layout.name);
        TempDir dir;
        const AppState state = qorva::testing::test_app_state(dir);
        const fs::path project = dir.path() / "project";
        if (layout.after_creation) create_docs_folders({project / "qorva-docs" / "en", 1});
        const fs::path other = layout.arrange(dir.path(), project);
        const auto before = folder_tree(other);
        const fs::path root = project / "qorva-docs" / "en";

        db::ProductRow row;
        row.name = row.title = "Linked";
        row.document_language = "en";
        row.project_type = "web";
        row.root_path = project.string();
        row.docs_path = root.string();
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        row.id = qorva::testing::insert_product_row(*state.db, row);

        const ProjectDocsPaths paths{root, row.id};
        ChapterRecord chapter;
        chapter.node_id = 7;
        chapter.product_id = row.id;
        chapter.markdown = "# Seven";
        OutlineDocument document;
        document.id = 1;
        expect_linked([&] { resolve_project_docs_paths(state, row); }, "resolve");
        expect_linked([&] { load_project_docs_store(state, row.id); }, "load");
        expect_linked([&] { create_docs_folders(paths); }, "folders");
        expect_linked([&] { save_store_state(paths, {}); }, "state");
        expect_linked([&] { write_chapter_file(paths, chapter); }, "chapter");
        expect_linked([&] { initialize_docs_directory(root, document); }, "outline");
        expect_linked([&] { write_docs_file(root / "README.md", "# mine\n"); }, "file");

        EXPECT_EQ(folder_tree(other), before);
    }
}

// The folders the store makes are real ones, from the project folder down;
// a folder below a docs root is held to the same rule.
TEST(LinkedDocsFolder, FoldersTheStoreMakesAreRealAndSoAreTheOnesBelowTheRoot) {
    TempDir dir;
    const fs::path root = dir.path() / "project" / "qorva-docs" / "en";
    EXPECT_FALSE(open_docs_folder(root)) << "missing, and not made";
    EXPECT_FALSE(fs::exists(dir.path() / "project"));
    EXPECT_TRUE(open_docs_folder(root, FolderMaking::make_missing));
    EXPECT_TRUE(open_docs_folder(root));
    EXPECT_FALSE(fs::is_symlink(root));

    write_text_file(dir.path() / "other" / "secret.md", "# secret\n");
    fs::create_directory_symlink(dir.path() / "other", root / "chapters");
    ChapterRecord chapter;
    chapter.node_id = 1;
    expect_linked([&] { write_chapter_file({root, 1}, chapter); }, "a linked chapters folder");
    EXPECT_EQ(folder_tree(dir.path() / "other").size(), 1u);

    expect_linked([&] { open_docs_folder(dir.path() / "project" / ".." / "elsewhere" / "qorva-docs" / "en"); }, "..");
    EXPECT_FALSE(open_docs_folder_quietly(root / "chapters"));
    EXPECT_TRUE(open_docs_folder_quietly(root));
}

// The start-up move of an old layout makes no language folder through a
// link: the product is reported and keeps its row as it was.
TEST(LinkedDocsFolder, TheLayoutMigrationMakesNoLanguageFolderThroughALink) {
    TempDir dir;
    const AppState state = qorva::testing::test_app_state(dir);
    const fs::path project = dir.path() / "project";
    fill_other_folder(dir.path() / "other");
    fs::create_directories(project);
    fs::create_directory_symlink(dir.path() / "other", project / "qorva-docs");
    const auto before = folder_tree(dir.path() / "other");

    db::ProductRow row;
    row.name = row.title = "Old";
    row.document_language = "en";
    row.project_type = "web";
    row.root_path = project.string();
    row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
    const auto id = qorva::testing::insert_product_row(*state.db, row);

    const auto report = migrate_project_docs_layouts(state);
    EXPECT_EQ(report.migrated, 0u);
    ASSERT_EQ(report.conflicts.size(), 1u);
    EXPECT_EQ(report.conflicts[0], "project " + std::to_string(id) + ": product.docsPathLinked");
    EXPECT_EQ(folder_tree(dir.path() / "other"), before);
}

}  // namespace
}  // namespace qorva::docs_store
