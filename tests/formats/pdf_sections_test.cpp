// A PDF's sections as writers' tools make its outline and its type: the
// heading is looked for where each outline entry points, with its number and
// spaces folded; a body line never stands in for it; without an outline the
// prose's type, not the code's, tells the headings. Locked and image-only
// PDFs say why they give no text.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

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

// Titles and bodies as the document gives them: a page's header or footer
// (a page number, a running title ending in the page's number) never joins
// a heading nor stands in for it, nor stays in a body; a code listing's numbered last line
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
         {{"Preface", "This manual is for R."},
          {"1 Introduction and preliminaries", "R is a suite.\nMore of it."},
          {"2 Simple manipulations", "Vectors first."}}},
        {"a running head that ends in the page number, at the place an entry points",
         {running("4.10 Cpoint Class Reference 52", 0), heading("4.10 Cpoint Class Reference", 0), body("A point.", 0),
          running("4.11 Csiscone Class Reference 53", 1), heading("4.11 Csiscone Class Reference", 1), body("The cone.", 1),
          running("4.11 Csiscone Class Reference 54", 2), body("Its members.", 2),
          running("4.11 Csiscone Class Reference 55", 3), body("Its friends.", 3)},
         {at(1, "Cpoint Class Reference", 1, 30), at(1, "Csiscone Class Reference", 4, 30)},
         {{"4.10 Cpoint Class Reference", "A point."},
          {"4.11 Csiscone Class Reference", "The cone.\nIts members.\nIts friends."}}},
        {"a page number at the head of a page too few others share to tell it running, in the heading's type",
         {{"7", 16, PdfFont::Bold, 0, 4}, heading("Introduction", 0), body("R is a suite.", 0),
          {"8", 16, PdfFont::Bold, 1, 4}, heading("Options", 1), body("Pass -v.", 1)},
         {at(1, "Introduction", 1), at(1, "Options", 4)},
         {{"manual", "7"}, {"Introduction", "R is a suite.\n8"}, {"Options", "Pass -v."}}},
        {"the same without an outline: the pages' numbers stay text",
         {{"7", 16, PdfFont::Bold, 0, 4}, heading("Introduction", 0), body("R is a suite.", 0),
          {"8", 16, PdfFont::Bold, 1, 4}, heading("Options", 1), body("Pass -v.", 1)},
         {},
         {{"manual", "7"}, {"Introduction", "R is a suite.\n8"}, {"Options", "Pass -v."}}},
        {"a chapter's number in its heading's type directly above it, below the text before it on the page",
         {heading("Introduction", 0), body("R is a suite.", 0), {"3", 16, PdfFont::Bold, 0, 18}, {"Options", 16, PdfFont::Bold, 0, 2},
          body("Pass -v.", 0)},
         {at(1, "Introduction", 0), at(1, "Options", 3)},
         {{"Introduction", "R is a suite."}, {"3 Options", "Pass -v."}}},
        {"the same without an outline",
         {heading("Introduction", 0), body("R is a suite.", 0), {"3", 16, PdfFont::Bold, 0, 18}, {"Options", 16, PdfFont::Bold, 0, 2},
          body("Pass -v.", 0)},
         {},
         {{"Introduction", "R is a suite."}, {"3 Options", "Pass -v."}}},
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

// Titles as the outline gives them where it names the heading the page
// shows: a ligature, a word broken over two lines, TeX's ASCII quotes, a
// logo's small capitals are read as the entry spells them, with the number
// the page gives the section.
TEST(PdfSections, TitlesReadAsTheOutlineGivesThem) {
    struct Case {
        std::string name;
        std::vector<PdfLine> lines;
        PdfBookmark entry;
        std::string title;
    } cases[] = {
        {"a ligature on the page, the number in the entry only",
         {unicode("Con\xEF\xAC\x81guration Files", 0, 16), body("Set it up.", 0)}, at(1, "1.2 Configuration Files", 0),
         "1.2 Configuration Files"},
        {"a title hyphenated over two lines",
         {heading("10. Automatic Licensing of Recipi-", 0), {"ents", 16, PdfFont::Bold, 0, 2}, body("Each time you convey it.", 0)},
         at(1, "Automatic Licensing of Recipients", 0), "10. Automatic Licensing of Recipients"},
        {"TeX's quotes in the bookmark", {unicode("2 The \xE2\x80\x9C" "Any\xE2\x80\x9D type", 0, 16), body("Any type.", 0)},
         at(1, "The ``Any'' type", 0), "2 The \xE2\x80\x9C" "Any\xE2\x80\x9D type"},
        {"a name the text layer split", {heading("8.2 Finding R HOME", 0), body("It is a folder.", 0)},
         at(1, "Finding R_HOME", 0), "8.2 Finding R_HOME"},
    };
    for (const auto& c : cases) {
        const auto sections = project_document_sections("manual.pdf", testing::make_pdf_document(c.lines, {c.entry}));
        ASSERT_EQ(sections.size(), 1u) << c.name;
        EXPECT_EQ(sections[0].title, c.title) << c.name;
        EXPECT_EQ(sections[0].body, c.lines.back().text) << c.name;
    }
}

std::vector<ProjectDocumentSection> fixture_sections(const std::string& file) {
    const auto path = std::filesystem::path(QORVA_TEST_SOURCE_DIR) / "tests" / "fixtures" / "pdf" / file;
    return project_document_sections(file, testing::read_text_file(path));
}

