// A PDF's sections as writers' tools make its outline and its type: the
// heading is looked for where each outline entry points, with its number and
// spaces folded; a body line never stands in for it; without an outline the
// prose's type, not the code's, tells the headings. Locked and image-only
// PDFs say why they give no text.
#include <gtest/gtest.h>

#include "formats/document_sections.hpp"
#include "formats/document_text.hpp"
#include "formats/pdf_fixtures.hpp"
#include "formats/font_headings.hpp"
#include "formats/pdf_headings.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace pdf_sections_test {

using testing::PdfBookmark;
using testing::PdfFont;
using testing::PdfLine;

struct Expected {
    std::string title;
    std::string body;
};

void expect_sections(const std::string& pdf, const std::vector<Expected>& expected, const std::string& what) {
    const auto sections = project_document_sections("manual.pdf", pdf);
    ASSERT_EQ(sections.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sections[i].title, expected[i].title) << what << " #" << i;
        EXPECT_EQ(sections[i].body, expected[i].body) << what << " #" << i;
        EXPECT_EQ(sections[i].section_index, i + 1) << what << " #" << i;
    }
}

PdfLine heading(const std::string& text, int page, int size = 16) { return {text, size, PdfFont::Bold, page, 18}; }
PdfLine body(const std::string& text, int page) { return {text, 11, PdfFont::Regular, page}; }
PdfLine code(const std::string& text, int page) { return {text, 9, PdfFont::Code, page, 2}; }
PdfLine unicode(const std::string& text, int page, int size) { return {text, size, PdfFont::Unicode, page, 10}; }
PdfBookmark at(int depth, const std::string& title, std::size_t line, int raise = 12) { return {depth, title, line, 0, raise}; }

TEST(PdfSections, OutlineEntriesFindTheirHeadingsWhereTheyPoint) {
    struct Case {
        std::string name;
        std::vector<PdfLine> lines;
        std::vector<PdfBookmark> outline;
        std::vector<Expected> expected;
    } cases[] = {
        {"bookmarks without the numbers the page shows; a printed contents page and a body line that starts with "
         "a title take nothing",
         {heading("Contents", 0), body("1 Introduction ........ 2", 0), body("1.1 Legalese ........ 2", 0),
          body("2 Options ........ 3", 0), heading("1 Introduction", 1), body("This manual is short.", 1),
          heading("1.1 Legalese", 1, 13), body("Legalese is text no one reads.", 1), body("Options are:", 1),
          body("-v and -q.", 1), heading("2 Options", 2), body("Pass -v to see more.", 2)},
         {at(1, "Introduction", 4), at(2, "Legalese", 6), at(1, "Options", 10)},
         {{"manual", "Contents\n1 Introduction ........ 2\n1.1 Legalese ........ 2\n2 Options ........ 3"},
          {"1 Introduction", "This manual is short."},
          {"1.1 Legalese", "Legalese is text no one reads.\nOptions are:\n-v and -q."},
          {"2 Options", "Pass -v to see more."}}},
        {"a numbered heading whose number runs into its title in the text layer, named as the outline spells it",
         {heading("1Installing", 0), body("Run the installer.", 0), heading("2Using", 0), body("Open the app.", 0)},
         {at(1, "1 Installing", 0), at(1, "2 Using", 2)},
         {{"1 Installing", "Run the installer."}, {"2 Using", "Open the app."}}},
        {"Chinese headings with the number set close to the title",
         {unicode("1 概述", 0, 16), unicode("本文介绍安装。", 0, 11), unicode("1.1系统要求", 0, 13),
          unicode("内存至少四兆。", 0, 11)},
         {at(1, "概述", 0), at(2, "系统要求", 2)},
         {{"1 概述", "本文介绍安装。"}, {"1.1系统要求", "内存至少四兆。"}}},
        {"an entry whose heading is not where it points starts its section there, and the entries after it keep "
         "theirs",
         {heading("Setup", 0), body("Install it.", 0), heading("Boundaries", 0), body("The app has a few.", 0),
          heading("Usage", 1), body("Open it.", 1)},
         {at(1, "Setup", 0), at(1, "Limits", 2, 0), at(1, "Usage", 4)},
         {{"Setup", "Install it."}, {"Limits", "Boundaries\nThe app has a few."}, {"Usage", "Open it."}}},
        {"a reference page's heading holds its topic and a description; the index lines at the end are text",
         {heading("abbreviate Abbreviate Strings", 0, 13), body("Shortens strings to a minimum length.", 0),
          heading("agrep Approximate String Matching", 1, 13), body("Searches for approximate matches.", 1),
          heading("Index", 2), body("abbreviate, 1", 2), body("agrep, 2", 2)},
         {at(1, "abbreviate", 0), at(1, "agrep", 2)},
         {{"abbreviate Abbreviate Strings", "Shortens strings to a minimum length."},
          {"agrep Approximate String Matching", "Searches for approximate matches.\nIndex\nabbreviate, 1\nagrep, 2"}}},
        {"a heading set over two lines, and a chapter number on a line of its own above its title",
         {heading("Chapter 3", 0), heading("Getting Started", 0), body("First steps.", 0), heading("3.1 Writing your", 1, 13),
          {"first chapter", 13, PdfFont::Bold, 1, 2}, body("Type it.", 1)},
         {at(1, "Getting Started", 1), at(2, "Writing your first chapter", 3)},
         {{"Chapter 3 Getting Started", "First steps."}, {"3.1 Writing your first chapter", "Type it."}}},
        {"at its place a code line or a line in the prose's type that starts with the title is not its heading",
         {heading("Setup", 0), body("Install it.", 0), code("Options(verbose = TRUE)", 0), body("Options are few.", 0),
          heading("Options", 0), body("Pass them.", 0)},
         {at(1, "Setup", 0), at(1, "Options", 2, 0)},
         {{"Setup", "Install it.\nOptions(verbose = TRUE)\nOptions are few."}, {"Options", "Pass them."}}},
        {"an entry that names its page only is looked for on it",
         {body("Intro words.", 0), heading("Setup", 1), body("install it", 1)},
         {{1, "Setup", std::nullopt, 1, 0}},
         {{"manual", "Intro words."}, {"Setup", "install it"}}},
    };
    for (const auto& c : cases) expect_sections(testing::make_pdf_document(c.lines, c.outline), c.expected, c.name);
}

