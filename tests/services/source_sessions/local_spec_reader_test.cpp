// The built-in Markdown reader over real folders.
#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include <sys/stat.h>

#include "core/text.hpp"
#include "formats/encoding_fixtures.hpp"
#include "formats/markdown_sections.hpp"
#include "services/source_sessions/local_spec_reader.hpp"
#include "support/test_support.hpp"

namespace qorva::source_sessions {
namespace {

namespace fs = std::filesystem;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

using qorva::testing::numbered_lines;

// Keeps the catalog's order and does not sort, so comparing the result also tests the order of the
// listing.
std::vector<std::string> paths_of(const FileCatalog& catalog) {
    std::vector<std::string> paths;
    for (const auto& file : catalog.files) paths.push_back(file.path);
    return paths;
}

// Runs the call and hands back the error it threw, so a test can look at both its code and its
// text. Exceptions of other types pass through and fail the test by themselves.
SpecSourceError error_of(const auto& call) {
    try {
        call();
    } catch (const SpecSourceError& error) {
        return error;
    }
    // ADD_FAILURE records the failure without stopping, so a value still has to be returned; the
    // error below merely fills that place.
    ADD_FAILURE() << "no SpecSourceError";
    return SpecSourceError(SpecSourceError::Kind::Failed);
}

TEST(LocalSpecReader, ListsMarkdownBelowTheScopeInPathOrder) {
    TempDir root;
    // Extensions are matched whatever their case, so a.MD is listed and image.png is not. The
    // hidden folder, node_modules, build, dist and target are left out with all they contain,
    // while ordinary folders are entered at any depth.
    for (const char* name : {"README.md", "notes.markdown", "a.MD", "image.png", ".hidden/x.md", "node_modules/y.md",
                             "build/z.md", "dist/d.md", "target/t.md", "deep/er/c.md"}) {
        write_text_file(root / ("specs/" + std::string(name)), "# T\n");
    }
    write_text_file(root / "outside.md", "# O\n");
    // The link's target is a Markdown file inside the root, and it is still not listed: links are
    // skipped whatever they point to. The folder link below leads back to the root, so a walk that
    // followed it would go round in circles.
    fs::create_symlink(root / "outside.md", root / "specs/link.md");
    fs::create_directory_symlink(root.path(), root / "specs/loop");
    // One byte over the limit is enough to leave the file out of the listing, and it does so
    // without an error.
    write_text_file(root / "specs/big.md", std::string(kLocalSpecFileLimit + 1, 'a'));
    // Not UTF-8, but Western text (Windows-1252): read as such.
    write_text_file(root / "specs/latin1.md", qorva::testing::encoded(qorva::testing::kFrench, "WINDOWS-1252"));

    // The scope is trimmed and its trailing slash ignored to find the folder, but the catalog
    // gives it back exactly as it was asked for.
    const auto catalog = local_list_spec_files(root.path(), " specs/ ");
    EXPECT_EQ(catalog.scope, " specs/ ");
    // Paths are ordered by their bytes, so the capital R of README.md comes before the small a of
    // a.MD.
    EXPECT_EQ(paths_of(catalog), (std::vector<std::string>{"specs/README.md", "specs/a.MD", "specs/deep/er/c.md",
                                                           "specs/latin1.md", "specs/notes.markdown"}));
}

TEST(LocalSpecReader, ScopesThatAreNotFoldersInsideTheRootAreRefused) {
    TempDir root;
    TempDir elsewhere;
    write_text_file(root / "specs/a.md", "x");
    write_text_file(elsewhere / "b.md", "x");
    // The link itself lies inside the root but leads to a folder outside it, so a check of the
    // path's text alone would let it through.
    fs::create_directory_symlink(elsewhere.path(), root / "linked");
    // Besides ways out of the root, this covers a folder that does not exist, a file in place of a
    // folder, and backslashes used as separators. All get the same code, and the message repeats
    // the scope as it was given.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../x", "invalid path: ../x"},         {"/etc", "invalid path: /etc"},
        {"missing", "invalid path: missing"},   {"specs/a.md", "invalid path: specs/a.md"},
        {"linked", "invalid path: linked"},     {"specs\\..\\..", "invalid path: specs\\..\\.."},
    };
    for (const auto& [scope, text] : cases) {
        const auto error = error_of([&] { local_list_spec_files(root.path(), scope); });
        EXPECT_EQ(error.code(), "path.invalid") << scope;
        EXPECT_EQ(error.text(), text) << scope;
    }
}

TEST(LocalSpecReader, SectionsFollowHeadingsOfLevelsOneToThree) {
    const auto sections = split_markdown_sections("# Title\ntext\ntext\n```\n# not a heading\n```\n## Part\n", "f.md");
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].heading, "Title");
    EXPECT_EQ(sections[0].start_line, 1);
    EXPECT_EQ(sections[0].end_line, 6);
    EXPECT_EQ(sections[1].heading, "Part");
    EXPECT_EQ(sections[1].start_line, 7);
    EXPECT_EQ(sections[1].end_line, 7);

    const auto mixed = split_markdown_sections(
        "  # Indented\n\t```\n## fenced\n ```\n#### deep\n#Tight\n## Title ##\n#######\n#   \n### Three\n", "f.md");
    std::vector<std::string> headings;
    for (const auto& section : mixed) headings.push_back(section.heading);
    EXPECT_EQ(headings, (std::vector<std::string>{"Indented", "Tight", "Title", "Three"}));
    EXPECT_EQ(mixed[0].end_line, 5);  // the level-4 line stays inside

    const auto plain = split_markdown_sections(numbered_lines(10), "docs/guide.md");
    ASSERT_EQ(plain.size(), 1u);
    // With no heading in the text, the file's name without folder and extension serves as one, and
    // a single section covers the whole file.
    EXPECT_EQ(plain[0].heading, "guide");
    EXPECT_EQ(plain[0].end_line, 10);
    const auto empty = split_markdown_sections("", "e.md");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].start_line, 1);
    EXPECT_EQ(empty[0].end_line, 1);
    EXPECT_EQ(empty[0].tokens, 1u);
}

