// Markdown headings as CommonMark reads them, Setext ones included.
#include "formats/markdown_sections.hpp"

#include <tuple>

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace qorva {
namespace markdown_sections_test {

std::string sections_text(const std::vector<ProjectDocumentSection>& sections) {
    std::string out;
    for (const auto& section : sections) {
        out += "[" + section.title + "|" + std::to_string(section.line_start) + "-" + std::to_string(section.line_end) + "] " +
               section.body + "\n";
    }
    return out;
}

TEST(MarkdownSetext, UnderlinedParagraphsAreHeadingsAsCommonMarkReadsThem) {
    struct Case {
        std::string name;
        std::string text;
        std::string sections;
    } cases[] = {
        {"= is level 1, - level 2; a --- after a blank line is a thematic break",
         "Guide\n=====\n\nintro\n\nInstall\n-------\nrun it\n\n---\n\nafter the break\n\nPay\n---\nby card\n",
         "[Guide|1-5] intro\n[Install|6-13] run it\n\n---\n\nafter the break\n[Pay|14-16] by card\n"},
        {"level 1 alone", "Guide\n===\ntext\n\nMore\n===\nmore text", "[Guide|1-4] text\n[More|5-7] more text\n"},
        {"a paragraph of two lines is one title", "Line one\nline two\n---\nbody", "[Line one line two|1-4] body\n"},
        {"an underline under a list item, a quote or a heading is a break",
         "Steps\n-----\n- one\n---\n> quoted\n---\n## Next\n---\nend",
         "[Steps|1-6] - one\n---\n> quoted\n---\n[Next|7-9] ---\nend\n"},
        // A line after a list item or a quote continues its paragraph (lazily,
        // without the marker, however it is indented): an underline under it
        // is a break or text, not a heading.
        {"a lazy line of a list item", "## A\n- item one\ncontinued\n---\nx", "[A|1-5] - item one\ncontinued\n---\nx\n"},
        {"a lazy line of a numbered item", "## A\n1. step\n   more\n-----\nx", "[A|1-5] 1. step\n   more\n-----\nx\n"},
        {"a lazy line of a quote", "## A\n> quote\ncontinued\n===\nx", "[A|1-5] > quote\ncontinued\n===\nx\n"},
        {"a paragraph after the list is one again", "## A\n- item\n\nPay\n---\nx", "[A|1-3] - item\n[Pay|4-6] x\n"},
        {"=== after a blank line is text", "## A\n\n===\ntext", "[A|1-4] ===\ntext\n"},
        {"fences of ``` and ~~~ hold code", "## A\n```\ncode\n---\n```\n~~~~\nx\n===\n~~~~\ny",
         "[A|1-10] ```\ncode\n---\n```\n~~~~\nx\n===\n~~~~\ny\n"},
        {"an underline indented four spaces continues the paragraph", "## A\ntext\n    ---\nmore", "[A|1-4] text\n    ---\nmore\n"},
        {"YAML front matter is no heading", "---\ntitle: Shop\n---\n## A\nx", "[a|1-3] ---\ntitle: Shop\n---\n[A|4-5] x\n"},
        {"an indented code block is no paragraph", "## A\n\n    code\n---\nx", "[A|1-5] code\n---\nx\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(sections_text(split_markdown_sections("a.md", c.text)), c.sections) << c.name;
}

// Nothing of a document is in no section: the text before the first kept
// heading (front matter, an opening paragraph, the text under a level-1
// heading beside deeper ones) is the section numbered 0, named by that
// heading, else by the file's stem; the kept headings are numbered from 1
// whether or not there is an opening.
TEST(MarkdownOpening, TextBeforeTheFirstKeptHeadingIsSectionZero) {
    const auto numbered = [](const std::vector<ProjectDocumentSection>& sections) {
        std::string out;
        for (const auto& section : sections) {
            out += std::to_string(section.section_index) + "[" + section.title + "|" + std::to_string(section.line_start) +
                   "-" + std::to_string(section.line_end) + "] " + section.body + "\n";
        }
        return out;
    };
    struct Case {
        std::string name;
        std::string text;
        std::string sections;
    } cases[] = {
        {"a level-1 heading's text beside deeper headings", "# Install\nrun the setup\n## Configure\nset it\n",
         "0[Install|1-2] run the setup\n1[Configure|3-4] set it\n"},
        {"an opening paragraph before level-1 headings", "Read me first.\n\n# A\nx\n# B\ny",
         "0[guide|1-2] Read me first.\n1[A|3-4] x\n2[B|5-6] y\n"},
        {"front matter and a title", "---\ntitle: Shop\n---\n# Shop\nSells things.\n## Cart\nadd items",
         "0[Shop|1-5] ---\ntitle: Shop\n---\n\nSells things.\n1[Cart|6-7] add items\n"},
        {"badges above the title", "[![build](b.svg)](ci)\n# Tool\nA tool.\n## Use\nrun it",
         "0[Tool|1-3] [![build](b.svg)](ci)\n\nA tool.\n1[Use|4-5] run it\n"},
        {"a whole section of fenced blocks under a level-1 heading",
         "# Build\n```sh\nmake\n```\n```sh\nmake test\n```\n## Run\n./app",
         "0[Build|1-7] ```sh\nmake\n```\n```sh\nmake test\n```\n1[Run|8-9] ./app\n"},
        {"a Setext title over deeper headings", "Guide\n=====\nabout it\n\nUse\n---\nrun",
         "0[Guide|1-4] about it\n1[Use|5-7] run\n"},
        // The title with no text of its own heads the items: it is kept in the first of them.
        {"a title alone is kept in the item it heads", "# Sync client guide\n\n## Install\nrun it\n## Use\nsync",
         "1[Install|3-4] # Sync client guide\n\nrun it\n2[Use|5-6] sync\n"},
        {"a title alone over an empty section", "\n# Title\n\n## A\n", "1[A|4-4] # Title\n"},
        {"blank lines alone give no opening", "\n\n## A\nx", "1[A|3-4] x\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(numbered(split_markdown_sections("docs/guide.md", c.text)), c.sections) << c.name;
}

// A text without headings is cut in pieces of about the size a PDF's
// section is cut at, at paragraph breaks, every line in one piece; the
// first keeps the file's name and number 1.
TEST(MarkdownOpening, TextWithoutHeadingsIsCutInPieces) {
    std::string text;
    std::size_t lines = 0;
    for (int paragraph = 0; paragraph < 600; ++paragraph) {
        for (int line = 0; line < 5; ++line, ++lines) {
            text += "Log line " + std::to_string(paragraph) + "." + std::to_string(line) + ": the service answered a request.\n";
        }
        text += "\n";
        ++lines;
    }
    // One long paragraph without a break: cut at a line's end all the same.
    for (int line = 0; line < 3000; ++line, ++lines) text += "unbroken line " + std::to_string(line) + " of the trace\n";
    ASSERT_GT(text.size(), 3 * kLongestSectionBytes);
    const auto sections = split_markdown_sections("logs/server.log.txt", text);
    ASSERT_GE(sections.size(), 3u);
    EXPECT_EQ(sections[0].title, "server.log");
    EXPECT_EQ(sections[0].line_start, 1u);
    std::size_t next_line = 1;
    std::string joined;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& section = sections[i];
        EXPECT_EQ(section.section_index, i + 1);
        EXPECT_LE(section.body.size(), kLongestSectionBytes + kLongestSectionBytes / 4 + 200) << i;
        if (i > 0) {
            EXPECT_EQ(section.title, "server.log (line " + std::to_string(section.line_start) + ")");
            EXPECT_EQ(section.body.rfind("Log line", 0) == 0 || section.body.rfind("unbroken line", 0) == 0, true) << i;
        }
        EXPECT_GE(section.line_start, next_line) << i;
        next_line = section.line_end + 1;
        joined += section.body + "\n";
    }
    EXPECT_EQ(sections.back().line_end, lines);
    // Every line of text is in one piece, in order: the pieces joined are the text less its blank lines.
    const auto without_blank_lines = [](const std::string& all) {
        std::string out;
        for (std::size_t at = 0; at < all.size();) {
            auto end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            if (end > at) out += all.substr(at, end - at) + "\n";
            at = end + 1;
        }
        return out;
    };
    EXPECT_EQ(without_blank_lines(joined), without_blank_lines(text));
    // A log written on one line is cut too, between its words, never inside a character.
    std::string one_line;
    while (one_line.size() < 3 * kLongestSectionBytes) one_line += "请求 answered in 3 ms; ";
    const auto cut = split_markdown_sections("trace.txt", one_line);
    ASSERT_GE(cut.size(), 3u);
    std::string rejoined;
    for (const auto& piece : cut) {
        EXPECT_LE(piece.body.size(), kLongestSectionBytes + kLongestSectionBytes / 4) << piece.title;
        EXPECT_TRUE(is_valid_utf8(piece.body)) << piece.title;
        EXPECT_EQ(std::tie(piece.line_start, piece.line_end), std::make_tuple(1u, 1u)) << piece.title;
        rejoined += (rejoined.empty() ? "" : " ") + piece.body;
    }
    EXPECT_EQ(rejoined, std::string(trim_white_space(one_line)));
    // A long line after a short one is cut as a long text is: no piece holds all of it.
    const auto long_second = split_markdown_sections("dump.txt", "header\n" + one_line + "\nfooter\n");
    ASSERT_GE(long_second.size(), 4u);
    EXPECT_EQ(long_second.front().body, "header");
    EXPECT_EQ(long_second.back().body, "footer");
    for (const auto& piece : long_second) EXPECT_LE(piece.body.size(), kLongestSectionBytes + kLongestSectionBytes / 4) << piece.title;
    // A short text stays one section, as ever.
    EXPECT_EQ(split_markdown_sections("a.txt", "just a note\n").size(), 1u);
}

}  // namespace markdown_sections_test
}  // namespace qorva