// Titles as the document gives them: a page's header or footer (a page
// number, a running title ending in the page's number) never joins a
// heading nor stands in for it, and a code listing's numbered last line
// stays in its block; a number directly above a heading in its type still
// belongs to it.
TEST(PdfSections, NoPageNumberOrListingLineJoinsATitle) {
    const auto page_number = [](int page) { return PdfLine{std::to_string(page + 1), 9, PdfFont::Regular, page, 4}; };
    const auto running = [](const std::string& text, int page) { return PdfLine{text, 9, PdfFont::Regular, page, 4}; };
    struct Case {
        std::string name;
        std::vector<PdfLine> lines;
        std::vector<PdfBookmark> outline;
        std::vector<Expected> expected;
    } cases[] = {
        {"a page number alone at each page's head",
         {page_number(0), heading("Preface", 0), body("This manual is for R.", 0),
          page_number(1), heading("1 Introduction and preliminaries", 1), body("R is a suite.", 1),
          page_number(2), body("More of it.", 2),
          page_number(3), heading("2 Simple manipulations", 3), body("Vectors first.", 3)},
         {at(1, "Preface", 1), at(1, "Introduction and preliminaries", 4), at(1, "Simple manipulations", 10)},
         {{"manual", "1"},
          {"Preface", "This manual is for R.\n2"},
          {"1 Introduction and preliminaries", "R is a suite.\n3\nMore of it.\n4"},
          {"2 Simple manipulations", "Vectors first."}}},
        {"a running head that ends in the page number, at the place an entry points",
         {running("4.10 Cpoint Class Reference 52", 0), heading("4.10 Cpoint Class Reference", 0), body("A point.", 0),
          running("4.11 Csiscone Class Reference 53", 1), heading("4.11 Csiscone Class Reference", 1), body("The cone.", 1),
          running("4.11 Csiscone Class Reference 54", 2), body("Its members.", 2),
          running("4.11 Csiscone Class Reference 55", 3), body("Its friends.", 3)},
         {at(1, "Cpoint Class Reference", 1, 30), at(1, "Csiscone Class Reference", 4, 30)},
         {{"manual", "4.10 Cpoint Class Reference 52"},
          {"4.10 Cpoint Class Reference", "A point.\n4.11 Csiscone Class Reference 53"},
          {"4.11 Csiscone Class Reference",
           "The cone.\n4.11 Csiscone Class Reference 54\nIts members.\n4.11 Csiscone Class Reference 55\nIts friends."}}},
        {"a numbered code listing's last line before the next heading",
         {heading("2.1 Setup", 0), body("Write the hook:", 0), code("56 return hook;", 0), code("57 }", 0),
          heading("2.2 Hooks", 0, 13), body("Hooks run in order.", 0)},
         {at(1, "Setup", 0), at(1, "Hooks", 4)},
         {{"2.1 Setup", "Write the hook:\n56 return hook;\n57 }"}, {"2.2 Hooks", "Hooks run in order."}}},
    };
    for (const auto& c : cases) expect_sections(testing::make_pdf_document(c.lines, c.outline), c.expected, c.name);
}