// A two-column paper as groff sets it, its section titles larger than its
// text: poppler's own order puts part of one section's column after the
// next section's title. Read column by column, every section holds its own
// sentences (marked "bravo1x2": section, paragraph, sentence) and no
// other's, with the outline and without.
TEST(PdfSections, TwoColumnPagesReadColumnByColumn) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1 Introduction", "alpha"}, {"2 Background", "bravo"},   {"3 Method", "charlie"},
        {"4 Evaluation", "delta"},   {"5 Related Work", "echo"}, {"6 Conclusion", "foxtrot"}};
    for (const std::string file : {"groff-two-columns.pdf", "groff-two-columns-outline.pdf"}) {
        auto sections = fixture_sections(file);
        // Without the outline, the abstract's centered "ABSTRACT" over it
        // is its heading; the outline names no abstract.
        if (file == "groff-two-columns.pdf") {
            ASSERT_GE(sections.size(), 2u) << file;
            EXPECT_EQ(sections[1].title, "ABSTRACT") << file;
            EXPECT_EQ(sections[0].body.find("abstractmark"), std::string::npos) << file;
            sections.erase(sections.begin());
        }
        ASSERT_EQ(sections.size(), expected.size() + 1) << file;
        EXPECT_TRUE(sections[0].body.find("abstractmark") != std::string::npos) << file;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& section = sections[i + 1];
            EXPECT_EQ(section.title, expected[i].first) << file;
            for (int paragraph = 0; paragraph < 3; ++paragraph) {
                for (int sentence = 1; sentence <= 3; ++sentence) {
                    const auto mark = expected[i].second + std::to_string(paragraph) + "x" + std::to_string(sentence);
                    EXPECT_TRUE(section.body.find(mark) != std::string::npos) << file << ": " << mark << " not in " << section.title;
                }
            }
            for (std::size_t other = 0; other < expected.size(); ++other) {
                if (other == i) continue;
                EXPECT_EQ(section.body.find(expected[other].second + "0x"), std::string::npos)
                    << file << ": " << expected[other].second << " in " << section.title;
            }
        }
    }
}

// The words of a text, poppler's direction marks (U+202A to U+202E) left
// out and punctuation (the Arabic comma too) taken for a space: pdftotext
// puts a right-to-left sentence's full stop before its last word.
std::multiset<std::string> words_of(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 2]) >= 0xAA &&
            static_cast<unsigned char>(text[i + 2]) <= 0xAE) {
            i += 2;
            continue;
        }
        if (text.compare(i, 2, "\xD8\x8C") == 0) {
            plain += ' ';
            ++i;
            continue;
        }
        plain += std::ispunct(static_cast<unsigned char>(text[i])) ? ' ' : text[i];
    }
    std::multiset<std::string> out;
    std::istringstream in(plain);
    for (std::string word; in >> word;) out.insert(word);
    return out;
}

// Words of `ours` that are two words of `theirs` run together ("شكروتقدير"
// for "شكر وتقدير"): a space lost between them.
std::size_t glued_words(const std::multiset<std::string>& ours, const std::multiset<std::string>& theirs) {
    std::size_t glued = 0;
    for (const auto& word : ours) {
        if (theirs.count(word)) continue;
        for (std::size_t cut = 1; cut < word.size(); ++cut) {
            if (theirs.count(word.substr(0, cut)) && theirs.count(word.substr(cut))) {
                ++glued;
                break;
            }
        }
    }
    return glued;
}

