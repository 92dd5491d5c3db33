/*
 * Checks where a project's docs root lies, which paths and folders belong inside it, and how the
 * small state file with the id counters is read and saved. It also covers two helpers: the atomic
 * file write and the strict integer parser. Reading the state forgives bad content by falling back
 * to defaults, whereas a folder or file that cannot be created ends in an ApiError.
 */
#include <gtest/gtest.h>

#include "db/product.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/docs_store/layout.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_store {
namespace {

namespace fs = std::filesystem;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

TEST(DocsRoot, ComesFromDocsPathRootPathOrTheManagedFolder) {
    AppState state;
    state.data_root = "/data";
    struct Case {
        std::optional<std::string> root_path;
        std::optional<std::string> docs_path;
        fs::path expected;
    };
    // A docs path that is not blank wins after trimming, and a relative one stays relative.
    // Otherwise the trimmed root path gets qorva-docs appended: " /app " gives /app/qorva-docs.
    // With neither, the folder lies under data_root and is named by the product id, here 42.
    const Case cases[] = {
        {std::nullopt, std::string("  /d/qorva-docs/en \t"), "/d/qorva-docs/en"},
        {std::string("/app"), std::string("   "), "/app/qorva-docs"},
        {std::string(" /app "), std::nullopt, "/app/qorva-docs"},
        {std::nullopt, std::nullopt, "/data/.qorva-projects/42/qorva-docs"},
        {std::string(""), std::string("relative/docs"), "relative/docs"},
    };
    for (const auto& c : cases) {
        db::ProductRow row;
        row.id = 42;
        row.root_path = c.root_path;
        row.docs_path = c.docs_path;
        EXPECT_EQ(project_docs_root(state, row), c.expected) << c.expected;
    }
}

// These functions just build paths, so /r need not exist, and a negative id is used as it stands.
TEST(DocsRoot, PathsInsideTheRoot) {
    const ProjectDocsPaths paths{"/r", 1};
    EXPECT_EQ(docs_history_dir(paths), fs::path("/r/.cache/history"));
    EXPECT_EQ(outline_versions_dir(paths, 7), fs::path("/r/.cache/history/versions/7"));
    EXPECT_EQ(chapter_file_path(paths, 17), fs::path("/r/chapters/17.md"));
    EXPECT_EQ(chapter_file_path(paths, -3), fs::path("/r/chapters/-3.md"));
}

TEST(DocsRoot, CreateDocsFoldersMakesTheLayout) {
    TempDir temp;
    const ProjectDocsPaths paths{temp / "a/qorva-docs/en", 1};
    create_docs_folders(paths);
    for (const char* name : {"chapters", "assets", ".cache/history"}) EXPECT_TRUE(fs::is_directory(paths.root / name)) << name;

    // A plain file where a parent folder is needed cannot be passed, so creation must throw.
    write_text_file(temp / "blocked", "a file where a folder should be");
    EXPECT_THROW(create_docs_folders({temp / "blocked" / "docs", 1}), ApiError);
}

TEST(StoreStateFile, ReadsLeniently) {
    TempDir temp;
    const ProjectDocsPaths paths{temp.path(), 1};
    const auto state_file = docs_history_dir(paths) / "state.json";
    EXPECT_EQ(load_store_state(paths), StoreState{});

    // The expected values stand in the order current document, next document, next node. A missing
    // counter reads as 0 and an unknown key is ignored, but a repeated key, a number given as text
    // or a non-object gives the default state without throwing.
    const std::pair<const char*, StoreState> cases[] = {
        {R"({"nextNodeId": 7})", {std::nullopt, 0, 7}},
        {R"({"currentDocumentId": 3, "nextDocumentId": 4, "nextNodeId": 9, "other": true})", {3, 4, 9}},
        {R"({"currentDocumentId": null})", {}},
        {R"({"nextNodeId": 7, "nextNodeId": 8})", {}},
        {R"({"nextNodeId": null})", {}},
        {R"({"nextNodeId": "7"})", {}},
        {"not json", {}},
        {"[1]", {}},
    };
    for (const auto& [text, expected] : cases) {
        write_text_file(state_file, text);
        EXPECT_EQ(load_store_state(paths), expected) << text;
    }
}

TEST(StoreStateFile, SavesTwoSpaceJsonWithOneLineFeed) {
    TempDir temp;
    // The root does not exist yet, so saving has to make the folders down to the history folder.
    const ProjectDocsPaths paths{temp / "new-root", 1};
    save_store_state(paths, {std::nullopt, 2, 11});
    EXPECT_EQ(read_text_file(docs_history_dir(paths) / "state.json"),
              "{\n  \"currentDocumentId\": null,\n  \"nextDocumentId\": 2,\n  \"nextNodeId\": 11\n}\n");
    save_store_state(paths, {5, 6, 12});
    EXPECT_EQ(load_store_state(paths), (StoreState{5, 6, 12}));
}

TEST(AtomicWrite, CreatesParentsReplacesAndLeavesNoTemporaryFile) {
    TempDir temp;
    const auto target = temp / "missing/folder/README.md";
    write_file_atomically(target, "one");
    write_file_atomically(target, "two");
    EXPECT_EQ(read_text_file(target), "two");
    // Counts whatever lies beside the target; a leftover temporary file would make it 2.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(target.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);

    write_text_file(temp / "file", "x");
    EXPECT_THROW(write_file_atomically(temp / "file" / "README.md", "y"), ApiError);
}

TEST(SignedDecimal, ParsesOnlyPlainIntegersInRange) {
    EXPECT_EQ(parse_signed_decimal("12"), 12);
    EXPECT_EQ(parse_signed_decimal("+8"), 8);
    EXPECT_EQ(parse_signed_decimal("-3"), -3);
    // The largest 64-bit value is still accepted; one more, in the list below, must give no value
    // and not wrap around. A single leading sign is allowed, a leading space is not.
    EXPECT_EQ(parse_signed_decimal("9223372036854775807"), INT64_MAX);
    for (const char* bad : {"", "+", "-", "1a", " 1", "9223372036854775808", "1.0", "--1"}) {
        EXPECT_FALSE(parse_signed_decimal(bad)) << bad;
    }
}

}  // namespace
}  // namespace qorva::docs_store
