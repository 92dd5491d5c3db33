/*
 * Runs the docs folder migrations on temporary directories and checks both the old and the new
 * place afterwards. One group merges the metadata folders `.history` and `.qorva` into
 * `.cache/history`, where trouble is logged and not thrown. The other moves loose docs into a
 * language folder and returns a reason on refusal or failure, or an empty optional on success.
 * Tests that look at messages create their LogLines before the migration call, because it captures
 * just what is logged during its lifetime.
 */
#include <gtest/gtest.h>

#include "db/product.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/migration.hpp"
#include "support/test_support.hpp"
#include "tests/services/docs_store/log_lines.hpp"

namespace qorva::docs_store {
namespace {

namespace fs = std::filesystem;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// Lists files and folders directly inside the folder, without descending. The sort is needed
// because directory iteration has no defined order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Covers the cases that resolve without a warning. A differing state.json is not treated as a
// clash: the canonical one wins and the legacy one is dropped. Identical files are dropped too, a
// file found just on the legacy side moves over, and a leftover .DS_Store does not keep the old
// folder alive.
TEST(LegacyMetadataMove, LegacyStateGivesWayAndTheEmptiedFolderGoes) {
    TempDir root;
    LogLines log;
    write_text_file(root / ".history/state.json", R"({"nextNodeId": 1})");
    write_text_file(root / ".cache/history/state.json", R"({"nextNodeId": 9})");
    write_text_file(root / ".history/.DS_Store", "x");
    write_text_file(root / ".qorva/same.txt", "same");
    write_text_file(root / ".cache/history/same.txt", "same");
    write_text_file(root / ".qorva/only-legacy.txt", "moved");

    migrate_legacy_docs_metadata(root.path());

    EXPECT_FALSE(fs::exists(root / ".history"));
    EXPECT_FALSE(fs::exists(root / ".qorva"));
    EXPECT_EQ(read_text_file(root / ".cache/history/state.json"), R"({"nextNodeId": 9})");
    EXPECT_EQ(read_text_file(root / ".cache/history/only-legacy.txt"), "moved");
    // The empty log separates this outcome from a clash, which would also leave the canonical
    // content unchanged.
    EXPECT_TRUE(log.lines().empty());
}

// Sets up three clashes: files with different content, a file against a folder, and a symlink
// against a folder. Each one must leave both sides as they were and produce one warning, hence
// three lines.
TEST(LegacyMetadataMove, ClashesStayInPlaceAndAreLogged) {
    TempDir root;
    LogLines log;
    write_text_file(root / ".history/notes.txt", "legacy");
    write_text_file(root / ".cache/history/notes.txt", "canonical");
    write_text_file(root / ".history/kind/file", "a file where the canonical side has a folder");
    fs::create_directories(root / ".cache/history/kind/file");
    // The link must be handled as an entry of its own and not followed, or the merge would descend
    // into the folder it points to.
    fs::create_symlink("/etc", root / ".history/linked");
    fs::create_directories(root / ".cache/history/linked");

    migrate_legacy_docs_metadata(root.path());

    EXPECT_EQ(read_text_file(root / ".history/notes.txt"), "legacy");
    EXPECT_EQ(read_text_file(root / ".cache/history/notes.txt"), "canonical");
    EXPECT_TRUE(fs::is_regular_file(root / ".history/kind/file"));
    EXPECT_TRUE(fs::is_symlink(root / ".history/linked"));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        // The message text does not name the entry, so the three lines are identical and their
        // order does not matter.
        EXPECT_EQ(line, "warning kept canonical docs metadata and left conflicting legacy entry in place "
                        "code=docs.legacyMetadataConflict description=Docs legacy metadata conflict.");
    }
}

// Version 2 exists on both sides, so the folders have to be merged and not treated as a clash: the
// identical README.md is dropped from the legacy side and _sidebar.md, missing on the canonical
// side, moves over. Version 1 exists only on the legacy side.
TEST(LegacyMetadataMove, SavedVersionsMergeFolderByFolder) {
    TempDir root;
    write_text_file(root / ".history/versions/1/README.md", "one");
    write_text_file(root / ".history/versions/2/README.md", "two");
    write_text_file(root / ".history/versions/2/_sidebar.md", "two sidebar");
    write_text_file(root / ".cache/history/versions/2/README.md", "two");

    migrate_legacy_docs_metadata(root.path());

    EXPECT_FALSE(fs::exists(root / ".history"));
    EXPECT_EQ(read_text_file(root / ".cache/history/versions/1/README.md"), "one");
    EXPECT_EQ(read_text_file(root / ".cache/history/versions/2/_sidebar.md"), "two sidebar");

    // A clash deep inside keeps the whole legacy folder.
    write_text_file(root / ".qorva/versions/2/README.md", "other two");
    // Version 3 has no counterpart, so it still reaches the canonical side although version 2
    // beside it stays behind. This second call also shows that the migration can run again on a
    // folder that was migrated before.
    write_text_file(root / ".qorva/versions/3/README.md", "three");
    migrate_legacy_docs_metadata(root.path());
    EXPECT_EQ(read_text_file(root / ".qorva/versions/2/README.md"), "other two");
    EXPECT_EQ(read_text_file(root / ".cache/history/versions/3/README.md"), "three");
}

TEST(LegacyMetadataMove, FailureIsLoggedNotThrown) {
    TempDir root;
    LogLines log;
    write_text_file(root / ".history/state.json", "{}");
    // A plain file named .cache makes it impossible to create .cache/history below it. The
    // migration has to log that once and leave the source where it is.
    write_text_file(root / ".cache", "a file blocks the canonical folder");
    EXPECT_NO_THROW(migrate_legacy_docs_metadata(root.path()));
    EXPECT_TRUE(fs::exists(root / ".history/state.json"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "warning failed to migrate legacy docs metadata directory "
                              "code=docs.legacyMetadataMigrationFailed description=Docs legacy metadata migration failed.");
}

// Resolving the paths of a project triggers the metadata migration as a side effect, so the
// returned root already has its history in the new place.
TEST(LegacyMetadataMove, RunsWhenPathsAreResolved) {
    TempDir temp;
    AppState state;
    state.data_root = temp.path();
    write_text_file(temp / ".qorva-projects/5/qorva-docs/.history/versions/1/README.md", "v1");
    db::ProductRow row;
    // The id is the only field set on the row, and it appears as the "5" in the expected folder.
    row.id = 5;
    const auto paths = resolve_project_docs_paths(state, row);
    EXPECT_EQ(paths.root, temp / ".qorva-projects/5/qorva-docs");
    EXPECT_EQ(paths.project_id, 5);
    EXPECT_EQ(read_text_file(paths.root / ".cache/history/versions/1/README.md"), "v1");
    EXPECT_FALSE(fs::exists(paths.root / ".history"));
}

TEST(LanguageFolderMove, MovesTheOldLayoutIntoTheLanguageFolder) {
    TempDir temp;
    // The target folder lies inside the folder being emptied, so the move must not pick up "en"
    // itself.
    const auto old_dir = temp / "app/qorva-docs";
    write_text_file(old_dir / "README.md", "readme");
    write_text_file(old_dir / "chapters/3.md", "chapter");
    EXPECT_EQ(move_legacy_docs_into_language_dir(old_dir, old_dir / "en"), std::nullopt);
    EXPECT_EQ(names_in(old_dir), std::vector<std::string>{"en"});
    EXPECT_EQ(read_text_file(old_dir / "en/README.md"), "readme");
    EXPECT_EQ(read_text_file(old_dir / "en/chapters/3.md"), "chapter");
}

TEST(LanguageFolderMove, MissingOldFolderGetsAnEmptyLanguageFolder) {
    TempDir temp;
    // Not even the parent "app" exists here, so the missing levels have to be created on the way.
    // Having nothing to move counts as success.
    EXPECT_EQ(move_legacy_docs_into_language_dir(temp / "app/qorva-docs", temp / "app/qorva-docs/cn"), std::nullopt);
    EXPECT_TRUE(fs::is_directory(temp / "app/qorva-docs/cn"));
}

TEST(LanguageFolderMove, RefusalsLeaveEverythingInPlace) {
    TempDir temp;
    const auto old_dir = temp / "qorva-docs";
    write_text_file(old_dir / "README.md", "readme");
    write_text_file(old_dir / "en/README.md", "english");
    // The refusal depends on two things together: loose entries waiting to be moved and files in
    // the target. The last call on "en" in this directory succeeds although "en" still holds a
    // file, because by then nothing loose is left.
    EXPECT_EQ(move_legacy_docs_into_language_dir(old_dir, old_dir / "en"),
              "target language directory already contains files");
    EXPECT_EQ(names_in(old_dir), (std::vector<std::string>{"README.md", "en"}));

    // The other language moves the loose files and never touches "en".
    EXPECT_EQ(move_legacy_docs_into_language_dir(old_dir, old_dir / "cn"), std::nullopt);
    EXPECT_EQ(names_in(old_dir), (std::vector<std::string>{"cn", "en"}));
    EXPECT_EQ(read_text_file(old_dir / "cn/README.md"), "readme");
    EXPECT_EQ(read_text_file(old_dir / "en/README.md"), "english");

    // Only language folders left: nothing to do, success.
    EXPECT_EQ(move_legacy_docs_into_language_dir(old_dir, old_dir / "en"), std::nullopt);

    // The old path itself is a regular file here, which gives a refusal with its own reason,
    // unlike a path that does not exist.
    write_text_file(temp / "file/qorva-docs", "not a folder");
    EXPECT_EQ(move_legacy_docs_into_language_dir(temp / "file/qorva-docs", temp / "file/qorva-docs/en"),
              "legacy docs path is not a directory");
}

TEST(LanguageFolderMove, FailureHalfWayRollsBack) {
    TempDir temp;
    // A folder so deep that one entry fits beside it but not one level lower:
    // moving that entry into the language folder fails with a too long name.
    fs::path old_dir = temp.path();
    while (old_dir.native().size() < 3860) old_dir /= std::string(200, 'd');
    old_dir /= "qorva-docs";
    // The full path of the long entry comes to exactly 4095 bytes, the longest Linux accepts, with
    // one byte taken by the slash. Going into "en" would add three more. The loop stops between
    // 3860 and 4060 bytes and "/qorva-docs" adds 11, so the name gets 23 to 223 bytes, within the
    // 255 allowed for one name.
    const std::size_t name_length = 4095 - old_dir.native().size() - 1;
    ASSERT_LE(name_length, 255u);
    // The leading "z" puts this name behind "a.md" and "b" in the sorted list expected below.
    const std::string long_name = "z" + std::string(name_length - 1, 'x');
    write_text_file(old_dir / "a.md", "first");
    write_text_file(old_dir / "b", "second");
    write_text_file(old_dir / long_name, "too deep to move");

    const auto reason = move_legacy_docs_into_language_dir(old_dir, old_dir / "en");

    // The reason is the plain system message of the error that stopped the move, not a text of the
    // migration's own.
    EXPECT_EQ(reason, std::make_error_code(std::errc::filename_too_long).message());
    // "en" is missing from the list, so undoing the move also takes away the target folder that
    // was created for it.
    EXPECT_EQ(names_in(old_dir), (std::vector<std::string>{"a.md", "b", long_name}));
    EXPECT_EQ(read_text_file(old_dir / "a.md"), "first");
}

TEST(LanguageFolderMove, RestoreMovesBackLastFirstAndDropsAnEmptyTarget) {
    TempDir temp;
    write_text_file(temp / "old/en/x", "x");
    write_text_file(temp / "old/en/y", "y");
    // The entry "missing" does not exist in the target. It must be passed over without stopping
    // the other two from going back, and the emptied "en" is removed at the end.
    restore_moved_docs_entries(temp / "old", temp / "old/en", {"x", "y", "missing"});
    EXPECT_EQ(names_in(temp / "old"), (std::vector<std::string>{"x", "y"}));
}

TEST(LayoutMigrationLog, CountsConflictsAndFailure) {
    // Listens on the "qorva" logger, as the default target of LogLines is a narrower one.
    LogLines log("qorva");
    // The report holds the migrated count, the already configured count and the list of conflicts.
    // The info line is written for both reports and gives the number of conflicts; the warning
    // with the list follows just for the report that has one. That makes four lines from three
    // calls.
    log_layout_migration_report({2, 1, {}});
    log_layout_migration_report({0, 0, {"project 4: legacy docs path is not a directory"}});
    log_layout_migration_failure(internal_error_from());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "info project docs layout migration complete migrated=2 already_configured=1 conflicts=0",
                               "info project docs layout migration complete migrated=0 already_configured=0 conflicts=1",
                               "warning some project docs directories were not migrated "
                               "conflicts=[\"project 4: legacy docs path is not a directory\"]",
                               "warning failed to migrate project docs layouts code=internal.error description=Internal error.",
                           }));
}

}  // namespace
}  // namespace qorva::docs_store