// Hebrew, Arabic and Persian pages printed by Chromium, and a Hebrew quote
// on an English page: right to left is the way the words run, not a page
// turned upside down. Each line is read whole and in the order it is read,
// the headings are titles, and nine words in ten of pdftotext's reading
// (kept beside each PDF) are found whole; the quote neither makes a title
// nor takes the next heading. In Noto Naskh Arabic a glyph's box is twice
// the type's size high, and the spaces are narrow beside it: the words are
// still parted by their gaps, no two run together where pdftotext parts
// them, and an English name inside an Arabic, Persian or Hebrew line keeps
// its words in their order. A Hebrew page whose own text holds embedding
// marks (U+202B ... U+202C) around a heading and phrases reads as one
// without them.
TEST(PdfSections, RightToLeftPagesReadInTheirOwnDirection) {
    const std::string synaptic = "Synaptic Package Manager";
    // The Arabic and Persian pages in Noto Naskh Arabic, as Chromium prints
    // them and as LibreOffice sets them: the same titles and phrases.
    const std::vector<std::string> arabic_titles{"دليل مدير النظام", "شكر وتقدير", "تثبيت الحزم", "تحديث النظام",
                                                 "حل المشكلات"};
    const auto arabic_lines = [&synaptic](const std::string& first_paragraph) {
        return std::vector<std::string>{"نشكر كل من ساهم", first_paragraph, "من برنامج " + synaptic + " الذي",
                                        "الأداة apt-get install لتثبيت", "صفحة Debian Release Notes ما"};
    };
    const std::vector<std::string> persian_titles{"راهنمای مدیر سیستم", "سپاس و قدردانی", "نصب بسته‌ها",
                                                  "به‌روزرسانی سیستم", "رفع اشکال"};
    const std::vector<std::string> persian_lines{"از همه کسانی", "با برنامه " + synaptic + " نصب",
                                                 "با ابزار apt-get install یک", "صفحه Debian Release Notes"};
    struct Case {
        std::string file;
        // The first titles: the Arabic page's others hold the lam-alef
        // ligature, which poppler spells back to front as pdftotext does.
        std::vector<std::string> titles;
        std::size_t sections;
        std::vector<std::string> lines;  // parts of lines as they are read
    } cases[] = {
        {"chromium-hebrew.pdf",
         {"\u05de\u05d3\u05e8\u05d9\u05da \u05dc\u05de\u05e9\u05ea\u05de\u05e9", "\u05d4\u05ea\u05e7\u05e0\u05d4", "\u05d4\u05d2\u05d3\u05e8\u05d5\u05ea",
          "\u05e4\u05ea\u05e8\u05d5\u05df \u05d1\u05e2\u05d9\u05d5\u05ea", "\u05d9\u05e6\u05d9\u05e8\u05ea \u05e7\u05e9\u05e8"},
         5,
         {"\u05db\u05d3\u05d9 \u05dc\u05d4\u05ea\u05e7\u05d9\u05df \u05d0\u05ea \u05d4\u05ea\u05d5\u05db\u05e0\u05d4, \u05d4\u05d5\u05e8\u05d9\u05d3\u05d5"}},
        {"chromium-arabic.pdf",
         {"\u062f\u0644\u064a\u0644 \u0627\u0644\u0645\u0633\u062a\u062e\u062f\u0645", "\u0627\u0644\u062a\u062b\u0628\u064a\u062a"},
         5,
         {"\u0644\u062a\u062b\u0628\u064a\u062a \u0627\u0644\u0628\u0631\u0646\u0627\u0645\u062c\u060c \u0642\u0645 \u0628\u062a\u0646\u0632\u064a\u0644"}},
        {"chromium-hebrew-quote.pdf",
         {"Translating the guide", "Reviewing a translation", "Publishing"},
         3,
         // A Hebrew name inside an English sentence: the sentence reads
         // from the left, the name from the right.
         {"\u05db\u05d3\u05d9 \u05dc\u05d4\u05ea\u05e7\u05d9\u05df \u05d0\u05ea \u05d4\u05ea\u05d5\u05db\u05e0\u05d4, \u05d4\u05d5\u05e8\u05d9\u05d3\u05d5",
          "The Hebrew guide is called מדריך למשתמש in every edition"}},
        {"chromium-naskh-arabic.pdf", arabic_titles, 5, arabic_lines("حتى اليوم بفضل")},
        {"chromium-naskh-persian.pdf", persian_titles, 5, persian_lines},
        // The same pages set by LibreOffice Writer, in the same font (its
        // lines break elsewhere in the first paragraph).
        {"libreoffice-naskh-arabic.pdf", arabic_titles, 5, arabic_lines("وما زال مستمرا حتى")},
        {"libreoffice-naskh-persian.pdf", persian_titles, 5, persian_lines},
        {"chromium-hebrew-marks.pdf",
         {"מדריך למשתמש", "התקנה", "הגדרות", "פתרון בעיות", "יצירת קשר"},
         5,
         {"התוכנה, הורידו את קובץ ההתקנה מאתר", "בעזרת " + synaptic + " או"}},
    };
    for (const auto& c : cases) {
        const auto sections = fixture_sections(c.file);
        std::vector<std::string> titles;
        std::string read;
        for (const auto& section : sections) {
            titles.push_back(section.title);
            read += section.title + "\n" + section.body + "\n";
        }
        EXPECT_EQ(titles.size(), c.sections) << c.file;
        titles.resize(std::min(titles.size(), c.titles.size()));
        EXPECT_EQ(titles, c.titles) << c.file;
        for (const auto& line : c.lines) EXPECT_NE(read.find(line), std::string::npos) << c.file << ": " << line << "\n" << read;
        auto txt = c.file;
        txt.replace(txt.size() - 3, 3, "txt");
        const auto expected = words_of(testing::read_text_file(std::filesystem::path(QORVA_TEST_SOURCE_DIR) / "tests" / "fixtures" / "pdf" / txt));
        const auto all_found = words_of(read);
        EXPECT_LE(glued_words(all_found, expected), glued_words(expected, all_found)) << c.file << "\n" << read;
        auto found = all_found;
        std::size_t whole = 0;
        for (const auto& word : expected) {
            const auto at = found.find(word);
            if (at == found.end()) continue;
            found.erase(at);
            ++whole;
        }
        EXPECT_GE(whole * 10, expected.size() * 9) << c.file << ": " << whole << " of " << expected.size() << "\n" << read;
    }
}

