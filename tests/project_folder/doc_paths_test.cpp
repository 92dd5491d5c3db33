/*
 * Checks the path rules for documents and their images: normalizing image links, skipping folders
 * in scans, writing paths relative to a base, collecting Markdown files, and finding the chapter
 * that mentions an image. The file-based tests build small trees in a temporary folder and compare
 * slash-separated results, so they do not depend on where that folder lies. The last test counts
 * refresh results by status.
 */
#include "project_folder/doc_paths.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

namespace qorva {
namespace {

TEST(DocPaths, NormalizeRelativeImagePath) {
    struct Case {
        const char* input;
        std::optional<std::string> expected;
    };
    // A ".." is refused only as a whole segment, so "a/..b.png" passes, and even "a/../b.png",
    // which would stay inside, is refused. A leading "." is refused too, while an inner "." or an
    // empty segment is kept as written.
    const std::vector<Case> cases = {
        {"  images\\shot.png \t", "images/shot.png"},
        {"a//b.png", "a//b.png"},
        {"a/./b.png", "a/./b.png"},
        {"../a.png", std::nullopt},
        {"a/../b.png", std::nullopt},
        {"a\\..\\b.png", std::nullopt},
        {"/a.png", std::nullopt},
        {"\\a.png", std::nullopt},
        {"C:/a.png", std::nullopt},
        {"C:a.png", std::nullopt},
        {"c:\\x.png", std::nullopt},
        {"./a.png", std::nullopt},
        {".", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"a/..b.png", "a/..b.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_relative_image_path(c.input), c.expected) << c.input;
    }
}

TEST(DocPaths, SkippedScanDirs) {
    for (const char* name : {".git", ".cache", "tmp", "target", "history", "node_modules"}) {
        EXPECT_TRUE(is_skipped_scan_dir(name)) << name;
    }
    // Names match whole and case-sensitively: "Tmp" and "tmp2" are scanned although "tmp" is not.
    for (const char* name : {"", "Tmp", "tmp2", "targets", "chapters"}) {
        EXPECT_FALSE(is_skipped_scan_dir(name)) << name;
    }
}

TEST(DocPaths, RelativePathWithSlashes) {
    EXPECT_EQ(relative_path_with_slashes("/docs/root", "/docs/root/chapters/a.md"), "chapters/a.md");
    EXPECT_EQ(relative_path_with_slashes("/docs/root/", "/docs/root/a.md"), "a.md");
    // Component-wise: "/docs/ro" is no prefix of "/docs/root".
    EXPECT_EQ(relative_path_with_slashes("/docs/ro", "/docs/root/a.md"), "/docs/root/a.md");
    // A path outside the base comes back whole, but its backslashes are still turned.
    EXPECT_EQ(relative_path_with_slashes("/elsewhere", "/docs/a\\b.md"), "/docs/a/b.md");
    // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, written EF BF BD.
    EXPECT_EQ(to_forward_slash_path(fs::path(std::string("a\\b\xff.png"))), "a/b\xEF\xBF\xBD.png");
}

// Directory order is unspecified, so the results are sorted before they are compared.
std::vector<std::string> collected(const fs::path& base, const fs::path& folder) {
    std::vector<fs::path> files;
    collect_markdown_files(base, folder, files);
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(to_forward_slash_path(f));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DocPaths, CollectMarkdownFilesFiltersNames) {
    TempDir dir;
    for (const char* name : {"a.md", "README.MD", ".notes.md", "tmp.md", "b.markdown", "chapters/c.md",
                             "tmp/skipped.md", ".git/x.md", "node_modules/y.md", "Tmp/kept.md"}) {
        write_text_file(dir / name, "x");
    }
    // Skipped names apply to folders only, which is why tmp.md is kept while tmp/skipped.md is
    // not. Capitals sort first in byte order, hence "Tmp/kept.md" at the front.
    EXPECT_EQ(collected(dir.path(), dir.path()),
              (std::vector<std::string>{"Tmp/kept.md", "a.md", "chapters/c.md", "tmp.md"}));
    // The second argument narrows the walk; the paths stay relative to the base.
    EXPECT_EQ(collected(dir.path(), dir / "chapters"), (std::vector<std::string>{"chapters/c.md"}));
}

TEST(DocPaths, CollectMarkdownFilesEndsOnLinkCycleAndReportsMissingFolder) {
    TempDir dir;
    write_text_file(dir / "sub/a.md", "x");
    // The link leads back to the root, so following it blindly would give sub/loop/sub/a.md and so
    // on without end.
    fs::create_directory_symlink(dir.path(), dir / "sub/loop");
    EXPECT_EQ(collected(dir.path(), dir.path()), (std::vector<std::string>{"sub/a.md"}));

    std::vector<fs::path> files;
    try {
        collect_markdown_files(dir.path(), dir / "missing", files);
        FAIL() << "expected an error";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), 500);
        EXPECT_EQ(error.code(), "internal.error");
    }
}

TEST(DocPaths, ChapterReferencingImageUsesSiblingFirst) {
    TempDir dir;
    write_text_file(dir / "chapters/intro.md", "![x](intro.assets/a.png)");
    // An earlier file with the full text must lose to the sibling: no walk is needed.
    write_text_file(dir / "chapters/aaa.md", "chapters/intro.assets/a.png");
    EXPECT_EQ(find_chapter_referencing_image(dir.path(), "chapters/intro.assets/a.png"), "chapters/intro.md");

    // In the sibling the bare file name is enough, even against the full path in aaa.md.
    write_text_file(dir / "chapters/intro.md", "only a.png here");
    EXPECT_EQ(find_chapter_referencing_image(dir.path(), "chapters/intro.assets/a.png"), "chapters/intro.md");
}

TEST(DocPaths, ChapterReferencingImageFullScanPrefersFullText) {
    TempDir dir;
    write_text_file(dir / "a.md", "mentions a.png only");
    write_text_file(dir / "z/b.md", "see chapters/intro.assets/a.png");
    // The sibling exists but does not mention the image, so the search has to go through the other
    // files.
    write_text_file(dir / "chapters/intro.md", "nothing");
    EXPECT_EQ(find_chapter_referencing_image(dir.path(), "chapters/intro.assets/a.png"), "z/b.md");

    // The strength of the match decides, not the order of files: the full path or the form
    // relative to the chapter in z/b.md beats the bare name in a.md, which wins only once z/b.md
    // has neither.
    write_text_file(dir / "z/b.md", "see intro.assets/a.png");  // the chapter form
    EXPECT_EQ(find_chapter_referencing_image(dir.path(), "chapters/intro.assets/a.png"), "z/b.md");

    write_text_file(dir / "z/b.md", "nothing");
    EXPECT_EQ(find_chapter_referencing_image(dir.path(), "chapters/intro.assets/a.png"), "a.md");

    write_text_file(dir / "a.md", "nothing");
    EXPECT_EQ(find_chapter_referencing_image(dir.path(), "chapters/intro.assets/a.png"), std::nullopt);
    // Unlike collect_markdown_files, the search answers a missing folder with no result instead of
    // an error.
    EXPECT_EQ(find_chapter_referencing_image(dir / "missing", "x.png"), std::nullopt);
}

TEST(DocPaths, CountRefreshItemsByStatus) {
    struct Item {
        std::string status;
    };
    const std::vector<Item> items = {{"replaced"}, {"replaced"}, {"failed"}, {"unknown"}, {"pending"}, {"Skipped"}};
    const ScreenshotRefreshSummary summary = count_refresh_items_by_status(items);
    // Of six items two are replaced, and the other four fall into the last two counters as 3 and
    // 1. "Skipped" with a capital raises neither of the middle counters that "deleted" and
    // "skipped" raise below.
    EXPECT_EQ(summary, (ScreenshotRefreshSummary{6, 2, 0, 0, 3, 1}));
    EXPECT_EQ(count_refresh_items_by_status(std::vector<Item>{{"deleted"}, {"skipped"}}),
              (ScreenshotRefreshSummary{2, 0, 1, 1, 0, 0}));
}

}  // namespace
}  // namespace qorva