TEST(LocalSpecReader, TokenEstimate) {
    // Four characters count as one token, rounded up: 10 / 4 gives 3 and 2 / 4 gives 1. The six
    // Chinese characters give 2, where their 18 bytes would give 5.
    EXPECT_EQ(estimate_tokens("0123456789"), 3u);
    EXPECT_EQ(estimate_tokens("ab"), 1u);
    EXPECT_EQ(estimate_tokens("中文中文中文"), 2u);  // characters, not bytes
}

TEST(LocalSpecReader, ReadsLineRanges) {
    TempDir root;
    write_text_file(root / "specs/twelve.md", numbered_lines(12));
    write_text_file(root / "specs/crlf.md", "a\r\nb\r\nc");
    write_text_file(root / "specs/empty.md", "");

    const auto range = local_read_spec_range(root.path(), "specs//./twelve.md", 5, 20);
    EXPECT_EQ(range.path, "specs/twelve.md");
    EXPECT_EQ(range.start_line, 5);
    EXPECT_EQ(range.end_line, 12);
    EXPECT_TRUE(range.truncated);
    EXPECT_FALSE(range.next_start_line.has_value());
    EXPECT_TRUE(range.content.starts_with("line 5\nline 6"));
    EXPECT_TRUE(range.content.ends_with("line 12"));

    // Line ends are given back as a plain newline whatever the file uses, and none follows the
    // last line.
    EXPECT_EQ(local_read_spec_range(root.path(), "specs/crlf.md", 2, 3).content, "b\nc");
    const auto empty = local_read_spec_range(root.path(), "specs/empty.md", 1, 1);
    EXPECT_EQ(empty.content, "");
    EXPECT_EQ(empty.end_line, 1);
    EXPECT_EQ(empty.tokens, 1u);
    EXPECT_FALSE(empty.truncated);

    // A range may run past the end of the file but must start inside it: 13 of 12 lines is
    // refused, while 5 to 20 above was cut short. Line numbers begin at 1, and the end may not
    // come before the start.
    for (const auto& [start, end] : std::vector<std::pair<int, int>>{{13, 14}, {0, 3}, {5, 4}}) {
        const auto error = error_of([&] { local_read_spec_range(root.path(), "specs/twelve.md", start, end); });
        EXPECT_EQ(error.text(), "CLI failed: line range is outside the document");
    }
}

TEST(LocalSpecReader, ReadRefusesLinksFoldersAndEscapes) {
    TempDir root;
    TempDir elsewhere;
    write_text_file(root / "specs/a.md", "a\n");
    write_text_file(elsewhere / "secret.md", "secret\n");
    fs::create_symlink(elsewhere / "secret.md", root / "specs/link.md");
    fs::create_directory_symlink(elsewhere.path(), root / "specs/dir");
    // Opening a FIFO for reading normally waits until something opens it for writing, and nothing
    // here does; a reader that simply opened the file would hang the test.
    ASSERT_EQ(::mkfifo((root / "specs/pipe.md").c_str(), 0600), 0);
    // No encoding reads it: a lone lead byte of GB 18030, undefined in Windows-1252.
    write_text_file(root / "specs/bad.md", "\x81");

    // In specs/dir/secret.md the last part is an ordinary file and the folder before it is the
    // link, so every part of the path has to be checked. A missing file gets the same answer as a
    // forbidden one.
    for (const std::string path : {"specs/link.md", "specs/dir/secret.md", "specs", "../x.md", "specs/missing.md"}) {
        const auto error = error_of([&] { local_read_spec_range(root.path(), path, 1, 1); });
        EXPECT_EQ(error.code(), "path.invalid") << path;
        EXPECT_EQ(error.text(), "invalid path: " + path);
    }
    // A FIFO named like a document must not block the reader.
    for (const std::string path : {"specs/pipe.md", "specs/bad.md"}) {
        // Here the path is acceptable and the content is not, so the error is a failed read and
        // not an invalid path.
        const auto error = error_of([&] { local_read_spec_range(root.path(), path, 1, 1); });
        EXPECT_EQ(error.text(), "CLI failed: file is not readable UTF-8 text") << path;
    }
}

