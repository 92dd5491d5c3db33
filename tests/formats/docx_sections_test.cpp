// DOCX as Word, LibreOffice, pandoc and python-docx write it: a text box is
// read once and is no part of the heading it is anchored in, a table of
// contents is left out, notes stay with the section that refers to them,
// and a document whose headings are only formatted is sectioned by type.
#include <gtest/gtest.h>

#include "formats/document_fixtures.hpp"
#include "formats/document_sections.hpp"
#include "formats/document_text.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace docx_sections_test {

using testing::docx_paragraph;

struct Expected {
    std::string title;
    std::string body;
};

// Flattens the sections to "[title] body" entries, so that a wrong split, title or body shows up
// as a readable difference of the whole document. Levels and indexes are left out, so the tests
// below show a heading's rank only through where sections begin.
std::string sections_text(const std::vector<ProjectDocumentSection>& sections) {
    std::string out;
    for (const auto& section : sections) out += "[" + section.title + "] " + section.body + "\n";
    return out;
}

void expect_sections(const std::vector<ProjectDocumentSection>& sections, const std::vector<Expected>& expected,
                     const std::string& what) {
    // Must build the same shape as sections_text, down to the newline; a missing section then
    // shows as a text difference.
    std::string want;
    for (const auto& e : expected) want += "[" + e.title + "] " + e.body + "\n";
    EXPECT_EQ(sections_text(sections), want) << what;
}

// Uses write_docx_parts, which declares the mc, wps, wp, a and v prefixes that the text boxes
// below need. The file is guide.docx in each test, so an opening without a heading comes back
// titled guide.
std::vector<ProjectDocumentSection> sections_of(const std::string& body, const std::string& styles = {},
                                                const std::vector<testing::DocxPart>& parts = {}) {
    testing::TempDir dir;
    testing::write_docx_parts(dir / "guide.docx", body, styles, parts);
    return project_document_sections("guide.docx", testing::read_text_file(dir / "guide.docx"));
}

// The same document read as one text: the tests compare the result of project_document_kind with
// the paragraphs in order, each ended by a newline, with no section titles set apart.
std::string text_of(const std::string& body, const std::string& styles = {}, const std::vector<testing::DocxPart>& parts = {}) {
    testing::TempDir dir;
    testing::write_docx_parts(dir / "guide.docx", body, styles, parts);
    return project_document_kind("guide.docx", testing::read_text_file(dir / "guide.docx"));
}

