// Sections of DOCX and PDF documents come from the documents' own structure:
// heading styles and outline levels, the PDF's outline, or its larger-font
// lines; a "#" line is text there, and the opening before the first heading
// is kept.
#include <tuple>

#include <gtest/gtest.h>

#include "formats/document_sections.hpp"
#include "formats/document_text.hpp"
#include "formats/document_fixtures.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

struct Expected {
    std::string title;
    std::string body;
};

// section_index is expected to run from 1 with no gap, and an opening without a heading is counted
// as 1. That holds for DOCX and PDF; the Markdown test below checks its indexes itself, since an
// opening there is 0.
void expect_sections(const std::vector<ProjectDocumentSection>& sections, const std::vector<Expected>& expected,
                     const std::string& what) {
    // Ends only this helper when the counts differ, which keeps the loop within both lists; what
    // carries the case's name into the message.
    ASSERT_EQ(sections.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sections[i].title, expected[i].title) << what << " #" << i;
        EXPECT_EQ(sections[i].body, expected[i].body) << what << " #" << i;
        EXPECT_EQ(sections[i].section_index, i + 1) << what << " #" << i;
    }
}

// The name serves twice: as the file written, and as the source of the title of an opening without
// a heading, so classes.docx yields a section called classes.
std::vector<ProjectDocumentSection> docx_sections(const std::string& name, const std::string& body,
                                                  const std::string& styles = {}) {
    testing::TempDir dir;
    testing::write_docx_xml(dir / name, body, styles);
    return project_document_sections(name, testing::read_text_file(dir / name));
}

TEST(DocumentSections, DocxHeadingStylesMakeTheSections) {
    using testing::docx_paragraph;
    // Word names its styles by id; a localised Word keeps the English name in
    // styles.xml, and a style may take its outline level from the one it is
    // based on.
    const std::string styles =
        "<w:style w:type=\"paragraph\" w:styleId=\"berschrift1\"><w:name w:val=\"heading 1\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Base\"><w:name w:val=\"Base\"/>"
        "<w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"MySub\"><w:name w:val=\"My sub\"/><w:basedOn w:val=\"Base\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Loop\"><w:name w:val=\"Loop\"/><w:basedOn w:val=\"Loop\"/></w:style>";
    // In the third case Start is a heading by its style's name and Details through basedOn, where
    // Base's level 1, counted from 0, is the second. Plain level takes its level 2 from the
    // paragraph itself. What follows stays text: Heading4 is too deep, Loop is based on itself and
    // so must end without a level, and the paragraph's own level 9 means body text and overrides
    // Heading1.
    struct Case {
        std::string name;
        std::string body;
        std::string styles;
        std::vector<Expected> expected;
    } cases[] = {
        {"the opening is kept and a # code line is text",
         docx_paragraph("Classes provide a means of bundling data.") + docx_paragraph("Scopes", "Heading1") +
             docx_paragraph("# -*- coding: cp1252 -*-") + docx_paragraph("A namespace maps names.") +
             docx_paragraph("Inheritance", "Heading2") + docx_paragraph("# python code goes here"),
         "",
         {{"classes", "Classes provide a means of bundling data."},
          {"Scopes", "# -*- coding: cp1252 -*-\nA namespace maps names."},
          {"Inheritance", "# python code goes here"}}},
        {"a document of # lines and no heading style is one section",
         docx_paragraph("# -*- coding: cp1252 -*-") + docx_paragraph("## not a heading either"), "",
         {{"classes", "# -*- coding: cp1252 -*-\n## not a heading either"}}},
        {"styles named in styles.xml, outline levels and their chain",
         docx_paragraph("Guide", "Title") + docx_paragraph("Read this first.") + docx_paragraph("Start", "berschrift1") +
             docx_paragraph("Open the app.") + docx_paragraph("Details", "MySub") + docx_paragraph("More.") +
             docx_paragraph("Plain level", "", 2) + docx_paragraph("Deep", "Heading4") + docx_paragraph("Still here.") +
             docx_paragraph("Looping style", "Loop") + docx_paragraph("Body", "Heading1", 9),
         styles,
         {{"Guide", "Read this first."},
          {"Start", "Open the app."},
          {"Details", "More."},
          {"Plain level", "Deep\nStill here.\nLooping style\nBody"}}},
        {"an empty heading's section stays; an empty heading names none",
         docx_paragraph("Only", "Heading1") + docx_paragraph("   ", "Heading1") + docx_paragraph("text"), "",
         {{"Only", "text"}}},
    };
    for (const auto& c : cases) expect_sections(docx_sections("classes.docx", c.body, c.styles), c.expected, c.name);
}