TEST(LocalSpecReader, SearchCountsTermsPerSection) {
    TempDir root;
    write_text_file(root / "specs/b.md", "# Login\ntoken token\n# Other\nnothing\n");
    write_text_file(root / "specs/a.md", "# Login\ntoken token\n");
    write_text_file(root / "specs/c.md", "# Intro\nlogin login login token token token\n");
    // No heading: the file name is the heading, the whole text the body.
    write_text_file(root / "specs/login.md", "token token\n");

    // Case and surplus white space in the query do not matter; it becomes the two terms login and
    // token. The section Other in b.md contains neither, so four sections are hits.
    const auto hits = local_search_spec(root.path(), "specs", "  Login  TOKEN ");
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].path, "specs/c.md");
    EXPECT_EQ(hits[0].rank, 1.0);  // capped
    EXPECT_EQ(hits[1].path, "specs/a.md");  // equal ranks by path; the heading line counts twice
    // The rank is the number of occurrences over three times the number of terms. Login is counted
    // in the heading and again in the section's text, and token twice, which makes 4 / (3 * 2).
    EXPECT_DOUBLE_EQ(hits[1].rank, 4.0 / 6.0);
    EXPECT_EQ(hits[1].heading, "Login");
    EXPECT_EQ(hits[2].path, "specs/b.md");
    EXPECT_EQ(hits[2].end_line, 2);
    EXPECT_EQ(hits[3].path, "specs/login.md");
    // Here the heading comes from the file name and is not part of the text, so login counts once:
    // 3 / 6 gives 0.5.
    EXPECT_EQ(hits[3].rank, 0.5);  // 3 occurrences over 2 terms

    // White space alone reads nothing, not even a missing scope.
    EXPECT_TRUE(local_search_spec(root.path(), "missing", " \t ").empty());
    // Terms are split at tabs as well as spaces, and lower case also applies to letters outside
    // ASCII.
    EXPECT_EQ(split_query_terms(" Ä  Straße\tx "), (std::vector<std::string>{"ä", "straße", "x"}));
    // Letters whose lower case is ASCII (the Kelvin sign, the dotted capital I)
    // fold to that one byte, not to a malformed two-byte form.
    EXPECT_EQ(split_query_terms("\u212A \u0130"), (std::vector<std::string>{"k", "i"}));
}

TEST(LocalSpecReader, HitsWithEqualRankOrderByPathThenLine) {
    std::vector<SearchHit> hits = {{"b", "", 9, 9, 0.5}, {"a", "", 5, 5, 0.5}, {"a", "", 2, 2, 0.5}, {"z", "", 1, 1, 1}};
    order_search_hits(hits);
    EXPECT_EQ(hits[0].path, "z");
    EXPECT_EQ(hits[1].start_line, 2);
    EXPECT_EQ(hits[2].start_line, 5);
    EXPECT_EQ(hits[3].path, "b");
}

