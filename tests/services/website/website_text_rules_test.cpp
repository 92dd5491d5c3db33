// The website's text, link and table rules.
#include <gtest/gtest.h>

#include <string>

#include "services/website/text_rules.hpp"

namespace qorva::website {
namespace {

TEST(WebsiteTextRules, CleanDropsControlsTrimsAndCutsByCharacters) {
    // The literal is split on purpose: a hex escape takes as many hex digits as follow, so "\x07b"
    // would be the single character 0x7b.
    const std::string text = "\r\n  a\x07" "b  ";
    EXPECT_EQ(clean_website_text(text, 10), "ab");
    // Trimming and dropping controls come before the cut. Otherwise the one permitted character
    // would be spent on the leading line break.
    EXPECT_EQ(clean_website_text(text, 1), "a");
    // Tab and newline inside the text survive. DEL and the bytes C2 85, which are the control
    // character U+0085 in UTF-8, are removed.
    EXPECT_EQ(clean_website_text("a\tb\nc\x7f\xc2\x85", 10), "a\tb\nc");
    EXPECT_EQ(clean_website_text("中文字符", 2), "中文");
    // the cut text is not trimmed again
    EXPECT_EQ(clean_website_text("ab cd", 3), "ab ");
}

TEST(WebsiteTextRules, PagePaths) {
    // Lower-case letters, digits and inner hyphens pass, up to 48 characters. A hyphen at either
    // end is refused, and so are slashes, dots, underscores and spaces.
    const struct {
        std::string path;
        bool valid;
    } cases[] = {
        {"a", true},           {"pricing-2", true}, {std::string(48, 'x'), true}, {std::string(49, 'x'), false},
        {"", false},           {"Pricing", false},  {"-a", false},                {"a-", false},
        {"a/b", false},        {"a_b", false},      {"a.b", false},               {"a b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_page_path(c.path), c.valid) << c.path;
}

// If "&" were replaced last, the "&" of a fresh "&lt;" would be escaped again and "<" would come
// out as "&amp;lt;". Text that already looks like an entity is escaped once more, so it is
// displayed as typed.
TEST(WebsiteTextRules, EscapeReplacesAmpersandFirst) {
    EXPECT_EQ(escape_html("&<>\"'"), "&amp;&lt;&gt;&quot;&#39;");
    EXPECT_EQ(escape_html("&amp;"), "&amp;amp;");
}

TEST(WebsiteTextRules, ResolveHref) {
    // Browsers ignore tabs, line breaks and leading control characters when they read a scheme, so
    // the check has to see through them too. The base is put before paths with a single leading
    // slash; "//cdn.example/x" names another host and stays as it is, as do relative paths.
    const struct {
        std::string base;
        std::string href;
        std::string want;
    } cases[] = {
        {"", "", "#"},
        {"", "   ", "#"},
        {"", "  javascript:alert(1)", "#"},
        {"", "JavaScript:alert(1)", "#"},
        {"", "java\tscript:alert(1)", "#"},
        {"", "java\nscript:alert(1)", "#"},
        {"", "\x01javascript:alert(1)", "#"},
        {"", "vbscript:msgbox", "#"},
        {"", "data:text/html,x", "#"},
        {"", "mailto:a@b.c", "mailto:a@b.c"},
        {"", "tel:+1", "tel:+1"},
        {"", "#top", "#top"},
        {"/preview/7/", "//cdn.example/x", "//cdn.example/x"},
        {"/preview/7/", "/x", "/preview/7/x"},
        {"/preview/7/", "/docs/", "/preview/7/docs/"},
        {"", "/x", "/x"},
        {"/preview/7/", "https://e.example/a", "https://e.example/a"},
        {"/preview/7/", "relative/a", "relative/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_website_href(c.base, c.href), c.want) << c.href;
}

TEST(WebsiteTextRules, SanitizeLink) {
    // Here a refused link becomes empty text, not "#", so the caller can tell that there is no
    // link. Accepted links are trimmed and cut to 1000 characters.
    const struct {
        std::string link;
        std::string want;
    } cases[] = {
        {"  VbScRiPt:msgbox(1)", ""},
        {"javascript:x", ""},
        {"java\tscript:x", ""},
        {"\x02\x03 javascript:x", ""},
        {"data:image/png;base64,AA", ""},
        {"FILE:///etc/passwd", ""},
        {"  https://example.com/a  ", "https://example.com/a"},
        {" docs/intro ", "docs/intro"},
        {std::string(1200, 'a'), std::string(1000, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_website_link(c.link), c.want) << c.link;
}

// The pipe is escaped so that it does not start a new cell. CR and LF each become a space, hence
// the two spaces before "c".
TEST(WebsiteTextRules, MarkdownCellText) { EXPECT_EQ(markdown_table_cell_text(" a|b\r\nc "), "a\\|b  c"); }

// The outer pipes are frame, not cells, yet a lone "|" still yields one empty cell. An escaped
// pipe at the end belongs to the text, and a backslash before another character is kept.
TEST(WebsiteTextRules, SplitRow) {
    EXPECT_EQ(split_table_row("| a | b |"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split_table_row("|"), (std::vector<std::string>{""}));
    EXPECT_EQ(split_table_row("a \\| b | c \\|"), (std::vector<std::string>{"a | b", "c |"}));
    EXPECT_EQ(split_table_row("a\\b|c\\"), (std::vector<std::string>{"a\\b", "c\\"}));
}

TEST(WebsiteTextRules, PipeTables) {
    // A header and a delimiter line are enough: the result is a table without rows, not a failure.
    const auto plain = parse_markdown_table("a|b\n-|-");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->columns, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(plain->alignments, (std::vector<ColumnAlign>{ColumnAlign::none, ColumnAlign::none}));
    EXPECT_TRUE(plain->rows.empty());

    // Text before the table is skipped and "after" ends it. Rows are fitted to the four columns:
    // "1" is padded with three empty cells, and the fifth cell of the next row is dropped. A
    // delimiter cell with a space between its dashes still counts, without alignment.
    const auto aligned = parse_markdown_table("intro\n| A | B | C | D |\n|:--|:-:|--:| - - |\n| 1 |\n|1|2|3|4|5|\nafter");
    ASSERT_TRUE(aligned);
    EXPECT_EQ(aligned->alignments,
              (std::vector<ColumnAlign>{ColumnAlign::left, ColumnAlign::center, ColumnAlign::right, ColumnAlign::none}));
    ASSERT_EQ(aligned->rows.size(), 2u);
    EXPECT_EQ(aligned->body_lines, 2u);
    EXPECT_EQ(aligned->rows[0], (std::vector<std::string>{"1", "", "", ""}));
    EXPECT_EQ(aligned->rows[1], (std::vector<std::string>{"1", "2", "3", "4"}));

    // In order: a colon without a dash, a letter in the delimiter, three columns over two, no
    // delimiter line, and a header without a pipe.
    for (const char* text : {"a|b\n:|-", "a|b\n-x-|-", "a|b|c\n-|-", "a|b", "a b\n---"}) {
        EXPECT_FALSE(parse_markdown_table(text)) << text;
    }
}

TEST(WebsiteTextRules, OlderTableShape) {
    // The bare "x" is no column, which leaves one column and cuts the first row to one cell. Rows
    // without a usable cell list stay as empty rows, but "skip" is not an object and is dropped:
    // four entries, three rows.
    const Json props = Json::parse(R"({"columns":[{"label":" A "},"x"],
        "rows":[{"cells":[{"text":"1"},{"text":"2"}]},{"cells":"no"},{},"skip"]})");
    const auto table = site_table_from_props(props);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->columns, (std::vector<std::string>{"A"}));
    ASSERT_EQ(table->rows.size(), 3u);
    EXPECT_EQ(table->rows[0], (std::vector<std::string>{"1"}));
    EXPECT_EQ(table->rows[1], (std::vector<std::string>{""}));
    // Without a single usable column there is no table.
    EXPECT_FALSE(site_table_from_props(Json::parse(R"({"columns":["a"]})")));
    EXPECT_FALSE(site_table_from_props(Json::parse(R"({"columns":{}})")));
}

TEST(WebsiteTextRules, TableMarkdownFromProps) {
    // The older shape written as Markdown; alignment comes only from Markdown,
    // so the centred example is written by hand as the stored text.
    const Json older = Json::parse(R"({"markdown":"","columns":[{"label":"A"},{"label":"B"}],
        "rows":[{"cells":[{"text":"1"},{"text":"x|y"}]}]})");
    EXPECT_EQ(table_markdown_from_props(older), "| A | B |\n| --- | --- |\n| 1 | x\\|y |");
    const std::string own = "| A | B |\n| :---: | --- |\n| 1 | x\\|y |";
    // Markdown that is present wins over the older columns and comes back unchanged, alignment
    // included.
    EXPECT_EQ(table_markdown_from_props(Json{{"markdown", own}, {"columns", older["columns"]}}), own);
    // The Markdown need not contain a table; it is merely trimmed, so the user's words are not
    // lost.
    EXPECT_EQ(table_markdown_from_props(Json{{"markdown", "  just words  "}}), "just words");
    EXPECT_EQ(table_markdown_from_props(Json::object()), "");
    // a round trip: the generated text reads back as the same table
    const auto back = parse_markdown_table(table_markdown_from_props(older));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rows[0], (std::vector<std::string>{"1", "x|y"}));
}

}  // namespace
}  // namespace qorva::website