// Every entry is accounted for: found at its place, or starting a section
// where it points.
TEST(PdfSections, OutlineFiguresCountTheEntriesFoundAndPlaced) {
    const auto pdf = testing::make_pdf_document(
        {heading("1 Setup", 0), body("Install it.", 0), heading("Boundaries", 0), body("Few.", 0)},
        {at(1, "Setup", 0), at(1, "Limits", 2, 0)});
    pdf::OutlineFigures figures;
    const auto lines = pdf::heading_lines(pdf, "manual", &figures);
    EXPECT_EQ(figures.entries, 2u);
    EXPECT_EQ(figures.headings, 1u);
    EXPECT_EQ(figures.sections, 2u);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[2].title, "Limits");
}

TEST(PdfSections, HeadingKeysFoldNumbersSpacesAndCompatibilityForms) {
    struct Case {
        std::string text;
        bool without_number;
        std::string key;
    } cases[] = {
        {"1.1 Legalese", true, "legalese"},
        {"1Installing", true, "installing"},
        {"1 Installing", false, "1installing"},
        {"1.1系统要求", true, "系统要求"},
        {"第三章 简介", true, "简介"},
        {"Chapter 4", true, ""},
        {"Appendix B The R environment", true, "therenvironment"},
        {"A.2 Options", true, "options"},
        {"A A sample session", true, "asamplesession"},
        {"A sample session", false, "asamplesession"},
        {"3D graphics", true, "3dgraphics"},
        {"De\xEF\xAC\x81ning \xE2\x80\x9C" "functions\xE2\x80\x9D", false, "definingfunctions"},
        {"10.4.1. Options:", true, "options"},
    };
    for (const auto& c : cases) EXPECT_EQ(pdf::heading_key(c.text, c.without_number), c.key) << c.text;
}

TEST(PdfSections, CodeHeavyPagesTakeTheProseTypeAsTheText) {
    std::vector<PdfLine> lines = {{"Logging Cookbook", 20, PdfFont::Regular, 0, 10}, body("This page has recipes.", 0)};
    const std::vector<std::string> listing = {"import logging", "logger = logging.getLogger(__name__)",
                                              "handler = logging.StreamHandler()", "logger.addHandler(handler)",
                                              "logger.setLevel(logging.DEBUG)", "logger.debug(message)"};
    for (const auto& line : listing) lines.push_back(code(line, 0));
    lines.push_back({"Using handlers", 14, PdfFont::Regular, 0, 16});
    lines.push_back(body("A handler sends records on.", 0));
    lines.push_back(body("Each one may filter them", 0));
    for (const auto& line : listing) lines.push_back(code(line, 1));
    lines.push_back({"Options", 11, PdfFont::Bold, 1, 18});
    lines.push_back(body("Set the level first", 1));
    lines.push_back({"Note:", 11, PdfFont::Bold, 1, 18});
    lines.push_back(body("levels are numbers.", 1));
    std::string listed;
    for (const auto& line : listing) listed += "\n" + line;
    expect_sections(testing::make_pdf_document(lines),
                    {{"Logging Cookbook", "This page has recipes." + listed},
                     {"Using handlers", "A handler sends records on.\nEach one may filter them" + listed},
                     {"Options", "Set the level first\nNote:\nlevels are numbers."}},
                    "code-heavy pages");
}

