// Markdown headings as CommonMark reads them, Setext ones included.
#include "formats/markdown_sections.hpp"

#include <gtest/gtest.h>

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
         "[Install|6-13] run it\n\n---\n\nafter the break\n[Pay|14-16] by card\n"},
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
        {"YAML front matter is no heading", "---\ntitle: Shop\n---\n## A\nx", "[A|4-5] x\n"},
        {"an indented code block is no paragraph", "## A\n\n    code\n---\nx", "[A|1-5] code\n---\nx\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(sections_text(split_markdown_sections("a.md", c.text)), c.sections) << c.name;
}

}  // namespace markdown_sections_test
}  // namespace qorva
