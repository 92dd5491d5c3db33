// The readers of project documents at the edges real tools reach: an
// outline entry of a PDF that points at a named destination (LaTeX and
// pdfTeX write no other kind), LibreOffice's contents styles past nine, and
// a Markdown fence that only a fence as long as it closes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formats/document_fixtures.hpp"
#include "formats/docx_paragraphs.hpp"
#include "formats/markdown_sections.hpp"
#include "formats/pdf_outline.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

// A PDF of two pages whose outline's entries point, in order, at the
// destinations given (the text of a /Dest value), with the named
// destinations of its name tree.
std::string two_page_pdf(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& names) {
    // 1 catalog, 2 pages, 3 and 4 the pages, 5 the font, 6 a content, 7 the outline, 8.. its entries.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R /Names << /Dests << /Names [" + names + "] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length 44 >>\nstream\nBT /F1 18 Tf 72 700 Td (Some text) Tj ET\n   \nendstream",
    };
    // Objects are numbered from 1 in the order pushed, so the six above are followed by the
    // outline as 7 and its entries from 8. Another object before them would have to move this
    // number and the 7 written in the catalog and in each /Parent.
    const std::size_t first = 8;
    const auto ref = [](std::size_t object) { return std::to_string(object) + " 0 R"; };
    // entries must not be empty: with none, /Last would name object 7, the outline itself.
    objects.push_back("<< /Type /Outlines /First " + ref(first) + " /Last " + ref(first + entries.size() - 1) +
                      " /Count " + std::to_string(entries.size()) + " >>");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string entry = "<< /Title (" + entries[i].first + ") /Parent 7 0 R /Dest " + entries[i].second;
        // The entries form one flat chain: the first has no /Prev and the last no /Next. With four
        // entries they are objects 8 to 11, and 9 links back to 8 and on to 10.
        if (i > 0) entry += " /Prev " + ref(first + i - 1);
        if (i + 1 < entries.size()) entry += " /Next " + ref(first + i + 1);
        objects.push_back(entry + " >>");
    }
    std::string pdf = "%PDF-1.5\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is added, since the cross-reference table holds
        // the byte where "N 0 obj" begins.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto offset : offsets) {
        char line[32];
        // A cross-reference entry is exactly 20 bytes, which the ten zero-padded digits and the
        // space before the newline make up; a reader may find entries by multiplying.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    // /Size counts the free object 0 as well: 11 objects give 12.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

TEST(DocumentReaderEdges, APdfOutlineEntryFindsItsPageThroughANamedDestination) {
    // The name tree lists its keys in sorted order, as PDF requires, so appendix.A stands before
    // section.2 though the outline refers to them the other way round.
    const std::string pdf = two_page_pdf(
        {
            {"Introduction", "[3 0 R /XYZ 72 792 0]"},
            {"Details", "(section.2)"},
            {"Appendix", "(appendix.A)"},
            {"Missing", "(no.such.name)"},
        },
        "(appendix.A) [4 0 R /Fit] (section.2) [4 0 R /XYZ 72 500 0]");
    const auto outline = pdf::read_outline(pdf, 16);
    ASSERT_EQ(outline.size(), 4u);
    struct Want {
        const char* title;
        int page;
        std::optional<double> top;
    };
    // Pages count from 0 and tops are measured down from the page's upper edge: on a page 792
    // points high, 792 becomes 0 and 500 becomes 292. /Fit names no position, so it has a page and
    // no top; an unknown name keeps its entry with page -1.
    const std::vector<Want> wanted = {
        {"Introduction", 0, 0.0}, {"Details", 1, 292.0}, {"Appendix", 1, std::nullopt}, {"Missing", -1, std::nullopt}};
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        SCOPED_TRACE(wanted[i].title);
        EXPECT_EQ(outline[i].title, wanted[i].title);
        EXPECT_EQ(outline[i].page, wanted[i].page);
        // Stops the test if only one side has a top, so the dereference below has a value on both.
        ASSERT_EQ(outline[i].top.has_value(), wanted[i].top.has_value());
        if (wanted[i].top) {
            EXPECT_NEAR(*outline[i].top, *wanted[i].top, 0.5);
        }
    }
}

TEST(DocumentReaderEdges, EveryLevelOfLibreOfficesContentsStylesIsLeftOut) {
    std::string styles;
    std::string body = testing::docx_paragraph("Installing", "Heading1") + testing::docx_paragraph("Run the installer.");
    for (int level = 1; level <= 10; ++level) {
        const std::string id = "Contents" + std::to_string(level);
        styles += "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\"><w:name w:val=\"Contents " +
                  std::to_string(level) + "\"/></w:style>";
        body += testing::docx_paragraph("Entry of level " + std::to_string(level) + "\t" + std::to_string(level), id);
    }
    // A style that only starts like one is no contents style.
    styles += "<w:style w:type=\"paragraph\" w:styleId=\"ContentsNote\"><w:name w:val=\"Contents note\"/></w:style>";
    // This paragraph has to survive: matching on the prefix Contents alone would drop it too.
    body += testing::docx_paragraph("A note on the contents.", "ContentsNote");
    testing::TempDir dir;
    testing::write_docx_xml(dir.path() / "guide.docx", body, styles);
    std::vector<std::string> texts;
    for (const auto& paragraph : docx_paragraphs(testing::read_text_file(dir.path() / "guide.docx"))) {
        texts.push_back(paragraph.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Installing", "Run the installer.", "A note on the contents."}));
}

TEST(DocumentReaderEdges, AFenceIsClosedOnlyByAFenceAtLeastAsLong) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> titles;
    };
    // In the first text four backticks open the fence, so the inner lines of three are code; if
    // three closed it, "# not a heading" would show up as a title. Likewise tildes do not close
    // backticks, five backticks close three, and with no closing fence the rest of the text is
    // code.
    const std::vector<Case> cases = {
        {"a shorter fence inside a longer one", "# Setup\n````\n```\n# not a heading\n```\n````\n# Use\nText.\n",
         {"Setup", "Use"}},
        {"a tilde fence inside a backtick one", "# Setup\n```\n~~~\n# not a heading\n```\n# Use\nText.\n", {"Setup", "Use"}},
        {"a longer fence closes a shorter one", "# Setup\n```\ncode\n`````\n# Use\nText.\n", {"Setup", "Use"}},
        {"an unclosed fence runs to the end", "# Setup\n````\n```\n# not a heading\n", {"Setup"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> titles;
        for (const auto& section : split_markdown_sections("guide.md", c.text)) titles.push_back(section.title);
        EXPECT_EQ(titles, c.titles) << c.what;
    }
}

}  // namespace
}  // namespace qorva
