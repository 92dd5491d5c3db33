// A docs folder reached through a symbolic link belongs to another folder:
// the store reads nothing of it and writes nothing into it, however the link
// came there, and the folders it makes itself are real ones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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

// Every reader of a docs root goes through the folder the walk checked, as
// the writers do: a link swapped in for a file, for a folder below the root
// or for the root itself is refused as linked, and nothing of the folder it
// leads to is read; a FIFO in a file's place is never waited on.
TEST(LinkedDocsFolder, EveryReaderRefusesALinkInAnyPlaceAndReadsNothingThrough) {
    struct Swap {
        const char* name;
        // The entry of the root that becomes a link into `other`.
        const char* entry;
        bool folder;
    };
    const Swap swaps[] = {
        {"README.md", "README.md", false},
        {"_sidebar.md", "_sidebar.md", false},
        {"a chapter file", "chapters/7.md", false},
        {"the chapters folder", "chapters", true},
        {"the store's state", ".cache/history/state.json", false},
        {"the history folder", ".cache/history", true},
        {"the root", "", true},
    };
    for (const auto& swap : swaps) {
        SCOPED_TRACE(swap.name);
        TempDir dir;
        const fs::path root = dir.path() / "project" / "qorva-docs" / "en";
        const ProjectDocsPaths paths{root, 1};
        create_docs_folders(paths);
        OutlineDocument mine;
        mine.id = 1;
        OutlineNode node;
        node.id = 7;
        node.document_id = 1;
        node.title = "Seven";
        mine.nodes.push_back(node);
        initialize_docs_directory(root, mine);
        ChapterRecord chapter;
        chapter.id = chapter.node_id = 7;
        chapter.session_id = 7;
        chapter.product_id = 1;
        chapter.status = "succeeded";
        chapter.markdown = "# Seven, mine";
        write_chapter_file(paths, chapter);
        save_store_state(paths, {1, 2, 8});
        ASSERT_TRUE(load_docs_outline(root));

        // Another folder laid out as a docs root, whose files differ.
        const fs::path other = dir.path() / "other";
        OutlineDocument theirs = mine;
        theirs.id = 99;
        theirs.nodes[0].id = 70;
        theirs.nodes[0].document_id = 99;
        create_docs_folders({other, 1});
        initialize_docs_directory(other, theirs);
        write_text_file(other / "chapters" / "7.md", "# their secret\n");
        write_text_file(other / "chapters" / "70.md", "# their secret\n");
        save_store_state({other, 1}, {99, 100, 100});
        const auto before = folder_tree(other);

        const fs::path place = swap.entry[0] == '\0' ? root : root / swap.entry;
        const fs::path target = swap.entry[0] == '\0' ? other : other / swap.entry;
        fs::remove_all(place);
        if (swap.folder) fs::create_directory_symlink(target, place);
        else fs::create_symlink(target, place);

        // Each reader, with the files it reads: it is refused when one of
        // them lies at or below the link, and reads its own files otherwise.
        struct Reader {
            const char* name;
            std::vector<std::string> files;
            std::function<void()> call;
        };
        const std::vector<Reader> readers{
            {"the outline", {"README.md", "_sidebar.md"},
             [&] { EXPECT_EQ(load_docs_outline(root).value().id, 1); }},
            {"the sidebar's ids", {"_sidebar.md"},
             [&] { EXPECT_EQ(read_sidebar_node_ids(root), std::vector<std::int64_t>{7}); }},
            {"a chapter", {"chapters/7.md"},
             [&] { EXPECT_EQ(read_chapter_file(paths, 7).value().markdown, "# Seven, mine"); }},
            {"the chapter list", {"chapters/7.md"}, [&] { EXPECT_EQ(list_chapter_files(paths).size(), 1u); }},
            {"the store's state", {".cache/history/state.json"},
             [&] { EXPECT_EQ(load_store_state(paths).current_document_id, 1); }},
        };
        const std::string entry = swap.entry;
        for (const auto& reader : readers) {
            const bool through = entry.empty() || std::any_of(reader.files.begin(), reader.files.end(), [&](const auto& f) {
                                     return f == entry || f.starts_with(entry + "/");
                                 });
            if (through) expect_linked(reader.call, reader.name);
            else reader.call();
        }
        EXPECT_EQ(folder_tree(other), before);
    }
}

// A named pipe where a file of the store should be is never waited on, and
// never taken for a missing file either: each reader says at once that it
// is not a file (an outline told "not generated", or counters read as
// zero, would let the next write replace what is there).
TEST(LinkedDocsFolder, AFifoInAFilesPlaceIsNeverWaitedOnNorTakenForMissing) {
    TempDir dir;
    const fs::path root = dir.path() / "project" / "qorva-docs" / "en";
    const ProjectDocsPaths paths{root, 1};
    create_docs_folders(paths);
    OutlineDocument mine;
    mine.id = 1;
    initialize_docs_directory(root, mine);
    for (const auto& file : {root / "README.md", root / "_sidebar.md", root / "chapters" / "7.md",
                             docs_history_dir(paths) / "state.json"}) {
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    const auto code_of = [](const std::function<void()>& read) -> std::string {
        try {
            read();
            return "read";
        } catch (const ApiError& error) {
            return error.code();
        }
    };
    // Each answers at once (a wait on a FIFO with no writer never would).
    EXPECT_EQ(code_of([&] { load_docs_outline(root); }), "storage.notAFile");
    EXPECT_EQ(code_of([&] { read_sidebar_node_ids(root); }), "storage.notAFile");
    EXPECT_EQ(code_of([&] { read_chapter_file(paths, 7); }), "storage.notAFile");
    EXPECT_EQ(code_of([&] { load_store_state(paths); }), "storage.notAFile");
}

}  // namespace
}  // namespace qorva::docs_store