// Two-column papers as LaTeX and groff set them by default
// (make-two-column-papers.py): justified, hyphenated columns, groff's
// headings bold at the text's size, two headings side by side at the
// heads of a page's columns; the LaTeX paper also with hyperref's outline.
// Every paragraph (marked "s3p1" at its start,
// "s3p1z" at its end) is in its own section and no other, and headings
// side by side are each a title of their own.
TEST(PdfSections, TwoColumnPapersSetByDefaultKeepEachSectionsParagraphs) {
    const std::vector<std::string> names = {"Introduction", "Background",   "Terminology", "Architecture",      "Implementation",
                                            "Evaluation",   "Related Work", "Limitations", "Future Directions", "Conclusion"};
    for (const std::string file : {"groff-defaults.pdf", "latex-defaults.pdf", "latex-defaults-outline.pdf"}) {
        const auto sections = fixture_sections(file);
        for (std::size_t n = 1; n <= names.size(); ++n) {
            const auto own = std::find_if(sections.begin(), sections.end(), [&](const ProjectDocumentSection& section) {
                return section.title.find(names[n - 1]) != std::string::npos;
            });
            ASSERT_NE(own, sections.end()) << file << ": no section " << names[n - 1];
            EXPECT_TRUE(own->title.ends_with(names[n - 1]) && own->title.size() <= names[n - 1].size() + 4)
                << file << ": " << own->title;
            const int paragraphs = n == 6 ? 2 : 3;
            for (int p = 0; p < paragraphs; ++p) {
                const auto mark = "s" + std::to_string(n) + "p" + std::to_string(p);
                EXPECT_NE(own->body.find(mark + " "), std::string::npos) << file << ": " << mark << " not in " << own->title;
                EXPECT_NE(own->body.find(mark + "z"), std::string::npos) << file << ": " << mark << "z not in " << own->title;
            }
            for (std::size_t other = 1; other <= names.size(); ++other) {
                if (other == n) continue;
                EXPECT_EQ(own->body.find("s" + std::to_string(other) + "p"), std::string::npos)
                    << file << ": section " << other << "'s text in " << own->title;
            }
        }
    }
}

// Papers without an outline as IEEEtran, REVTeX and LaTeX's report set
// them (make-papers-without-outline.py): IEEEtran's headings in small
// capitals and italics at the text's size, REVTeX's in bold capitals
// centered and its lines numbered in the margin, the report's "Chapter N"
// over each chapter's title. Each is cut at its visible headings, a title
// wrapped over two lines of a column is one, no line number stands in a
// title or a body, and every paragraph (marked "s3p1" at its start, "s3p1z"
// at its end) is in its own section and no other.
TEST(PdfSections, PapersWithoutAnOutlineAreCutAtTheirVisibleHeadings) {
    const std::string wrapped = "INSTALLING SOFTWARE FROM THE ARCHIVE WITH COMMANDS AND APT";
    struct Case {
        std::string file;
        // Each title, and the paragraphs' section number under it (0: none).
        std::vector<std::pair<std::string, int>> sections;
    } cases[] = {
        {"ieeetran-no-outline.pdf",
         {{"Reading Order in Conference Columns", 0}, {"A. Writer", 0}, {"I. INTRODUCTION", 1}, {"II. BACKGROUND", 2},
          {"A. Terminology", 3}, {"B. Prior Systems", 4}, {"III. " + wrapped, 5}, {"IV. EVALUATION", 6}, {"A. Workloads", 7},
          {"V. RELATED WORK", 8}, {"VI. CONCLUSION", 9}}},
        {"revtex-no-outline.pdf",
         {{"Reading Order in Manuscript Columns", 0}, {"INTRODUCTION", 1}, {"BACKGROUND", 2}, {"Terminology", 3},
          {"Prior Systems", 4}, {wrapped, 5}, {"EVALUATION", 6}, {"Workloads", 7}, {"RELATED WORK", 8}, {"CONCLUSION", 9}}},
        {"latex-report-chapters.pdf",
         {{"Chapter 1 Getting Started", 0}, {"1.1 Introduction", 1}, {"1.2 Background", 2},
          {"Chapter 2 Keeping the System Current", 0}, {"2.1 " + std::string("Installing Software from the Archive with Commands and apt"), 5},
          {"2.2 Evaluation", 6}, {"Chapter 3 Finding Help", 0}, {"3.1 Related Work", 8}, {"3.2 Conclusion", 9}}},
    };
    for (const auto& c : cases) {
        const auto sections = fixture_sections(c.file);
        std::vector<std::string> titles, expected_titles;
        for (const auto& section : sections) titles.push_back(section.title);
        for (const auto& [title, number] : c.sections) expected_titles.push_back(title);
        EXPECT_EQ(titles, expected_titles) << c.file;
        if (sections.size() != c.sections.size()) continue;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const auto& body = sections[i].body;
            const int own = c.sections[i].second;
            for (int p = 0; own > 0 && p < 3; ++p) {
                const auto mark = "s" + std::to_string(own) + "p" + std::to_string(p);
                EXPECT_NE(body.find(mark + " "), std::string::npos) << c.file << ": " << mark << " not in " << sections[i].title;
                EXPECT_NE(body.find(mark + "z"), std::string::npos) << c.file << ": " << mark << "z not in " << sections[i].title;
            }
            for (int other = 1; other <= 9; ++other) {
                if (other == own) continue;
                EXPECT_EQ(body.find("s" + std::to_string(other) + "p"), std::string::npos)
                    << c.file << ": section " << other << "'s text in " << sections[i].title;
            }
            // A line number would stand first on a line of the body.
            std::istringstream lines(body);
            for (std::string line; std::getline(lines, line);) {
                EXPECT_FALSE(!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
                    << c.file << ": " << line << " in " << sections[i].title;
            }
        }
    }
}