// A run holding a text box as Word writes it: the box in mc:Choice (a
// DrawingML shape), the same box again in mc:Fallback (VML).
std::string text_box_run(const std::string& text) {
    // The same paragraph goes into both branches, so a reader that takes both would return the
    // box's text twice.
    const std::string content = "<w:txbxContent>" + docx_paragraph(text) + "</w:txbxContent>";
    return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><a:graphic>"
           "<a:graphicData uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp>"
           "<wps:txbx>" + content + "</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>"
           "</mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox>" + content +
           "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}

// The box hangs in a run of the heading's own paragraph, after the title's run, so its text lies
// inside the w:p styled Heading1 and has to be kept apart from the title.
std::string heading_with_box(const std::string& title, const std::string& box) {
    return "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>" + title + "</w:t></w:r>" +
           text_box_run(box) + "</w:p>";
}

TEST(DocxSections, ATextBoxIsReadOnceAndIsNotPartOfItsHeading) {
    // One box sits in a heading and one in a plain paragraph. Both come out as lines of their own
    // right after the paragraph that holds them.
    const std::string body = docx_paragraph("Opening words.") + heading_with_box("Installing", "Tip: keep the key") +
                             docx_paragraph("Run the installer.") + "<w:p><w:r><w:t>Pay by card.</w:t></w:r>" +
                             text_box_run("Cards only") + "</w:p>";
    expect_sections(sections_of(body),
                    {{"guide", "Opening words."},
                     {"Installing", "Tip: keep the key\nRun the installer.\nPay by card.\nCards only"}},
                    "boxes");
    EXPECT_EQ(text_of(body), "Opening words.\nInstalling\nTip: keep the key\nRun the installer.\nPay by card.\nCards only\n");
    // Only a fallback (an old reader's drawing) is read when there is no choice.
    const std::string fallback_only = docx_paragraph("Heading", "Heading1") +
                                      "<w:p><w:r><mc:AlternateContent><mc:Fallback><w:pict><v:textbox><w:txbxContent>" +
                                      docx_paragraph("Old box") + "</w:txbxContent></v:textbox></w:pict></mc:Fallback>"
                                      "</mc:AlternateContent></w:r></w:p>";
    expect_sections(sections_of(fallback_only), {{"Heading", "Old box"}}, "fallback");
}

// Tracked changes as Word keeps them: a moved passage is written twice, in
// w:moveFrom where it was and in w:moveTo where it went, both in w:t; a
// deletion is in w:delText. The document reads as it now stands: once.
TEST(DocxSections, TrackedChangesAreReadAsTheDocumentNowStands) {
    // The same run is wrapped in w:moveFrom and in w:moveTo, so only the wrapper tells the old
    // place from the new.
    const std::string moved = "<w:r><w:t>Keep the key safe.</w:t></w:r>";
    // The paragraph under Installing mixes the cases: the moved run and the deletion " Twice."
    // drop out and the insertion stays, which leaves "Run the installer. Then restart." The second
    // w:moveFrom wraps a whole paragraph, which must vanish without leaving an empty line.
    const std::string body =
        docx_paragraph("Installing", "Heading1") +
        "<w:p><w:moveFromRangeStart w:id=\"1\" w:name=\"move1\"/><w:moveFrom w:id=\"2\">" + moved +
        "</w:moveFrom><w:moveFromRangeEnd w:id=\"1\"/><w:r><w:t xml:space=\"preserve\">Run the installer.</w:t></w:r>"
        "<w:del w:id=\"3\"><w:r><w:delText> Twice.</w:delText></w:r></w:del>"
        "<w:ins w:id=\"4\"><w:r><w:t xml:space=\"preserve\"> Then restart.</w:t></w:r></w:ins></w:p>"
        "<w:moveFrom w:id=\"5\"><w:p><w:r><w:t>An old paragraph.</w:t></w:r></w:p></w:moveFrom>" +
        docx_paragraph("Paying", "Heading1") +
        "<w:p><w:moveToRangeStart w:id=\"6\" w:name=\"move1\"/><w:moveTo w:id=\"7\">" + moved +
        "</w:moveTo><w:moveToRangeEnd w:id=\"6\"/></w:p>";
    expect_sections(sections_of(body), {{"Installing", "Run the installer. Then restart."}, {"Paying", "Keep the key safe."}},
                    "tracked");
}

// A contents entry as Word writes it: a hyperlink to the heading's bookmark,
// a tab and the page number.
std::string contents_entry(const std::string& title, const std::string& page, const std::string& style,
                           const std::string& before = {}, const std::string& after = {}) {
    // before and after put field runs outside the hyperlink but inside the paragraph, so a field
    // can open in the first entry and close in the last. An empty style leaves an empty w:pPr, and
    // the entry is then known as contents only by the field or control around it.
    return "<w:p><w:pPr>" + (style.empty() ? "" : "<w:pStyle w:val=\"" + style + "\"/>") + "</w:pPr>" + before +
           "<w:hyperlink w:anchor=\"_Toc1\"><w:r><w:t>" + title + "</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>" + page +
           "</w:t></w:r></w:hyperlink>" + after + "</w:p>";
}

// A complex field is a series of marks: begin, the instruction, separate, then the result up to
// end. These are the marks before the result, so text that follows belongs to the TOC until
// kFieldEnd, across paragraph borders.
const std::string kFieldBegin =
    "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> TOC \\o \"1-3\" \\h \\z \\u "
    "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
// Closes the field that kFieldBegin or the PAGE field below opened; the same mark ends both, so
// the reader has to remember which instruction it belongs to.
const std::string kFieldEnd = "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";

TEST(DocxSections, ATableOfContentsIsLeftOut) {
    // The same titles stand here as real headings. A reader that failed to see the contents end
    // would lose them, and one that kept the contents would show each title twice.
    const std::string rest = docx_paragraph("Installing", "Heading1") + docx_paragraph("Run the installer.") +
                             docx_paragraph("Paying", "Heading1") + docx_paragraph("Pay by card.");
    const std::vector<Expected> expected = {{"guide", "Welcome."}, {"Installing", "Run the installer."}, {"Paying", "Pay by card."}};
    // The LibreOffice case marks its contents by styles alone, with no field or control, so these
    // names are all the reader has to go by.
    const std::string libreoffice_styles =
        "<w:style w:type=\"paragraph\" w:styleId=\"Contents1\"><w:name w:val=\"Contents 1\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"ContentsHeading\"><w:name w:val=\"Contents Heading\"/></w:style>";
    // Each case marks the contents in another way: a control with its gallery name, a complex
    // field, paragraph styles, and w:fldSimple, which holds its instruction in an attribute and
    // needs no end mark. In the second the end mark stands alone in a paragraph, which must not
    // add an empty line.
    struct Case {
        std::string name;
        std::string contents;
        std::string styles;
    } cases[] = {
        {"Word's content control of the contents gallery",
         "<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val=\"Table of Contents\"/><w:docPartUnique/></w:docPartObj>"
         "</w:sdtPr><w:sdtContent>" + docx_paragraph("Contents", "TOCHeading") +
             contents_entry("Installing", "1", "", kFieldBegin) + contents_entry("Paying", "2", "", "", kFieldEnd) +
             "</w:sdtContent></w:sdt>",
         ""},
        {"a TOC field alone, its end in a paragraph of its own",
         contents_entry("Installing", "1", "", kFieldBegin) + contents_entry("Paying", "2", "") + "<w:p>" + kFieldEnd + "</w:p>",
         ""},
        {"LibreOffice's Contents styles", docx_paragraph("Table of Contents", "ContentsHeading") +
                                              contents_entry("Installing", "1", "Contents1") +
                                              contents_entry("Paying", "2", "Contents1"),
         libreoffice_styles},
        {"a simple TOC field", "<w:p><w:fldSimple w:instr=\" TOC \\o \"><w:r><w:t>Installing 1</w:t></w:r></w:fldSimple></w:p>", ""},
    };
    for (const auto& c : cases) {
        const std::string body = docx_paragraph("Welcome.") + c.contents + rest;
        expect_sections(sections_of(body, c.styles), expected, c.name);
        EXPECT_EQ(text_of(body, c.styles), "Welcome.\nInstalling\nRun the installer.\nPaying\nPay by card.\n") << c.name;
    }
    // Other fields keep their result: a page number, a date.
    const std::string page_field = "<w:p><w:r><w:t xml:space=\"preserve\">Page </w:t></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/>"
                                   "</w:r><w:r><w:instrText> PAGE </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/>"
                                   "</w:r><w:r><w:t>3</w:t></w:r>" + kFieldEnd + "</w:p>";
    // The instruction PAGE disappears, while the 3 between separate and end stays, as the field is
    // no TOC.
    EXPECT_EQ(text_of(page_field), "Page 3\n");
}

// A mark counts references, not ids: footnote 3 is referred to first and becomes [^1], footnote 2
// becomes [^2]. Endnotes have their own count and prefix, so endnote 1 becomes [^e1], and it must
// not be mixed up with the footnote separator that has id 1 too.
TEST(DocxSections, NotesStayWithTheSectionThatRefersToThem) {
    // Word numbers its separators -1 and 0, LibreOffice 0 and 1; notes are
    // numbered in the order they are referred to.
    const std::vector<testing::DocxPart> parts = {
        {"word/footnotes.xml", "w:footnotes",
         "<w:footnote w:type=\"separator\" w:id=\"0\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
         "<w:footnote w:type=\"continuationSeparator\" w:id=\"1\"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>"
         "<w:footnote w:id=\"2\"><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr><w:r><w:footnoteRef/></w:r>"
         "<w:r><w:t xml:space=\"preserve\"> Cards are charged once.</w:t></w:r></w:p></w:footnote>"
         "<w:footnote w:id=\"3\"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> Keep the key safe.</w:t>"
         "</w:r></w:p></w:footnote>"},
        {"word/endnotes.xml", "w:endnotes",
         "<w:endnote w:type=\"separator\" w:id=\"-1\"><w:p/></w:endnote>"
         "<w:endnote w:id=\"1\"><w:p><w:r><w:endnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> See the shop's terms.</w:t>"
         "</w:r></w:p></w:endnote>"},
    };
    // The first reference is followed by another paragraph of the same section, which shows that
    // the note's text comes directly after the paragraph that refers to it and not at the
    // section's end.
    const std::string body = docx_paragraph("Installing", "Heading1") +
                             "<w:p><w:r><w:t>Run the installer.</w:t></w:r><w:r><w:footnoteReference w:id=\"3\"/></w:r></w:p>" +
                             docx_paragraph("Then sign in.") + docx_paragraph("Paying", "Heading1") +
                             "<w:p><w:r><w:t>Pay by card.</w:t></w:r><w:r><w:footnoteReference w:id=\"2\"/></w:r>"
                             "<w:r><w:endnoteReference w:id=\"1\"/></w:r></w:p>";
    // The last paragraph refers to two notes; their marks stand side by side and their texts
    // follow in the same order. The separators, which nothing refers to, do not appear.
    expect_sections(sections_of(body, {}, parts),
                    {{"Installing", "Run the installer.[^1]\n[^1] Keep the key safe.\nThen sign in."},
                     {"Paying", "Pay by card.[^2][^e1]\n[^2] Cards are charged once.\n[^e1] See the shop's terms."}},
                    "notes");
}

// A note referred to from a heading, by its style or by its type alone,
// and one referred to twice: the title carries no mark, the note follows
// the heading once, and a second reference repeats its number only.
TEST(DocxSections, ANoteOfAHeadingStaysOutOfItsTitle) {
    const std::vector<testing::DocxPart> parts = {
        {"word/footnotes.xml", "w:footnotes",
         "<w:footnote w:id=\"5\"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> Since version 2.</w:t>"
         "</w:r></w:p></w:footnote>"},
    };
    // One reference is used in both the heading and the paragraph after it: the first use gives
    // the note its number, the second finds the number already given.
    const std::string reference = "<w:r><w:footnoteReference w:id=\"5\"/></w:r>";
    // w:sz counts half points, so text without a size is 11 points and the 36 of the second case
    // is 18. That difference is all that makes it a heading, as it has no style and is not bold.
    const std::string styles =
        "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>";
    struct Case {
        std::string name;
        std::string heading;
    } cases[] = {
        {"a heading style", "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Exporting</w:t></w:r>" + reference + "</w:p>"},
        {"a larger Normal paragraph",
         "<w:p><w:r><w:rPr><w:sz w:val=\"36\"/></w:rPr><w:t>Exporting</w:t></w:r>" + reference + "</w:p>"},
    };
    for (const auto& c : cases) {
        const std::string body = docx_paragraph("Welcome to the guide, which tells how to use it.") + c.heading +
                                 "<w:p><w:r><w:t>Export as PDF.</w:t></w:r>" + reference + "</w:p>";
        expect_sections(sections_of(body, styles, parts),
                        {{"guide", "Welcome to the guide, which tells how to use it."},
                         {"Exporting", "[^1] Since version 2.\nExport as PDF.[^1]"}},
                        c.name);
    }
}

// python-docx and hand-made documents: Normal paragraphs made bold or
// larger (w:b, w:sz in half points), standing alone.
std::string formatted(const std::string& text, int half_points, bool bold) {
    // 0 for half_points writes no w:sz, so the size comes from the document's defaults; 28 means
    // 14 points. The paragraph names the Normal style, so nothing but its type can make it a
    // heading.
    std::string properties = bold ? "<w:b/>" : "";
    if (half_points > 0) properties += "<w:sz w:val=\"" + std::to_string(half_points) + "\"/>";
    return "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr>" + properties + "</w:rPr><w:t xml:space=\"preserve\">" +
           text + "</w:t></w:r></w:p>";
}

TEST(DocxSections, AHandFormattedDocumentIsSectionedByType) {
    const std::string styles =
        "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>";
    // Only one of its three runs is bold, so the paragraph is no bold line and stays text under
    // Paying.
    const std::string mixed = "<w:p><w:r><w:t xml:space=\"preserve\">Pay </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>now</w:t>"
                              "</w:r><w:r><w:t xml:space=\"preserve\"> by card.</w:t></w:r></w:p>";
    // In the first case 40 half points is the top rank, 28 the next and bold at 22 the third;
    // Paying is a heading by size without being bold. The bold line ending in a comma stays text.
    // Table cells and box lines stay text though bold, while Limits, the same type outside a
    // table, starts a section. Where all is bold, nothing stands out, and the whole document falls
    // under guide.
    struct Case {
        std::string name;
        std::string body;
        std::vector<Expected> expected;
    } cases[] = {
        {"larger sizes rank the levels, a bold line at the text's size is the next",
         formatted("Shop Guide", 40, true) + formatted("Welcome to the shop.", 0, false) + formatted("Installing", 28, true) +
             formatted("Run the installer.", 0, false) + formatted("On Linux", 0, true) + formatted("Use the package.", 0, false) +
             formatted("Paying", 28, false) + mixed + formatted("A bold sentence, not a heading,", 0, true) +
             formatted("More text here.", 0, false),
         {{"Shop Guide", "Welcome to the shop."},
          {"Installing", "Run the installer."},
          {"On Linux", "Use the package."},
          {"Paying", "Pay now by card.\nA bold sentence, not a heading,\nMore text here."}}},
        {"bold alone marks the headings",
         formatted("Opening text.", 0, false) + formatted("Installing", 0, true) + formatted("Run it.", 0, false) +
             formatted("Paying", 0, true) + formatted("Pay.", 0, false),
         {{"guide", "Opening text."}, {"Installing", "Run it."}, {"Paying", "Pay."}}},
        {"a bold table header and a bold box line are no headings",
         formatted("Opening text.", 0, false) + formatted("Limits", 0, true) + "<w:tbl><w:tr><w:tc>" +
             formatted("Name", 0, true) + "</w:tc><w:tc>" + formatted("Value", 0, true) + "</w:tc></w:tr></w:tbl>" +
             "<w:p><w:r><w:t>See the box.</w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing>"
             "<wps:txbx><w:txbxContent>" + formatted("Warning", 0, true) + "</w:txbxContent></wps:txbx></w:drawing>"
             "</mc:Choice></mc:AlternateContent></w:r></w:p>",
         {{"guide", "Opening text."}, {"Limits", "Name\nValue\nSee the box.\nWarning"}}},
        {"a document all bold has no bold headings",
         formatted("One", 0, true) + formatted("Two", 0, true), {{"guide", "One\nTwo"}}},
    };
    for (const auto& c : cases) expect_sections(sections_of(c.body, styles), c.expected, c.name);
}

// A document with styled headings may hold headings formatted by hand too
// (a Normal paragraph made bold or larger, standing alone): each starts its
// own section, at the level of a styled heading set in its type or below
// the styled ones; a bold sentence and a bold cell stay text.
TEST(DocxSections, HandFormattedHeadingsBesideStyledOnesStartTheirSections) {
    // The styles Heading1 to Heading3 are not defined here and are known by their ids; the default
    // of 22 gives the size that bold lines are measured against.
    const std::string styles =
        "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>";
    using testing::docx_paragraph;
    // Startup files and the sentence after its first paragraph are both bold at the text's size;
    // the one that ends in a full stop stays text, and so does File, since it is in a cell.
    // Interactive shells starts its section at 28 half points.
    const auto sections = sections_of(
        docx_paragraph("Invocation", "Heading1") + formatted("A shell is started in one of two ways.", 0, false) +
            docx_paragraph("Login shells", "Heading2") + formatted("A login shell reads the profile.", 0, false) +
            formatted("Startup files", 0, true) + formatted("The files are read in this order.", 0, false) +
            formatted("Each one is read once, and bold here is a sentence.", 0, true) +
            formatted("Nothing more.", 0, false) + "<w:tbl><w:tr><w:tc>" + formatted("File", 0, true) + "</w:tc></w:tr></w:tbl>" +
            formatted("Interactive shells", 28, true) + formatted("An interactive shell reads the rc file.", 0, false),
        styles);
    // The table has no heading of its own, so the cell's File becomes the last line of Startup
    // files, before the next heading formatted by hand takes over.
    expect_sections(sections,
                    {{"Invocation", "A shell is started in one of two ways."},
                     {"Login shells", "A login shell reads the profile."},
                     {"Startup files", "The files are read in this order.\nEach one is read once, and bold here is a sentence.\n"
                                       "Nothing more.\nFile"},
                     {"Interactive shells", "An interactive shell reads the rc file."}},
                    "hand-formatted beside styled");
    // Beside styled headings of all three levels, a heading formatted by
    // hand in no styled heading's type stands at the third, not below it
    // where headings stay text.
    expect_sections(sections_of(docx_paragraph("Invocation", "Heading1") + formatted("Two ways.", 0, false) +
                                    docx_paragraph("Login shells", "Heading2") + formatted("The profile.", 0, false) +
                                    docx_paragraph("Profile files", "Heading3") + formatted("Read first.", 0, false) +
                                    formatted("Startup files", 0, true) + formatted("Read in this order.", 0, false),
                                styles),
                    {{"Invocation", "Two ways."},
                     {"Login shells", "The profile."},
                     {"Profile files", "Read first."},
                     {"Startup files", "Read in this order."}},
                    "hand-formatted below three styled levels");
}

}  // namespace docx_sections_test
}  // namespace qorva
