/*
 * Writes chapter files into temporary docs folders and reads them back, singly or as a list. A
 * record goes out through write_chapter_file as one comment line of metadata with the markdown
 * below it. read_chapter_file takes the product id from the paths, not from the file, and falls
 * back to defaults where the comment is absent or unusable. Writing the home chapter also changes
 * the outline's home page, so that test sets up the docs folder first. Each test has a folder of
 * its own and shares no state with the others.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/outline.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_store {
namespace {

namespace fs = std::filesystem;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// A finished chapter whose id equals its node id and whose markdown is unset. Only `updated_at`
// can be chosen, as the listing test needs different dates for its order.
ChapterRecord chapter(std::int64_t node_id, std::string updated_at = "2026-01-01T00:00:00.000Z") {
    ChapterRecord c;
    c.id = node_id;
    c.node_id = node_id;
    c.mode = "auto";
    c.status = "succeeded";
    c.created_at = "2026-01-01T00:00:00.000Z";
    c.updated_at = std::move(updated_at);
    return c;
}

TEST(ChapterReading, FilesWithoutCommentReadAsDefaultChapters) {
    TempDir temp;
    const ProjectDocsPaths paths{temp.path(), 9};
    struct Case {
        const char* name;
        std::string text;
        std::string status;
        std::optional<std::string> markdown;
    };
    // Text that is blank once trimmed counts as no body and leaves the chapter queued; any other
    // body makes it succeeded. The broken comment has an id but no nodeId: its metadata is dropped
    // as a whole, the comment does not show up in the markdown, and "Body" remains.
    const Case cases[] = {
        {"plain body", "Hello", "succeeded", std::string("Hello")},
        {"blank", " \n\t\n", "queued", std::nullopt},
        {"empty", "", "queued", std::nullopt},
        {"broken comment", "<!-- qorva-chapter: {\"id\":12} -->\n\nBody\n", "succeeded", std::string("Body")},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same file, so id 12 comes from the file's name and not from its
        // content.
        write_text_file(chapter_file_path(paths, 12), c.text);
        const auto read = read_chapter_file(paths, 12);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(read->id, 12) << c.name;
        EXPECT_EQ(read->node_id, 12) << c.name;
        EXPECT_EQ(read->session_id, 12) << c.name;
        EXPECT_EQ(read->mode, "text") << c.name;
        EXPECT_EQ(read->status, c.status) << c.name;
        EXPECT_EQ(read->markdown, c.markdown) << c.name;
        // A generation time is given exactly when there is a body.
        EXPECT_EQ(read->generated_at.has_value(), c.markdown.has_value()) << c.name;
        EXPECT_EQ(read->chat_history, "[]") << c.name;
        EXPECT_EQ(read->product_id, 9) << c.name;
        EXPECT_FALSE(read->created_at.empty()) << c.name;
    }
    // A file that does not exist gives an empty result; throwing is kept for what exists but
    // cannot be read.
    EXPECT_FALSE(read_chapter_file(paths, 13));
    // A file that is there but not text is an error, never "no chapter".
    write_text_file(chapter_file_path(paths, 14), "\xff\xfe not UTF-8");
    EXPECT_THROW(read_chapter_file(paths, 14), ApiError);
    // A folder in the place of chapter 15's file is such an error too.
    fs::create_directories(chapter_file_path(paths, 15));
    EXPECT_THROW(read_chapter_file(paths, 15), ApiError);
    // The list throws as well, although chapter 12 beside the bad entries is readable: leaving
    // them out would make chapters vanish silently.
    EXPECT_THROW(list_chapter_files(paths), ApiError);
}

TEST(ChapterReading, FileWithoutCommentIsDatedByItsModificationTime) {
    TempDir temp;
    const ProjectDocsPaths paths{temp.path(), 9};
    const auto file = chapter_file_path(paths, 12);
    write_text_file(file, "Hand-written body\n");
    // Built on sys_days, so the time is in UTC and the expected text does not depend on the
    // machine's time zone. The 890 ms show that fractions of a second survive.
    const auto written = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + std::chrono::hours(5) +
                         std::chrono::minutes(6) + std::chrono::seconds(7) + std::chrono::milliseconds(890);
    fs::last_write_time(file, std::chrono::file_clock::from_sys(written));
    const auto first = read_chapter_file(paths, 12);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->updated_at, "2025-03-04T05:06:07.890Z");
    EXPECT_EQ(first->created_at, first->updated_at);
    EXPECT_EQ(first->generated_at, first->updated_at);
    // Read again later: the same time, so a save checked against it matches.
    EXPECT_EQ(read_chapter_file(paths, 12)->updated_at, first->updated_at);
}

TEST(ChapterWriting, FileLayout) {
    TempDir temp;
    const ProjectDocsPaths paths{temp / "docs", 9};
    auto c = chapter(3);
    // Blank lines around the body are trimmed and the layout's own are put in: one newline ends
    // the comment, one makes the empty line, one ends the body, which gives the three counted
    // below.
    c.markdown = "\n\nBody\n\n";
    write_chapter_file(paths, c);
    const auto text = read_text_file(chapter_file_path(paths, 3));
    EXPECT_TRUE(text.starts_with("<!-- qorva-chapter: {\"id\":3,\"nodeId\":3,"));
    EXPECT_TRUE(text.ends_with(" -->\n\nBody\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    // The test made neither the docs folder nor this one: the writer creates what it needs.
    EXPECT_TRUE(fs::is_directory(paths.root / ".cache/history"));

    // Without markdown the file shrinks to the comment line and its single newline; nothing of the
    // earlier body stays.
    c.markdown.reset();
    write_chapter_file(paths, c);
    const auto bare = read_text_file(chapter_file_path(paths, 3));
    EXPECT_TRUE(bare.ends_with(" -->\n"));
    EXPECT_EQ(std::count(bare.begin(), bare.end(), '\n'), 1);
}

TEST(ChapterWriting, RecordReadsBackWithTheProjectOfThePaths) {
    TempDir temp;
    auto c = chapter(5);
    c.document_id = 2;
    // Holds the mark that ends a comment, so the record reads back whole only if the writer
    // escapes it.
    c.instruction = "write --> it";
    c.draft_id = "d-1";
    c.chat_history = R"([{"text":"x","role":"user","createdAt":"t"}])";
    c.step_count = 4;
    c.degraded = c.direct_written = c.manual_edited = true;
    c.markdown = "# Title";
    c.product_id = 1;
    write_chapter_file({temp.path(), 1}, c);
    // Same folder, other product id: the 1 in the record gives way to the 77 of the paths.
    const auto back = read_chapter_file({temp.path(), 77}, 5);
    ASSERT_TRUE(back);
    auto expected = c;
    expected.product_id = 77;
    // The history comes back with its members sorted by name, so its text differs from what was
    // stored though its content is the same.
    expected.chat_history = R"([{"createdAt":"t","role":"user","text":"x"}])";
    EXPECT_EQ(*back, expected);

    // A history that is no JSON list does not make the write fail; it reads back as an empty list.
    c.chat_history = "not a list";
    write_chapter_file({temp.path(), 1}, c);
    EXPECT_EQ(read_chapter_file({temp.path(), 1}, 5)->chat_history, "[]");
}

TEST(ChapterWriting, HomeChapterWithBodyRefreshesTheHomePage) {
    TempDir temp;
    const ProjectDocsPaths paths{temp.path(), 1};
    OutlineDocument document;
    document.id = 1;
    document.product_id = 1;
    OutlineNode home;
    home.id = 4;
    home.kind = "home";
    home.title = "Home";
    OutlineNode other;
    other.id = 5;
    other.title = "Other";
    document.nodes = {home, other};
    // Has to come before the writes: it stores the outline that says node 4 is the home page.
    initialize_docs_directory(paths.root, document);

    // A body of white space counts as none, so the page keeps its heading instead of being
    // emptied.
    auto blank = chapter(4);
    blank.markdown = "  \n";
    write_chapter_file(paths, blank);
    EXPECT_EQ(load_docs_outline(paths.root)->home_markdown, "# Home");

    auto not_home = chapter(5);
    not_home.markdown = "Other text";
    write_chapter_file(paths, not_home);
    EXPECT_EQ(load_docs_outline(paths.root)->home_markdown, "# Home");

    auto with_body = chapter(4);
    // The home page lies one level above the chapters folder, so its copy of the link gets
    // "chapters/" in front.
    with_body.markdown = "Welcome ![i](4.assets/i.png)\n";
    write_chapter_file(paths, with_body);
    EXPECT_EQ(load_docs_outline(paths.root)->home_markdown, "Welcome ![i](chapters/4.assets/i.png)");
    // The chapter itself keeps the link relative to its own folder.
    EXPECT_EQ(read_chapter_file(paths, 4)->markdown, "Welcome ![i](4.assets/i.png)");
}

TEST(ChapterListing, CanonicalNamesNewestFirst) {
    TempDir temp;
    const ProjectDocsPaths paths{temp.path(), 1};
    // Nothing has been written yet: an absent chapters folder is an empty list, not an error.
    EXPECT_TRUE(list_chapter_files(paths).empty());
    write_chapter_file(paths, chapter(1, "2026-01-01T00:00:00.000Z"));
    write_chapter_file(paths, chapter(2, "2026-01-02T00:00:00.000Z"));
    write_chapter_file(paths, chapter(3, "2026-01-01T00:00:00.000Z"));
    // The date lacks its Z, which makes it a shorter text than the others of that day.
    write_chapter_file(paths, chapter(4, "2026-01-01T00:00:00.000"));
    write_chapter_file(paths, chapter(-5, "2026-01-01T00:00:00.000Z"));
    const auto chapters_dir = paths.root / "chapters";
    // Names that are not the plain writing of a number with a lower-case ".md". "012.md" or
    // "+1.md" would otherwise pass for chapter 12 or a second chapter 1.
    for (const char* name : {"notes.md", "12.md.bak", "x12.md", "+1.md", "012.md", "-0.md", "7.MD"}) {
        write_text_file(chapters_dir / name, "stray");
    }
    fs::create_directories(chapters_dir / "12.assets");

    std::vector<std::int64_t> ids;
    for (const auto& c : list_chapter_files(paths)) ids.push_back(c.id);
    // Newest first, equal dates by falling id: 2 is a day later, then 3, 1 and -5 tie, and 4 comes
    // last, as its text without the Z sorts below theirs.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3, 1, -5, 4}));
}

}  // namespace
}  // namespace qorva::docs_store