// A heading at the text's size without a font of its own is told by
// where it stands and how it is set together: apart from the text above,
// directly over prose, centered over it, in capitals or bold. Each sign
// alone is an ordinary line's too: capitals at the margin, a centered line
// inside a paragraph or far above the text, a centered line of prose.
// (The font's glyphs are all 0.556 em wide: a line of n characters at 11
// points is 6.116 n points wide, and the prose's middle is at 286.)
TEST(PdfSections, HeadingsAtTheTextsSizeStandCenteredOverTheirProse) {
    const auto prose = [](const std::string& text, int space = 4) { return PdfLine{text, 11, PdfFont::Unicode, 0, space, 72}; };
    const auto centered = [](const std::string& text, PdfFont font = PdfFont::Unicode, int space = 14) {
        const int width = static_cast<int>(text.size() * 6.116);
        return PdfLine{text, 11, font, 0, space, 286 - width / 2};
    };
    const std::string line = "the tools are copied to the folder the installer names, and are ready.";  // 70 characters
    struct Case {
        std::string name;
        std::vector<PdfLine> candidate;
        std::vector<std::string> titles;  // after the untitled first section
    } cases[] = {
        {"centered capitals over the prose", {centered("INSTALLING THE TOOLS")}, {"INSTALLING THE TOOLS"}},
        {"centered bold over the prose", {centered("Installing the tools", PdfFont::Heavy)}, {"Installing the tools"}},
        {"a heading wrapped over two centered lines",
         {centered("INSTALLING SOFTWARE FROM THE ARCHIVE WITH"), centered("COMMANDS AND APT", PdfFont::Unicode, 4)},
         {"INSTALLING SOFTWARE FROM THE ARCHIVE WITH COMMANDS AND APT"}},
        {"capitals at the margin", {prose("INSTALLING THE TOOLS", 14)}, {}},
        {"centered capitals inside a paragraph", {centered("INSTALLING THE TOOLS", PdfFont::Unicode, 4)}, {}},
        {"a centered line of prose", {centered("Installing the tools")}, {}},
    };
    for (const auto& c : cases) {
        std::vector<PdfLine> lines = {prose(line), prose(line), prose(line)};
        lines.insert(lines.end(), c.candidate.begin(), c.candidate.end());
        for (int k = 0; k < 3; ++k) lines.push_back(prose(line));
        const auto sections = project_document_sections("manual.pdf", testing::make_pdf_document(lines));
        std::vector<std::string> titles;
        for (std::size_t i = 1; i < sections.size(); ++i) titles.push_back(sections[i].title);
        EXPECT_EQ(titles, c.titles) << c.name;
    }
    // Capitals centered far above the text, farther than from the text
    // above them, head no prose: a notice set apart.
    std::vector<PdfLine> lines = {prose(line), prose(line), centered("DRAFT COPY"), prose(line, 40), prose(line)};
    EXPECT_EQ(project_document_sections("manual.pdf", testing::make_pdf_document(lines)).size(), 1u) << "a notice";
}

// The pieces of one line set in other sizes on its baseline stay on it:
// a word set larger after the text (a key's name, a symbol), the text
// going on after it, a footnote's mark raised and smaller. A line set
// larger on the next baseline is a line of its own. (The font's glyphs are 0.556 em wide; a
// piece of size s whose top stands at 200 - s sits on one baseline with
// the others.)
TEST(PdfSections, PiecesOfALineInAnotherSizeStayOnIt) {
    struct Piece {
        std::string text;
        int size;
        int x;
        int top;  // from the page's head
    };
    struct Case {
        std::string name;
        std::vector<Piece> pieces;
        std::string body;
    } cases[] = {
        {"a word set larger after the text and the text after it",
         {{"Press", 10, 72, 190}, {"ENTER", 18, 106, 182}, {"to go on.", 10, 159, 190}}, "Press ENTER to go on."},
        {"a word set larger first, the text after it", {{"ENTER", 18, 72, 182}, {"goes on.", 10, 125, 190}}, "ENTER goes on."},
        {"a word set twice as large in the line", {{"Press", 10, 72, 190}, {"ENTER", 22, 106, 178}, {"to go on.", 10, 172, 190}},
         "Press ENTER to go on."},
        {"more of the line set larger than not", {{"See", 10, 72, 190}, {"SECTION TWO", 18, 95, 182}, {"now.", 10, 211, 190}},
         "See SECTION TWO now."},
        {"a raised footnote mark", {{"The tools", 10, 72, 190}, {"2", 6, 123, 191}, {"are ready.", 10, 130, 190}},
         "The tools 2 are ready."},
        {"a larger line on the next baseline", {{"Press the key.", 10, 72, 190}, {"ENTER", 18, 72, 200}},
         "Press the key.\nENTER"},
    };
    for (const auto& c : cases) {
        std::vector<PdfLine> lines;
        for (const auto& piece : c.pieces) lines.push_back({piece.text, piece.size, PdfFont::Unicode, 0, 0, piece.x, piece.top});
        const auto sections = project_document_sections("manual.pdf", testing::make_pdf_document(lines));
        ASSERT_FALSE(sections.empty()) << c.name;
        std::string read;
        for (const auto& section : sections) read += (read.empty() ? "" : "\n") + (section.body.empty() ? section.title : section.body);
        EXPECT_EQ(read, c.body) << c.name;
    }
}