TEST(DocumentSections, DocxParagraphsInTablesAreRead) {
    using testing::docx_paragraph;
    // The cell's paragraph is a line of the section like another, in document order between the
    // heading and the paragraph after the table.
    const auto sections = docx_sections(
        "t.docx", docx_paragraph("Limits", "Heading1") + "<w:tbl><w:tr><w:tc>" + docx_paragraph("10 MiB") +
                      "</w:tc></w:tr></w:tbl>" + docx_paragraph("after the table"));
    expect_sections(sections, {{"Limits", "10 MiB\nafter the table"}}, "table");
    // Lines count from 1 and include the heading: Limits is 1, the cell 2 and the last paragraph
    // 3, so the range is one longer than the body.
    EXPECT_EQ(sections[0].line_start, 1u);
    EXPECT_EQ(sections[0].line_end, 3u);
}

TEST(DocumentSections, PdfSectionsFollowItsOutlineOrItsLargerFonts) {
    using testing::PdfText;
    // The title "outline" in the expected lists is the stem of outline.pdf, given to lines before
    // the first heading; it does not come from the PDF's outline. make_pdf_lines sends each entry
    // to the whole page with /Fit, so an entry that no line matches begins at the page's head and
    // takes Intro, or in the third case all four lines, as its body.
    struct Case {
        std::string name;
        std::string pdf;
        std::vector<Expected> expected;
    } cases[] = {
        {"the outline names the sections, at any font size",
         testing::make_pdf_lines({{"Python tutorial notes", 12},
                            {"Whetting your appetite", 12},
                            {"# python code goes here", 12},
                            {"Using the interpreter", 12},
                            {"Argument passing", 12},
                            {"sys.argv holds them", 12}},
                           {{1, "Whetting your appetite"}, {1, "Using the interpreter"}, {2, "Argument passing"}}),
         {{"outline", "Python tutorial notes"},
          {"Whetting your appetite", "# python code goes here"},
          {"Using the interpreter", ""},
          {"Argument passing", "sys.argv holds them"}}},
        {"an outline entry that no line reads as starts its section where it points, the page's head",
         testing::make_pdf_lines({{"Intro", 12}, {"Setup", 12}, {"install it", 12}},
                           {{1, "Not in the text"}, {1, "Setup"}}),
         {{"Not in the text", "Intro"}, {"Setup", "install it"}}},
        {"a line that holds more than the entry, even a page number as a contents line does, is not its heading",
         testing::make_pdf_lines({{"Intro", 12}, {"Setup and the rest of it", 12}, {"Setup 3", 12}, {"install it", 12}},
                           {{1, "Setup"}}),
         {{"Setup", "Intro\nSetup and the rest of it\nSetup 3\ninstall it"}}},
        {"without an outline the larger lines are the headings",
         testing::make_pdf_lines({{"Opening words of the guide.", 11},
                            {"Getting started", 20},
                            {"# this is a comment", 11},
                            {"Open the app and sign in.", 11},
                            {"Signing in", 15},
                            {"Type your name.", 11}}),
         {{"outline", "Opening words of the guide."},
          {"Getting started", "# this is a comment\nOpen the app and sign in."},
          {"Signing in", "Type your name."}}},
        {"one size throughout is one section", testing::make_pdf_lines({{"# a", 12}, {"b", 12}}), {{"outline", "# a\nb"}}},
    };
    // Without an outline the size sets headings apart: against text of 11 points, 20 and 15 are
    // headings, while 12 throughout leaves nothing larger and makes one section.
    for (const auto& c : cases) expect_sections(project_document_sections("outline.pdf", c.pdf), c.expected, c.name);
}

TEST(DocumentSections, TextKindsKeepTheirMarkdownHeadings) {
    // The opening is the section numbered 0, titled by the file's stem.
    const auto markdown = project_document_sections("a.md", "Intro\n## A\nx");
    // Checked before indexing: the line "Intro" makes an opening besides the section A.
    ASSERT_EQ(markdown.size(), 2u);
    // The opening takes 0 and the first heading 1, unlike DOCX and PDF, where the opening is 1 and
    // the first heading after it 2.
    EXPECT_EQ(std::tie(markdown[0].title, markdown[0].body, markdown[0].section_index), std::make_tuple("a", "Intro", 0u));
    EXPECT_EQ(std::tie(markdown[1].title, markdown[1].body, markdown[1].section_index), std::make_tuple("A", "x", 1u));
    // A known extension whose bytes are not of that kind, and an extension the reader does not
    // take, end in the same exception and not in an empty list.
    EXPECT_THROW(project_document_sections("a.docx", "not a zip"), DocumentTextError);
    EXPECT_THROW(project_document_sections("a.pdf", "not a pdf"), DocumentTextError);
    EXPECT_THROW(project_document_sections("a.csv", "x"), DocumentTextError);
}

}  // namespace
}  // namespace qorva