// PDFs as the tools print them (their sources beside them in
// tests/fixtures/pdf): a LibreOffice document with numbered headings, in
// English and Chinese, and its bookmarks; pages printed by Chromium without
// an outline: with more code than prose, a manual page, a Chinese page with
// Chromium's header.
TEST(PdfSections, PagesPrintedByLibreOfficeAndChromium) {
    struct Case {
        std::string file;
        std::vector<std::string> titles;
    } cases[] = {
        {"libreoffice-numbered.pdf", {"1 Installing", "1.1 Options", "2 概述", "2.1 系统要求"}},
        {"chromium-code-heavy.pdf", {"Logging recipes", "Using handlers", "Filters in detail", "Rotating files"}},
        // Option tags and a definition's term are bold at the text's size
        // too, but stand over their descriptions: no headings.
        {"chromium-man-page.pdf", {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SEE ALSO"}},
        // The title in the page's small header does not run into the large
        // heading below it.
        {"chromium-chinese-header.pdf", {"chromium-chinese-header", "用户指南", "第1章 安装", "1.1登记文件", "1.2查找文件"}},
    };
    for (const auto& c : cases) {
        const auto path = std::filesystem::path(QORVA_TEST_SOURCE_DIR) / "tests" / "fixtures" / "pdf" / c.file;
        const auto sections = project_document_sections(c.file, testing::read_text_file(path));
        std::vector<std::string> titles;
        for (const auto& section : sections) titles.push_back(section.title);
        EXPECT_EQ(titles, c.titles) << c.file;
        for (const auto& section : sections) EXPECT_FALSE(section.body.empty()) << c.file << ": " << section.title;
    }
}

// A title printed at the head of every page is a running head, not a
// heading, however large it is set.
TEST(PdfSections, ARunningHeadIsNoHeading) {
    std::vector<PdfLine> lines;
    for (int page = 0; page < 3; ++page) {
        lines.push_back({"Logging HOWTO " + std::to_string(page + 1), 14, PdfFont::Bold, page, 10});
        if (page == 1) lines.push_back({"Handlers", 18, PdfFont::Regular, page, 20});
        lines.push_back(body("Records go to handlers, one by one.", page));
    }
    expect_sections(testing::make_pdf_document(lines),
                    {{"manual", "Logging HOWTO 1\nRecords go to handlers, one by one.\nLogging HOWTO 2"},
                     {"Handlers", "Records go to handlers, one by one.\nLogging HOWTO 3\nRecords go to handlers, one by one."}},
                    "running head");
}

// Without an outline, a printed table of contents gives no headings, though
// its entries are set as large and as bold as the headings they name; nor
// does a figure's bold caption.
TEST(PdfSections, APrintedContentsPageGivesNoHeadings) {
    expect_sections(testing::make_pdf_document({heading("Contents", 0), heading("Chapter 1 Introduction 2", 0, 13),
                                                body("1.1 About this guide . . . . . . . . 2", 0),
                                                body("1.2 Installing . . . . . . . . . . . 2", 0),
                                                heading("Chapter 2 Using it 3", 0, 13), body("2.1 Options . . . . . . 3", 0),
                                                heading("Chapter 1 Introduction", 1), body("This guide is short.", 1),
                                                heading("Chapter 2 Using it", 2), body("Open the app.", 2),
                                                {"Figure 2-1: The main window", 11, PdfFont::Bold, 2, 18}, body("Its menus.", 2)}),
                    {{"manual",
                      "Contents\nChapter 1 Introduction 2\n1.1 About this guide . . . . . . . . 2\n1.2 Installing . . . . . . . . . . . 2\n"
                      "Chapter 2 Using it 3\n2.1 Options . . . . . . 3"},
                     {"Chapter 1 Introduction", "This guide is short."},
                     {"Chapter 2 Using it", "Open the app.\nFigure 2-1: The main window\nIts menus."}},
                    "contents page");
}

// Without an outline, headings are lines that stand apart from the prose:
// not a contents line that ends in its page number though it is set bold
// and apart (on a page too full of other text to be a contents page), nor
// the lines of a paragraph set larger (an abstract).
TEST(PdfSections, WithoutAnOutlineContentsLinesAndLargerProseAreNoHeadings) {
    const auto contents = [](const std::string& text) { return PdfLine{text, 11, PdfFont::Bold, 0, 12}; };
    const auto larger = [](const std::string& text) { return PdfLine{text, 13, PdfFont::Regular, 0, 3}; };
    expect_sections(
        testing::make_pdf_document({{"Widget: a design note", 20, PdfFont::Regular, 0, 10},
                                    larger("This note sets out why the widget exists, what it is made of"),
                                    larger("and how its parts fit together, so that a reader new to it"),
                                    larger("can find the part they need and change it without fear of"),
                                    larger("breaking the others."), contents("1 Motivation 2"), contents("2 Design 3"),
                                    heading("1 Motivation", 1),
                                    body("Notes pile up in every folder a writer keeps, and no one reads them again.", 1),
                                    body("The widget turns them into pages that can be read from the first to the last.", 1),
                                    heading("1.1 Scope", 1, 13),
                                    body("Only notes are read: images, tables and code are left as they stand.", 1),
                                    body("A note is any text file in the folder, whatever its name or its age.", 1),
                                    heading("2 Design", 2),
                                    body("Three parts read, mend and write the notes, each on its own, in turn.", 2)}),
        {{"Widget: a design note",
          "This note sets out why the widget exists, what it is made of\nand how its parts fit together, so that a reader "
          "new to it\ncan find the part they need and change it without fear of\nbreaking the others.\n1 Motivation 2\n"
          "2 Design 3"},
         {"1 Motivation", "Notes pile up in every folder a writer keeps, and no one reads them again.\n"
                          "The widget turns them into pages that can be read from the first to the last."},
         {"1.1 Scope", "Only notes are read: images, tables and code are left as they stand.\n"
                       "A note is any text file in the folder, whatever its name or its age."},
         {"2 Design", "Three parts read, mend and write the notes, each on its own, in turn."}},
        "contents lines and a larger abstract");
    EXPECT_TRUE(reads_as_contents_line("1 Motivation 2"));
    EXPECT_TRUE(reads_as_contents_line("Chapter 3 Using it 41"));
    EXPECT_TRUE(reads_as_contents_line("A.2 Limits 120"));
    EXPECT_TRUE(reads_as_contents_line("Options ........ 7"));
    EXPECT_FALSE(reads_as_contents_line("Python 3"));
    EXPECT_FALSE(reads_as_contents_line("2 Design"));
    EXPECT_FALSE(reads_as_contents_line("Windows 10 and 11"));
}

// A document in one type throughout, with no heading in it, is cut at a
// page's head once a section has run long, and no text is lost.
TEST(PdfSections, ALongRunWithoutHeadingsIsCutAtAPagesHead) {
    std::vector<PdfLine> lines;
    const std::string words = "Nameparam.one - a parameter without a heading of its own, in one font";
    constexpr int kPages = 40;
    for (int page = 0; page < kPages; ++page) {
        for (int i = 0; i < 60; ++i) lines.push_back({words + " " + std::to_string(page * 100 + i), 8, PdfFont::Regular, page, 2});
    }
    const auto sections = project_document_sections("reference.pdf", testing::make_pdf_document(lines));
    ASSERT_GE(sections.size(), 3u);
    EXPECT_EQ(sections[0].title, "reference");
    std::size_t total = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_LE(sections[i].body.size(), 70u * 1024) << i;
        total += std::count(sections[i].body.begin(), sections[i].body.end(), '\n') + 1;
        if (i > 0) {
            EXPECT_TRUE(sections[i].title.starts_with("reference (p. ")) << sections[i].title;
        }
    }
    EXPECT_EQ(total, static_cast<std::size_t>(kPages) * 60);
}

TEST(PdfSections, LockedAndImageOnlyPdfsSayWhyTheyGiveNoText) {
    const std::vector<PdfLine> lines = {heading("Setup", 0), body("Install it.", 0)};
    struct Case {
        std::string name;
        testing::PdfOptions options;
        DocumentTextError::Cause cause;
    } cases[] = {
        {"locked with a user password", {true, false, 0}, DocumentTextError::Cause::Locked},
        {"a scan: images and no text", {false, true, 2}, DocumentTextError::Cause::NoTextLayer},
    };
    for (const auto& c : cases) {
        const auto pdf = testing::make_pdf_document(lines, {}, c.options);
        for (const bool sections : {true, false}) {
            try {
                if (sections) {
                    project_document_sections("scan.pdf", pdf);
                } else {
                    project_document_kind("scan.pdf", pdf);
                }
                ADD_FAILURE() << c.name << ": no error";
            } catch (const DocumentTextError& failure) {
                EXPECT_EQ(failure.cause(), c.cause) << c.name << ": " << failure.what();
            }
        }
    }
    // The same document unlocked and with its text reads.
    EXPECT_EQ(project_document_sections("setup.pdf", testing::make_pdf_document(lines)).size(), 1u);
}

}  // namespace pdf_sections_test
}  // namespace qorva