// A manuscript's line numbers stand in the margin, one beside each line,
// counting up, in a small type of their own: they are left out. A table's
// column of row numbers in the table's own type, and a listing's line
// numbers beside its code, are the text's.
TEST(PdfSections, LineNumbersInTheMarginAreLeftOut) {
    struct Case {
        std::string name;
        PdfFont number_font;
        int number_size;
        PdfFont text_font;
        bool kept;
    } cases[] = {
        {"a manuscript's numbers beside its prose", PdfFont::Unicode, 8, PdfFont::Regular, false},
        {"a table's row numbers in its own type", PdfFont::Regular, 11, PdfFont::Regular, true},
        {"a listing's numbers beside its code", PdfFont::Unicode, 8, PdfFont::Code, true},
    };
    for (const auto& c : cases) {
        std::vector<PdfLine> lines;
        std::string text;
        for (int row = 0; row < 16; ++row) {
            const int y = 100 + row * 14;
            const std::string words = "row " + std::string(1, static_cast<char>('a' + row)) + " holds its words";
            lines.push_back({std::to_string(10 + row), c.number_size, c.number_font, 0, 0, 50, y});
            lines.push_back({words, 11, c.text_font, 0, 0, 72, y});
            text += (row ? "\n" : "") + (c.kept ? std::to_string(10 + row) + " " : std::string()) + words;
        }
        const auto sections = project_document_sections("manual.pdf", testing::make_pdf_document(lines));
        ASSERT_EQ(sections.size(), 1u) << c.name;
        EXPECT_EQ(sections[0].body, text) << c.name;
    }
}

// An entry whose heading is not found where it points starts its section
// in the column it points into, not at the line of the other column that
// stands at the same height.
TEST(PdfSections, AnEntryStartsItsSectionInTheColumnItPointsInto) {
    std::vector<PdfLine> lines = {{"Setup", 16, PdfFont::Bold, 0, 0, 72, 60}};
    std::string setup;
    for (int i = 0; i < 10; ++i) {
        lines.push_back({"s" + std::to_string(i) + " install the widget first", 11, PdfFont::Regular, 0, 4, 72});
        setup += (i ? "\n" : "") + lines.back().text;
    }
    for (int i = 0; i < 3; ++i) {
        lines.push_back({"t" + std::to_string(i) + " and then set it up", 11, PdfFont::Regular, 0, 4, 320, i == 0 ? 60 : 0});
        setup += "\n" + lines.back().text;
    }
    const std::size_t boundaries = lines.size();
    lines.push_back({"Boundaries", 16, PdfFont::Bold, 0, 18, 320});
    std::string limits = "Boundaries";
    for (int i = 0; i < 5; ++i) {
        lines.push_back({"b" + std::to_string(i) + " the widget has a few", 11, PdfFont::Regular, 0, 4, 320});
        limits += "\n" + lines.back().text;
    }
    expect_sections(testing::make_pdf_document(lines, {at(1, "Setup", 0), at(1, "Limits", boundaries, 0)}),
                    {{"Setup", setup}, {"Limits", limits}}, "an entry into the second column");
}

// A reference card: three columns, each with its headings; headings that
// stand side by side on one line are each a title of their own, and each
// heading's lines are its column's. A table of a few rows is no columns.
TEST(PdfSections, SideBySideHeadingsAreTitlesOfTheirOwn) {
    const std::vector<std::string> names = {"Help", "Reserved Names", "Variable Names", "Editing", "Files", "Options"};
    std::vector<PdfLine> lines;
    std::vector<Expected> expected;
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 2; ++row) {
            const auto& name = names[static_cast<std::size_t>(row * 3 + column)];
            lines.push_back({name, 14, PdfFont::Bold, 0, 0, 40 + column * 190, 60 + row * 200});
            std::string text;
            for (int i = 0; i < 6; ++i) {
                const std::string line = "k" + std::to_string(row * 3 + column) + "x" + std::to_string(i) + " help text in a column";
                lines.push_back({line, 8, PdfFont::Regular, 0, 2, 40 + column * 190});
                text += (i ? "\n" : "") + line;
            }
            expected.push_back({name, text});
        }
    }
    expect_sections(testing::make_pdf_document(lines), expected, "reference card");

    // A small table beside its labels is read row by row, each row one line.
    std::vector<PdfLine> table = {body("The data is shown below:", 0)};
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Age:", "20 35 45 55 70"}, {"No. tested:", "50 50 50 50 50"}, {"No. blind:", "6 17 26 37 44"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int top = 100 + static_cast<int>(i) * 14;
        table.push_back({rows[i].first, 11, PdfFont::Regular, 0, 0, 90, top});
        table.push_back({rows[i].second, 11, PdfFont::Regular, 0, 0, 200, top});
    }
    expect_sections(testing::make_pdf_document(table),
                    {{"manual", "The data is shown below:\nAge: 20 35 45 55 70\nNo. tested: 50 50 50 50 50\nNo. blind: 6 17 26 37 44"}},
                    "a table's rows");
}

// Code on one side of a page with a note beside each line is no column of
// prose: each line is read with its note, row by row, however many rows.
TEST(PdfSections, CodeBesideItsNotesIsReadRowByRow) {
    std::vector<PdfLine> lines = {body("The loop below counts the records:", 0)};
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"int count = 0;", "the count starts at nothing"},   {"for (auto& r : records) {", "every record is looked at"},
        {"if (r.empty())", "an empty one"},                    {"continue;", "is passed over"},
        {"++count;", "the others are counted"},             {"}", "until none is left"},
        {"log(count);", "the count is written down"},          {"return count;", "and handed back"},
        {"// done", "nothing more happens"},                   {"}", "the function ends here"}};
    std::string expected = lines[0].text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int top = 46 + static_cast<int>(i) * 14;
        lines.push_back({rows[i].first, 10, PdfFont::Code, 0, 0, 72, top});
        lines.push_back({rows[i].second, 11, PdfFont::Regular, 0, 0, 400, top});
        expected += "\n" + rows[i].first + " " + rows[i].second;
    }
    expect_sections(testing::make_pdf_document(lines), {{"manual", expected}}, "code with its notes");
}

