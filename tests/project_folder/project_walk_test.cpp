/*
 * Builds small and very large folder trees on disk and checks what read_project_folder reports for
 * them or refuses. A plain call throws ProjectPathError when the path is unusable, a subfolder
 * cannot be read or the entry limit is passed. With true as second argument, the entry limit
 * instead gives a cut walk with entry_limit_reached set, the form read_project_material is checked
 * against. Each test makes its own temporary folder, so they share no state.
 */
#include "project_folder/project_walk.hpp"

#include "project_folder/project_documents.hpp"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text_file;

// Turns the thrown error into its kind so that a test can compare it in one line. Exceptions of
// another type pass through and fail the test. The Required after ADD_FAILURE only satisfies the
// return type: a test expecting Required still fails when nothing was thrown.
ProjectPathErrorKind failure_of(std::string_view text) {
    try {
        read_project_folder(text);
    } catch (const ProjectPathError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no failure for " << text;
    return ProjectPathErrorKind::Required;
}

TEST(ProjectWalk, PathRefusalsComeBeforeAnyWalk) {
    TempDir dir;
    write_text_file(dir / "file.txt", "x");
    EXPECT_EQ(failure_of("  \t"), ProjectPathErrorKind::Required);
    EXPECT_EQ(failure_of("docs"), ProjectPathErrorKind::NotAbsolute);
    EXPECT_EQ(failure_of((dir / "missing").string()), ProjectPathErrorKind::NotFound);
    EXPECT_EQ(failure_of((dir / "file.txt").string()), ProjectPathErrorKind::NotDirectory);
    // Checked without a folder, because the test that provokes Unreadable is skipped for root.
    EXPECT_EQ(project_path_error_code(ProjectPathErrorKind::Unreadable), "project.pathUnreadable");
}

TEST(ProjectWalk, CanonicalRootKindAndWhatTheWalkMet) {
    TempDir dir;
    const fs::path root = dir / "shop";
    write_text_file(root / "README.MD", "# Shop");
    write_text_file(root / "build.gradle.kts", "");
    write_text_file(root / "Cargo.toml", "");
    write_text_file(root / "src" / "main.rs", "fn main() {}");
    write_text_file(root / "src.old" / "notes", "");
    write_text_file(root / "node_modules" / "x" / "index.js", "");
    write_text_file(root / ".git" / "HEAD", "");
    write_text_file(root / "specs" / "001-login" / "spec.md", "# Login");
    // The link points at src inside the same root. Following it would meet main.rs twice, and the
    // Rust count of 1 below would become 2.
    fs::create_symlink(root / "src", root / "link");

    // Outer spaces, a "." component and a trailing slash must all vanish. A path ending in a slash
    // has an empty last component, so the name "shop" depends on normalizing first.
    const auto summary = read_project_folder("  " + (dir.path() / "." / "shop" / "").string() + " ");
    EXPECT_EQ(summary.root, fs::canonical(root).string());
    EXPECT_EQ(summary.name, "shop");
    EXPECT_EQ(summary.kind, SddKind::SpecKit);
    const auto& scan = summary.scan;
    // Names sort by byte, so capitals come before lower case: C, R, then b.
    EXPECT_EQ(scan.key_files, (std::vector<std::string>{"Cargo.toml", "README.MD", "build.gradle.kts"}));
    std::vector<std::string> documents;
    for (const auto& document : scan.documents) documents.push_back(document.path);
    // A file whose name has no extension may be text: its reading tells.
    EXPECT_EQ(documents, (std::vector<std::string>{"README.MD", "specs/001-login/spec.md", "src.old/notes"}));
    EXPECT_EQ(scan.languages.at("Rust"), 1u);
    // build.gradle.kts counts twice over, as a key file and as a Kotlin source.
    EXPECT_EQ(scan.languages.at("Kotlin"), 1u);
    EXPECT_EQ(scan.languages.count("JavaScript"), 0u);
    std::map<std::string, std::string> skipped;
    for (const auto& entry : scan.skipped) skipped[entry.path] = entry.reason;
    EXPECT_EQ(skipped["node_modules"], "generated or dependency directory skipped");
    EXPECT_EQ(skipped[".git"], "generated or dependency directory skipped");
    EXPECT_EQ(skipped["link"], "symbolic link skipped");
    EXPECT_EQ(summary.top_level.front(), ".git");

    // The specs folder is still there, so this also checks that Tarvo wins over SpecKit when both
    // are present.
    write_text_file(root / ".tarvo" / "config.yaml", "");
    EXPECT_EQ(read_project_folder(root.string()).kind, SddKind::Tarvo);
    // The kind is judged from the folder given: src has no markers of its own, and those of its
    // parent do not count.
    EXPECT_EQ(read_project_folder((dir / "shop" / "src").string()).kind, SddKind::Common);
}

TEST(ProjectWalk, DepthAndEntryLimits) {
    TempDir dir;
    fs::path deep = dir / "deep";
    for (int level = 1; level <= 17; ++level) deep /= "d" + std::to_string(level);
    fs::create_directories(deep);
    const auto summary = read_project_folder((dir / "deep").string());
    // Reaching the depth limit does not throw; it leaves a single skipped entry.
    ASSERT_EQ(summary.scan.skipped.size(), 1u);
    EXPECT_EQ(summary.scan.skipped[0].reason, "directory depth limit reached");
    EXPECT_EQ(summary.scan.directory_count, 17u);

    const fs::path many = dir / "many";
    fs::create_directories(many);
    for (int i = 0; i < 25'000; ++i) {
        const auto path = many / ("f" + std::to_string(i));
        ::close(::creat(path.c_str(), 0644));
    }
    // The limit is inclusive: 25,000 entries pass, and the one file added next makes the plain
    // call throw.
    EXPECT_EQ(read_project_folder(many.string()).scan.entries_met, 25'000u);
    ::close(::creat((many / "one-more").c_str(), 0644));
    try {
        read_project_folder(many.string());
        ADD_FAILURE() << "25,001 entries accepted";
    } catch (const ProjectPathError& error) {
        EXPECT_EQ(error.kind(), ProjectPathErrorKind::EntryLimitExceeded);
        EXPECT_EQ(error.code(), "project.entryLimitExceeded");
    }
    // The material's walk keeps what it met and says where it stopped.
    const auto bounded = read_project_folder(many.string(), true);
    EXPECT_TRUE(bounded.scan.entry_limit_reached);
    EXPECT_EQ(bounded.scan.entries_met, 25'000u);
    // A walk cut by depth alone leaves this flag false.
    EXPECT_FALSE(read_project_folder((dir / "deep").string(), true).scan.entry_limit_reached);
}

// A folder past the limit gives the entries first in name order, whatever
// order the file system lists them in: the same folder, the same documents.
TEST(ProjectWalk, PastTheEntryLimitTheFirstEntriesByNameAreKept) {
    TempDir dir;
    const fs::path root = dir / "grown";
    // Made first but last by name, so a walk that kept creation order would wrongly include it.
    write_text_file(root / "zz-late" / "late.md", "# Late");
    write_text_file(root / "aa-docs" / "guide.md", "# Guide");
    fs::create_directories(root / "mm");
    // aa-docs, its guide and mm are three entries: 24,997 of mm's 24,998
    // files fill the walk.
    std::vector<int> order(24'998);
    // 7919 shares no factor with 24,998, so each number comes up exactly once, in scattered order:
    // 0, 7919, 15838, 23757, 6678 and so on.
    for (int i = 0; i < 24'998; ++i) order[i] = (i * 7919) % 24'998;
    for (const int i : order) {
        char name[16];
        // Zero padding makes name order equal number order; unpadded, 10000.md would sort before
        // 2.md.
        std::snprintf(name, sizeof name, "%05d.md", i);
        ::close(::creat((root / "mm" / name).c_str(), 0644));
    }
    const auto summary = read_project_folder(root.string(), true);
    EXPECT_TRUE(summary.scan.entry_limit_reached);
    EXPECT_EQ(summary.scan.entries_met, 25'000u);
    const auto& documents = summary.scan.documents;
    // The 25,000 entries less the two folders aa-docs and mm: guide.md plus 00000.md to 24996.md.
    ASSERT_EQ(documents.size(), 24'998u);
    EXPECT_EQ(documents.front().path, "aa-docs/guide.md");
    EXPECT_EQ(documents[1].path, "mm/00000.md");
    EXPECT_EQ(documents.back().path, "mm/24996.md");
    EXPECT_EQ(failure_of(root.string()), ProjectPathErrorKind::EntryLimitExceeded);
    // What the material left out past the limit is not known: its record
    // says so beside the count of what it met (the walk's files are empty).
    const auto omitted = to_json(read_project_material(root.string()).omitted);
    // The 24,998 documents less guide.md, the only one with text.
    EXPECT_EQ(omitted["count"], 24'997);
    EXPECT_EQ(omitted["reasonCounts"], Json({{"empty", 24'997}}));
    EXPECT_EQ(omitted["countKnown"], false);
    EXPECT_EQ(omitted["entryLimitReached"], true);
    // Where the folder was cut: the first entry the walk did not meet.
    EXPECT_EQ(omitted["entryLimitPath"], "mm/24997.md");
}

TEST(ProjectWalk, UnreadableSubfolderFailsTheRead) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempDir dir;
    fs::create_directories(dir / "p" / "locked");
    fs::permissions(dir / "p" / "locked", fs::perms::none);
    // Unlike a folder past the depth limit, an unreadable one fails the whole read.
    EXPECT_EQ(failure_of((dir / "p").string()), ProjectPathErrorKind::Unreadable);
    // EXPECT above does not stop the test, so the permissions are restored even after a mismatch.
    fs::permissions(dir / "p" / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace qorva