// A spec file as Chinese Windows tools save it (GBK) or as UTF-16 with its
// byte-order mark is read as text, its lines where the file has them; a
// file with only Setext headings is split at them. A UTF-8 file with "#"
// headings is split as ever (level 4 stays a line, one "#" is kept).
TEST(LocalSpecReader, ReadsOtherEncodingsAndSetextHeadingsWithTheFilesOwnLines) {
    TempDir root;
    // Paragraphs long enough for their encoding to be told.
    const std::string login = "第一次使用时，请先打开设置画面，输入用户的名称和所属的部门。保存名称之后，下次就可以自动登录。";
    const std::string token = "要登记新的令牌，请按下画面右上角的“新增”按钮。选择文件并加上标题，决定公开的范围之后再保存。";
    write_text_file(root / "specs/gbk.md",
                    qorva::testing::encoded("# 登录\n" + login + "\n## 令牌\n" + token + "\n", "GBK"));
    // FF FE is the byte-order mark of little-endian UTF-16. The text is plain ASCII, so each
    // character becomes its own byte followed by a zero byte.
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("# Login\r\ntext\r\n## Token\r\nmore\r\n")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    write_text_file(root / "specs/utf16.md", utf16);
    write_text_file(root / "specs/setext.md", "Intro\n=====\nwords\n\nDetails\n-------\nmore words\n");
    write_text_file(root / "specs/atx.md", "# One\na\n#### Four\nb\n## Two\nc\n");

    const auto catalog = local_list_spec_files(root.path(), "specs");
    EXPECT_EQ(paths_of(catalog),
              (std::vector<std::string>{"specs/atx.md", "specs/gbk.md", "specs/setext.md", "specs/utf16.md"}));
    // Gives heading, first line and last line for each section of one file, or an empty list if
    // the catalog does not have the file, which then fails the comparison.
    const auto sections_of = [&](const std::string& path) {
        std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> out;
        for (const auto& file : catalog.files) {
            if (file.path != path) continue;
            for (const auto& section : file.sections) out.emplace_back(section.heading, section.start_line, section.end_line);
        }
        return out;
    };
    using Sections = std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>;
    EXPECT_EQ(sections_of("specs/gbk.md"), (Sections{{"登录", 1, 2}, {"令牌", 3, 4}}));
    EXPECT_EQ(sections_of("specs/utf16.md"), (Sections{{"Login", 1, 2}, {"Token", 3, 4}}));
    // As the shared reading has it: with a level-2 heading, a level-1 one is
    // no section of its own; its lines stay the file's opening, named by it.
    EXPECT_EQ(sections_of("specs/setext.md"), (Sections{{"Intro", 1, 4}, {"Details", 5, 7}}));
    EXPECT_EQ(sections_of("specs/atx.md"), (Sections{{"One", 1, 4}, {"Two", 5, 6}}));

    // The text comes back as UTF-8 whatever the file's encoding, and the line numbers are those
    // the catalog gave, so an agent can pass a section's range straight to the read.
    EXPECT_EQ(local_read_spec_range(root.path(), "specs/gbk.md", 3, 4).content, "## 令牌\n" + token);
    EXPECT_EQ(local_read_spec_range(root.path(), "specs/utf16.md", 2, 3).content, "text\n## Token");
    const auto hits = local_search_spec(root.path(), "specs", "令牌");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].path, "specs/gbk.md");
    EXPECT_EQ(hits[0].start_line, 3);
}

// The agents' reader and the requirement material hold the same lines of a
// file: its front matter and opening, the text under a level-1 heading
// beside deeper ones, every section after.
TEST(LocalSpecReader, HoldsTheSameLinesAsTheRequirementMaterial) {
    TempDir root;
    // Puts in one text what a splitter could lose: front matter, an opening before the first
    // heading, a # line inside a fence, and level-1 headings that have deeper ones beside them.
    const std::string text =
        "---\ntitle: Shop\n---\nA shop for the web.\n\n# Install\nDownload the installer.\n```\n# not a heading\n```\n"
        "## Configure\nOpen the settings.\n\n# Usage\nRun it.\n## Pay\nBy card.\n";
    write_text_file(root / "specs/shop.md", text);
    const auto catalog = local_list_spec_files(root.path(), "specs");
    ASSERT_EQ(catalog.files.size(), 1u);
    const auto lines = split_text_lines(text);
    // Marks every line that a range holds and returns the 1-based numbers of those left out, so a
    // failure names the lost lines. Blank lines may be missing. Ranges include both ends and must
    // start at 1 or later; one running past the end of the text is cut there.
    const auto covered = [&](auto&& ranges) {
        std::vector<bool> in(lines.size(), false);
        for (const auto& [first, last] : ranges) {
            for (auto line = first; line <= last && line <= lines.size(); ++line) in[line - 1] = true;
        }
        std::vector<std::size_t> missing;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!in[i] && !trim_white_space(lines[i]).empty()) missing.push_back(i + 1);
        }
        return missing;
    };
    std::vector<std::pair<std::size_t, std::size_t>> agents, material;
    for (const auto& section : catalog.files[0].sections) agents.emplace_back(section.start_line, section.end_line);
    // The qualified name is needed: inside this namespace split_markdown_sections means the
    // agents' splitter, which takes the text first and the path second.
    for (const auto& section : qorva::split_markdown_sections("specs/shop.md", text)) {
        material.emplace_back(section.line_start, section.line_end);
    }
    // Only the coverage is compared, so the two readers may cut the file into different sections
    // as long as neither drops a line.
    EXPECT_EQ(covered(agents), std::vector<std::size_t>{});
    EXPECT_EQ(covered(material), std::vector<std::size_t>{});
    EXPECT_EQ(catalog.files[0].sections.front().start_line, 1);
}

}  // namespace
}  // namespace qorva::source_sessions