// A table of many rows whose cells line up at both edges (labels of one
// width, figures of one width) is no pair of columns: each row is read
// whole.
TEST(PdfSections, ATableOfManyRowsIsReadRowByRow) {
    std::vector<PdfLine> lines = {body("The figures of each month:", 0)};
    std::string expected = lines[0].text;
    for (int i = 0; i < 12; ++i) {
        const int top = 60 + i * 14;
        const std::string month = "Month " + std::string(i < 9 ? "0" : "") + std::to_string(i + 1);
        const std::string figures = std::to_string(1200 + i * 7) + " " + std::to_string(3400 + i * 3) + " " + std::to_string(5600 + i);
        lines.push_back({month, 11, PdfFont::Regular, 0, 0, 72, top});
        lines.push_back({figures, 11, PdfFont::Regular, 0, 0, 200, top});
        expected += "\n" + month + " " + figures;
    }
    expect_sections(testing::make_pdf_document(lines), {{"manual", expected}}, "a table of months");
}

// A form's labels end where they end and its values start at one place:
// the stretch between is open on every row but has no edge on its left
// (few rows end there), so it is no gutter, and each row reads as one line,
// label then value, however many rows and however wide both sides. (The
// font's glyphs are 0.556 em wide: 6.116 points each at 11 points.)
TEST(PdfSections, AStretchWithoutEdgesIsNoGutter) {
    std::vector<PdfLine> lines;
    std::string expected;
    const std::string value = "is read from the settings file at start";  // 39 characters
    for (int row = 0; row < 12; ++row) {
        const int top = 80 + row * 16;
        std::string label = "Setting number " + std::to_string(10 + row) + ":";  // 18 characters
        label.append(static_cast<std::size_t>(1 + row % 3), '.');
        lines.push_back({label, 11, PdfFont::Unicode, 0, 0, 72, top});
        lines.push_back({value, 11, PdfFont::Unicode, 0, 0, 210, top});
        expected += (row ? "\n" : "") + label + " " + value;
    }
    expect_sections(testing::make_pdf_document(lines), {{"manual", expected}}, "a form");
}

// A page turned a quarter (a landscape table in a portrait book, either
// way round) or upside down is read in its own direction: lines whole, its headings by
// their type, and its page numbers neither titles nor text.
TEST(PdfSections, ATurnedPageReadsInItsOwnDirection) {
    const auto part = [](int page) { return std::string(1, static_cast<char>('A' + page)); };
    std::vector<PdfLine> lines;
    for (int page = 0; page < 3; ++page) {
        lines.push_back(heading("Part " + part(page) + " of the table", page));
        lines.push_back(body("The first row of part " + part(page) + " holds the names of the columns.", page));
        lines.push_back(body("Each further row of " + part(page) + " holds one record of them.", page));
        lines.push_back({std::to_string(page + 3), 9, PdfFont::Regular, page, 0, 300, 760});
    }
    for (const int rotate : {90, 180, 270}) {
        testing::PdfOptions options;
        options.rotate = rotate;
        std::vector<Expected> expected;
        for (int page = 0; page < 3; ++page) {
            expected.push_back({"Part " + part(page) + " of the table", "The first row of part " + part(page) +
                                                                     " holds the names of the columns.\nEach further row of " + part(page) +
                                                                     " holds one record of them."});
        }
        expect_sections(testing::make_pdf_document(lines, {}, options), expected, "turned " + std::to_string(rotate));
    }
}

// A manual printed by groff with a running head and a foot "Page N of 4"
// beside a repeated notice: neither is in any title or body, and the
// outline's titles keep the page's numbers and lose the hyphen groff broke
// a long title with.
TEST(PdfSections, RunningHeadsAndFeetAreInNoBody) {
    const auto sections = fixture_sections("groff-outline-words.pdf");
    std::vector<std::string> titles;
    for (const auto& section : sections) {
        titles.push_back(section.title);
        for (const std::string furniture : {"Page ", "of 4", "All Rights Reserved", "Widget Manual", "Release 2"}) {
            EXPECT_EQ(section.title.find(furniture), std::string::npos) << section.title;
            EXPECT_EQ(section.body.find(furniture), std::string::npos) << section.title << ": " << section.body;
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"groff-outline-words", "1. Configuration Files",
                                                 "2. Automatic Licensing of Downstream Recipients", "3. Reporting Faults"}));
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[3].body,
              "Faults are reported to the widget\xE2\x80\x99s authors with the steps that show them.\n"
              "A fault report names the version of the widget it was seen in.");
}

// A title printed at the head of every page is a running head, not a
// heading, however large it is set, and no text of a body.
TEST(PdfSections, ARunningHeadIsNoHeading) {
    std::vector<PdfLine> lines;
    for (int page = 0; page < 3; ++page) {
        lines.push_back({"Logging HOWTO " + std::to_string(page + 1), 14, PdfFont::Bold, page, 10});
        if (page == 1) lines.push_back({"Handlers", 18, PdfFont::Regular, page, 20});
        lines.push_back(body("Records go to handlers, one by one.", page));
    }
    expect_sections(testing::make_pdf_document(lines),
                    {{"manual", "Records go to handlers, one by one."},
                     {"Handlers", "Records go to handlers, one by one.\nRecords go to handlers, one by one."}},
                    "running head");
}

// Without an outline, a running head of two lines (the manual's title and
// the page's number, the chapter's name below it) at the head of every
// page is neither read as one line nor joins the title below it, however
// bold; a section heading at a page's head under it stays whole though
// its number stands apart from its title; a chapter's number set on a
// line of its own above its title is one heading with it.
TEST(PdfSections, RunningHeadsOfTwoLinesStayApartFromTheTitlesBelow) {
    std::vector<PdfLine> lines;
    const auto head = [&](int page, const std::string& chapter) {
        lines.push_back({"Bash Reference Manual", 9, PdfFont::Regular, page, 0, 72, 30});
        lines.push_back({std::to_string(page + 1), 9, PdfFont::Regular, page, 0, 530, 30});
        lines.push_back({chapter, 9, PdfFont::Bold, page, 0, 72, 42});
    };
    head(0, "Chapter 1: Basics");
    lines.push_back({"Chapter 1", 20, PdfFont::Bold, 0, 0, 72, 90});
    lines.push_back({"Basics", 24, PdfFont::Bold, 0, 8});
    lines.push_back(body("This chapter sets out what the shell is.", 0));
    lines.push_back(body("It reads commands and runs them in turn.", 0));
    head(1, "Chapter 1: Basics");
    lines.push_back({"1.3", 17, PdfFont::Bold, 1, 0, 72, 70});
    lines.push_back({"Invocation", 17, PdfFont::Bold, 1, 0, 110, 70});
    lines.push_back(body("A shell is started in one of two ways.", 1));
    lines.push_back(body("Either way it reads its startup files.", 1));
    head(2, "Chapter 2: Options");
    lines.push_back({"Chapter 2", 20, PdfFont::Bold, 2, 0, 72, 90});
    lines.push_back({"Options", 24, PdfFont::Bold, 2, 8});
    lines.push_back(body("Options change how the shell behaves.", 2));
    head(3, "Chapter 2: Options");
    lines.push_back(body("Each option has a long name.", 3));
    expect_sections(testing::make_pdf_document(lines),
                    {{"Chapter 1 Basics", "This chapter sets out what the shell is.\nIt reads commands and runs them in turn."},
                     {"1.3 Invocation", "A shell is started in one of two ways.\nEither way it reads its startup files."},
                     {"Chapter 2 Options", "Options change how the shell behaves.\nEach option has a long name."}},
                    "running heads of two lines");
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
    EXPECT_TRUE(reads_as_contents_line("Preface . . . . . . . . xii"));
    EXPECT_FALSE(reads_as_contents_line("Loading.... please wait"));
    EXPECT_FALSE(reads_as_contents_line("x <- c(1, 2, ....)"));
    EXPECT_FALSE(reads_as_contents_line("Python 3"));
    EXPECT_FALSE(reads_as_contents_line("2 Design"));
    EXPECT_FALSE(reads_as_contents_line("Windows 10 and 11"));
}

// Chinese and Japanese headings set at the text's size in the heavier face
// of another family (SimHei over the text's Song, a W6 weight over W3) are
// headings by their type, as bold Latin ones are; the text's font, one for
// all scripts ("UnicodeSans"), is no code font.
TEST(PdfSections, HeadingsInAHeavierCjkFaceAreHeadings) {
    const auto heavy = [](const std::string& text, int page) { return PdfLine{text, 11, PdfFont::Heavy, page, 18}; };
    const std::vector<PdfLine> lines = {unicode("本手册介绍安装和使用。", 0, 11), heavy("安装", 0),
                                        unicode("运行安装程序，按步骤操作。", 0, 11), unicode("安装需要几分钟。", 0, 11),
                                        heavy("使用", 0), unicode("打开程序并登录。", 0, 11)};
    for (const std::string font : {"SimHei", "ABCDEF+HiraKakuProN-W6"}) {
        testing::PdfOptions options;
        options.heavy_font = font;
        expect_sections(testing::make_pdf_document(lines, {}, options),
                        {{"manual", "本手册介绍安装和使用。"},
                         {"安装", "运行安装程序，按步骤操作。\n安装需要几分钟。"},
                         {"使用", "打开程序并登录。"}},
                        font);
    }
}

// A document in one type throughout, with no heading in it, is cut at a
// page's head once a section has run long, and no text is lost.
TEST(PdfSections, ALongRunWithoutHeadingsIsCutAtAPagesHead) {
    std::vector<PdfLine> lines;
    const std::string words = "Nameparam.one - a parameter without a heading of its own, in one font";
    constexpr int kPages = 40;
    for (int page = 0; page < kPages; ++page) {
        // Each page's lines are its own: none repeats at the same place on
        // many pages as a running head or foot would.
        const std::string own(1, static_cast<char>('a' + page % 26));
        for (int i = 0; i < 60; ++i) lines.push_back({words + " " + own + std::to_string(page * 100 + i), 8, PdfFont::Regular, page, 2});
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
