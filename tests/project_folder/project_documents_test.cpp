// The project document reader on real folders: Markdown sections, the text
// of each document kind, the inspection record of plain and spec projects,
// and the sections the requirement material reads.
#include "project_folder/project_documents.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <fstream>
#include <thread>
#include <map>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "formats/document_fixtures.hpp"
#include "formats/encoding_fixtures.hpp"
#include "formats/pdf_fixtures.hpp"
#include "formats/pdf_headings.hpp"
#include "formats/pdf_outline.hpp"
#include "formats/document_text.hpp"
#include "formats/text_encoding.hpp"
#include "formats/markdown_sections.hpp"
#include "project_folder/document_cache.hpp"
#include "project_folder/project_walk.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text_file;

TEST(MarkdownSections, SplitsAtKeptHeadingsWithLinesAndTrimmedBodies) {
    const auto sections = split_markdown_sections("docs/guide.md",
                                                  "# Title\nintro\n## First ##\n\n body one \n```\n## not a heading\n```\n"
                                                  "### Second\ntwo\n#hashtag\n");
    ASSERT_EQ(sections.size(), 3u);
    // The dropped level-1 heading's text is the opening, numbered 0.
    EXPECT_EQ(sections[0].title, "Title");
    EXPECT_EQ(sections[0].body, "intro");
    EXPECT_EQ(sections[0].section_index, 0u);
    EXPECT_EQ(sections[0].line_start, 1u);
    EXPECT_EQ(sections[0].line_end, 2u);
    EXPECT_EQ(sections[1].title, "First");
    EXPECT_EQ(sections[1].body, "body one \n```\n## not a heading\n```");
    EXPECT_EQ(sections[1].section_index, 1u);
    EXPECT_EQ(sections[1].line_start, 3u);
    EXPECT_EQ(sections[1].line_end, 8u);
    EXPECT_EQ(sections[2].title, "Second");
    EXPECT_EQ(sections[2].body, "two\n#hashtag");
    EXPECT_EQ(sections[2].line_start, 9u);
    EXPECT_EQ(sections[2].line_end, 11u);
    EXPECT_EQ(sections[2].source_path, "docs/guide.md");
}

TEST(MarkdownSections, OneLevelHeadingsCountWhenAlone) {
    const auto sections = split_markdown_sections("a.md", "# A\nx\n# B\ny");
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[1].title, "B");
}

TEST(MarkdownSections, TextWithoutHeadingsIsOneSectionNamedByTheStem) {
    auto sections = split_markdown_sections("notes/plan.v2.txt", "\n  just text\nmore \n");
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].title, "plan.v2");
    EXPECT_EQ(sections[0].body, "just text\nmore");
    EXPECT_EQ(sections[0].line_start, 1u);
    EXPECT_EQ(sections[0].line_end, 3u);
    EXPECT_TRUE(split_markdown_sections("a.md", " \n\t\n").empty());
}

TEST(DocumentText, ReadsEachKind) {
    EXPECT_EQ(project_document_kind("A.MD", "\xEF\xBB\xBFhello"), "hello");
    EXPECT_EQ(project_document_kind("x.json", "{}"), "{}");
    EXPECT_THROW(project_document_kind("a.md", "\xFF\xFE" "a"), DocumentEncodingError) << "UTF-16 cut in a character";
    EXPECT_THROW(project_document_kind("a.png", "x"), DocumentTextError);
    EXPECT_THROW(project_document_kind("a.pdf", "not a pdf"), DocumentTextError);
    EXPECT_THROW(project_document_kind("a.docx", "not a zip"), DocumentTextError);

    const auto pdf = project_document_kind("spec.pdf", testing::make_pdf({"Login Flow", "Users sign in"}));
    EXPECT_NE(pdf.find("Login Flow"), std::string::npos) << pdf;
    EXPECT_NE(pdf.find("Users sign in"), std::string::npos) << pdf;

    TempDir dir;
    testing::write_docx(dir / "a.docx", {"## Checkout", "Pay &amp; leave"});
    const auto docx = project_document_kind("a.docx", testing::read_text_file(dir / "a.docx"));
    EXPECT_EQ(docx, "## Checkout\nPay & leave\n");
    // A DOCX without its document part gives no text.
    testing::write_zip(dir / "b.docx", {{"word/other.xml", "<x/>"}});
    EXPECT_THROW(project_document_kind("b.docx", testing::read_text_file(dir / "b.docx")), DocumentTextError);
}

// Word and pandoc put the space between two words in a run of its own; the
// indentation between the elements of a pretty-printed part is no text.
TEST(DocumentText, DocxKeepsSpaceRunsAndDropsIndentation) {
    TempDir dir;
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
        "  <w:body>\n"
        "    <w:p>\n"
        "      <w:r><w:t>where</w:t></w:r>\n"
        "      <w:r><w:t xml:space=\"preserve\"> </w:t></w:r>\n"
        "      <w:r><w:rPr><w:i/></w:rPr><w:t>encoding</w:t></w:r>\n"
        "      <w:r><w:t xml:space=\"preserve\"> </w:t></w:r>\n"
        "      <w:r><w:t>is one of the valid</w:t></w:r>\n"
        "      <w:r><w:t>  </w:t></w:r>\n"
        "      <w:r><w:t>codecs</w:t><w:tab/><w:t>x</w:t></w:r>\n"
        "    </w:p>\n"
        "    <w:p>\n"
        "      <w:r><w:t>next</w:t></w:r>\n"
        "    </w:p>\n"
        "  </w:body>\n"
        "</w:document>\n";
    testing::write_zip(dir / "a.docx", {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", xml}});
    EXPECT_EQ(project_document_kind("a.docx", testing::read_text_file(dir / "a.docx")),
              "where encoding is one of the valid  codecs\tx\nnext\n");
}

class ProjectDocumentsTest : public ::testing::Test {
protected:
    void file(const std::string& relative, const std::string& content = "x") const {
        fs::create_directories((dir / relative).parent_path());
        write_text_file(dir / relative, content);
    }
    TempDir dir;
};

TEST_F(ProjectDocumentsTest, PlainProjectListsDocumentsWithPreviewsAndSkips) {
    file("README.md", "# Shop\n" + std::string(500, 'a'));
    file("src/main.rs", "fn main() {}");
    file("node_modules/pkg/index.js");
    file("docs/broken.md", "\xFF");
    fs::create_symlink("/etc", dir / "linked");
    ASSERT_EQ(::mkfifo((dir / "docs/pipe.md").c_str(), 0600), 0);

    const auto inspection = inspect_project_folder("  " + dir.path().string() + "  ");
    EXPECT_EQ(inspection.root, fs::canonical(dir.path()).string());
    EXPECT_EQ(inspection.kind, SddKind::Common);
    ASSERT_EQ(inspection.documents.size(), 1u);
    EXPECT_EQ(inspection.documents[0].path, "README.md");
    EXPECT_EQ(inspection.documents[0].preview.size(), std::string("# Shop\n").size() + 413 + std::string("…").size());
    EXPECT_TRUE(inspection.requirements.empty());
    EXPECT_EQ(inspection.code_languages.size(), 1u);
    EXPECT_EQ(inspection.key_files, std::vector<std::string>{"README.md"});

    std::vector<std::string> skipped;
    for (const auto& entry : inspection.skipped) skipped.push_back(entry.path + " | " + entry.reason);
    EXPECT_EQ(skipped, (std::vector<std::string>{"docs/broken.md | the text's encoding cannot be told",
                                                 "linked | symbolic link skipped",
                                                 "node_modules | generated or dependency directory skipped"}));
    const Json json = to_json(inspection);
    EXPECT_EQ(json.begin().key(), "root");
    EXPECT_EQ(json["kind"], "common");
}

TEST_F(ProjectDocumentsTest, PreviewLimitLeavesOneSkippedEntryForTheRest) {
    for (int i = 0; i < 121; ++i) file("d/" + std::to_string(1000 + i) + ".md", "text");
    const auto inspection = inspect_project_folder(dir.path().string());
    EXPECT_EQ(inspection.documents.size(), 120u);
    ASSERT_EQ(inspection.skipped.size(), 1u);
    EXPECT_EQ(inspection.skipped[0].path, "… 1 more documents");
    EXPECT_EQ(inspection.skipped[0].reason, "document preview limit reached");
}

TEST_F(ProjectDocumentsTest, SpecProjectGivesRequirementsOfItsOwnDocumentsOnly) {
    file("openspec/specs/auth/spec.md", "## Login\nsign in\n## Logout\nsign out");
    file("openspec/changes/add-cart/proposal.md", "## Why\nmore sales");
    file("openspec/changes/archive/old/proposal.md", "## Old\nx");
    file("openspec/specs/auth/diagram.pdf", "not read");
    file("notes.md", "## Elsewhere");
    const auto inspection = inspect_project_folder(dir.path().string());
    EXPECT_EQ(inspection.kind, SddKind::OpenSpec);
    std::vector<std::string> documents;
    for (const auto& document : inspection.documents) {
        documents.push_back(document.path + ":" + std::to_string(document.requirement_count));
    }
    EXPECT_EQ(documents, (std::vector<std::string>{"openspec/changes/add-cart/proposal.md:1",
                                                   "openspec/specs/auth/diagram.pdf:0",
                                                   "openspec/specs/auth/spec.md:2"}));
    ASSERT_EQ(inspection.requirements.size(), 3u);
    EXPECT_EQ(inspection.requirements[0].change_kind, "baseline");
    EXPECT_EQ(inspection.requirements[0].group_key, "baseline:auth");
    EXPECT_EQ(inspection.requirements[0].title, "Login");
    EXPECT_EQ(inspection.requirements[2].change_key, "add-cart");
    EXPECT_EQ(inspection.requirements[2].preview, "more sales");
}

TEST_F(ProjectDocumentsTest, PathErrorsComeBeforeAnyWalk) {
    struct Case {
        std::string text;
        ProjectPathErrorKind kind;
    };
    file("plain.txt");
    const std::vector<Case> cases = {{"  ", ProjectPathErrorKind::Required},
                                     {"relative/path", ProjectPathErrorKind::NotAbsolute},
                                     {(dir / "missing").string(), ProjectPathErrorKind::NotFound},
                                     {(dir / "plain.txt").string(), ProjectPathErrorKind::NotDirectory}};
    for (const auto& c : cases) {
        try {
            inspect_project_folder(c.text);
            ADD_FAILURE() << c.text;
        } catch (const ProjectPathError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.text;
        }
    }
}

TEST_F(ProjectDocumentsTest, SectionsOfMarkdownDocxAndPdf) {
    file("a.md", "## Cart\nadd items\n## Pay\ncard");
    testing::write_docx(dir / "b.docx", {"Orders are kept"});
    write_text_file(dir / "c.pdf", testing::make_pdf({"Shipping rules"}));
    file("d.md", "\xFF");
    const auto sections = read_project_documents(dir.path().string());
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].title, "Cart");
    EXPECT_EQ(sections[1].title, "Pay");
    EXPECT_EQ(sections[2].title, "b");
    EXPECT_EQ(sections[2].body, "Orders are kept");
    EXPECT_EQ(sections[3].source_path, "c.pdf");
    EXPECT_NE(sections[3].body.find("Shipping rules"), std::string::npos);
    EXPECT_TRUE(read_project_documents((dir / "missing").string()).empty());
}

// Through a cache the sections are the same, and a second reading takes no
// document again.
TEST_F(ProjectDocumentsTest, SectionsThroughACacheAreTheSameAndReadOnce) {
    file("a.md", "## Cart\nadd items\n## Pay\ncard");
    testing::write_docx(dir / "b.docx", {"Orders are kept"});
    write_text_file(dir / "c.pdf", testing::make_pdf({"Shipping rules"}));
    const auto uncached = read_project_documents(dir.path().string());
    ASSERT_EQ(uncached.size(), 4u);
    ProjectDocumentCache cache;
    const auto key = [](const std::vector<ProjectDocumentSection>& sections) {
        std::vector<std::tuple<std::string, std::string, std::string>> out;
        for (const auto& s : sections) out.emplace_back(s.source_path, s.title, s.body);
        return out;
    };
    for (int reading = 0; reading < 2; ++reading) {
        EXPECT_EQ(key(read_project_documents(dir.path().string(), &cache)), key(uncached)) << reading;
        EXPECT_EQ(cache.documents_read(), 3u) << reading;
    }
}

// Once a document's stamp has settled, the cache answers for it only while
// the stamp stays: a rewrite in place of the same size, its modification
// time put back, changes the change time; a new file of the same size and
// times put in its place has another inode. Either is read again.
TEST_F(ProjectDocumentsTest, TheCacheNeverAnswersForADocumentWhoseStampChanged) {
    ProjectDocumentCache cache;
    const auto bodies = [&] {
        std::vector<std::string> out;
        for (const auto& section : read_project_documents(dir.path().string(), &cache)) out.push_back(section.body);
        return out;
    };
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2'200)); };
    const auto modified = [&](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mtim;
    };
    const auto put_back = [&](const fs::path& path, const timespec& time) {
        const timespec times[2] = {time, time};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const fs::path a = dir / "a.md";
    file("a.md", "## One\nold");
    settle();
    ASSERT_EQ(bodies(), std::vector<std::string>{"old"});
    ASSERT_EQ(bodies(), std::vector<std::string>{"old"});
    const auto read_before = cache.documents_read();

    // In place: same inode, size and modification time; the change time moves.
    const auto time = modified(a);
    {
        std::ofstream out(a, std::ios::binary | std::ios::in);
        out << "## One\nnew";
    }
    put_back(a, time);
    EXPECT_EQ(bodies(), std::vector<std::string>{"new"}) << "answered for a document rewritten in place";
    EXPECT_EQ(cache.documents_read(), read_before + 1);

    // Through a rename: same size and times, another inode.
    settle();
    ASSERT_EQ(bodies(), std::vector<std::string>{"new"});
    write_text_file(dir / "a.tmp", "## One\nfix");
    put_back(dir / "a.tmp", modified(a));
    fs::rename(dir / "a.tmp", a);
    EXPECT_EQ(bodies(), std::vector<std::string>{"fix"}) << "answered for a document replaced by another file";
}

// Requests that read the same large new document at once (a writer
// reloading) take its text once: the others wait for that reading.
TEST_F(ProjectDocumentsTest, ReadingsOfOneNewDocumentAtOnceTakeItsTextOnce) {
    std::string big;
    for (int i = 0; i < 60'000; ++i) big += "## Part " + std::to_string(i) + "\n" + std::string(120, 'x') + "\n";
    file("manual.md", big);
    ProjectDocumentCache cache;
    std::atomic<int> ready{0};
    std::vector<std::future<std::size_t>> readers;
    for (int i = 0; i < 4; ++i) {
        readers.push_back(std::async(std::launch::async, [&] {
            ++ready;
            while (ready.load() < 4) std::this_thread::yield();
            return read_project_documents(dir.path().string(), &cache).size();
        }));
    }
    for (auto& reader : readers) EXPECT_EQ(reader.get(), 60'000u);
    EXPECT_EQ(cache.documents_read(), 1u);
}

TEST_F(ProjectDocumentsTest, TheMaterialOfADocxKeepsItsOpeningAndItsHeadingStyles) {
    using testing::docx_paragraph;
    testing::write_docx_xml(dir / "classes.docx", docx_paragraph("Classes provide a means of bundling data.") +
                                                      docx_paragraph("Scopes", "Heading1") +
                                                      docx_paragraph("# -*- coding: cp1252 -*-"));
    const auto sections = read_project_documents(dir.path().string());
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].title, "classes");
    EXPECT_EQ(sections[0].body, "Classes provide a means of bundling data.");
    EXPECT_EQ(sections[1].title, "Scopes");
    EXPECT_EQ(sections[1].body, "# -*- coding: cp1252 -*-");
}

}  // namespace
}  // namespace qorva

namespace qorva {
namespace omitted_pdf_test {

// A locked PDF and a scan are named with their own reasons, read through a
// cache or not, and a broken one says it is damaged.
TEST(ProjectMaterialOmitted, LockedAndImageOnlyPdfsAreNamedWithTheirReasons) {
    testing::TempDir dir;
    const std::vector<testing::PdfLine> lines = {{"Setup", 16, testing::PdfFont::Bold}, {"Install it.", 11}};
    testing::write_text_file(dir / "guide.md", "## Cart\nadd items");
    testing::write_text_file(dir / "locked.pdf", testing::make_pdf_document(lines, {}, {true, false, 0}));
    testing::write_text_file(dir / "scan.pdf", testing::make_pdf_document(lines, {}, {false, true, 3}));
    testing::write_text_file(dir / "broken.pdf", "%PDF-1.4 not really");
    const std::map<std::string, std::string> reasons = {
        {"broken.pdf", "damaged"}, {"locked.pdf", "locked"}, {"scan.pdf", "no text layer"}};
    ProjectDocumentCache cache;
    for (int reading = 0; reading < 3; ++reading) {
        const auto material = read_project_material(dir.path().string(), reading == 0 ? nullptr : &cache);
        EXPECT_EQ(material.omitted.reasons, reasons) << reading;
        EXPECT_EQ(material.omitted.count, 3u) << reading;
        EXPECT_EQ(material.omitted.reason_counts.at("locked"), 1u) << reading;
        ASSERT_EQ(material.sections.size(), 1u) << reading;
    }
}

}  // namespace omitted_pdf_test
namespace every_file_test {

// Every document of a folder is either read or named with why it is not: a
// format whose text is not read, a DOCX cut short or broken (never "no
// text", which a writer takes for an empty file), text whose encoding
// cannot be told; a UTF-8 file with a Latin-1 line is read whole, one with
// a line no detector tells is read, its items telling that bytes were
// replaced.
TEST(ProjectMaterialOmitted, EveryFileIsReadOrNamedWithItsReason) {
    testing::TempDir dir;
    const auto path = [&](const char* name) { return dir / name; };
    std::vector<std::string> paragraphs;
    for (int i = 0; i < 200; ++i) paragraphs.push_back("Paragraph " + std::to_string(i) + " of the guide, with its words.");
    testing::write_docx(path("whole.docx"), paragraphs);
    const std::string whole = testing::read_text_file(path("whole.docx"));
    // A broken byte inside the compressed body: the archive opens, its body does not read.
    std::string corrupted = whole;
    const auto body_at = corrupted.find("word/document.xml");
    ASSERT_NE(body_at, std::string::npos);
    for (std::size_t i = body_at + 40; i < body_at + 200 && i < corrupted.size(); ++i) corrupted[i] = static_cast<char>(~corrupted[i]);

    struct Case {
        const char* name;
        std::string content;
        const char* reason;  // null: read
    } cases[] = {
        {"notes.doc", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 old Word", "format not read"},
        {"notes.odt", "PK\x03\x04 OpenDocument", "format not read"},
        {"notes.rtf", "{\\rtf1\\ansi Hello}", "format not read"},
        {"cut.docx", whole.substr(0, whole.size() / 2), "damaged"},
        {"corrupted.docx", corrupted, "damaged"},
        {"cut-archive.docx", whole.substr(0, 30), "damaged"},
        // No bytes is no damage, whatever the kind.
        {"empty.docx", "", "empty"},
        {"empty.md", "", "empty"},
        {"empty.pdf", "", "empty"},
        {"blank.txt", " \n\n\t\n", "empty"},
        // Kinds nothing reads, named all the same; HTML is also counted as code.
        {"book.epub", "PK\x03\x04 mimetypeapplication/epub+zip", "not a kind that is read"},
        {"manual.html", "<html><body><h1>Manual</h1></body></html>", "not a kind that is read"},
        {"plan.pages", "PK\x03\x04 index.xml", "not a kind that is read"},
        // A text without an extension is read, whatever its name; a program is not.
        {"NOTES", "Remember to sign the release.\n", nullptr},
        // Notepad's "Unicode", either byte order: text by its byte-order mark, though its ASCII has zero bytes.
        {"LISEZMOI", "\xFF\xFE" + testing::encoded("Signez la version avant de la publier.\n", "UTF-16LE"), nullptr},
        {"LIESMICH", "\xFE\xFF" + testing::encoded("Vor der Freigabe unterschreiben.\n", "UTF-16BE"), nullptr},
        {"sync-client", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\0", 18), "not a kind that is read"},
        {"diagram.png", "\x89PNG\r\n\x1A\n", "not a kind that is read"},
        {"no-text.txt", std::string("\x81\x82\x83\xFE\xFD\xFC\x81\x82", 8), "unknown encoding"},
        {"whole.docx", whole, nullptr},
        {"readme.md", testing::kReadme + testing::encoded("Merci à François pour la révision.\n", "ISO-8859-1") +
                          "\n## Usage\n\nRun it — done.\n", nullptr},
        // A pasted line no detector tells: read, its items telling that bytes were replaced.
        {"pasted.md", testing::kReadme + "Name: \x81\x8D\x8F\x90\n", nullptr},
    };
    std::map<std::string, std::string> reasons;
    for (const auto& c : cases) {
        testing::write_text_file(path(c.name), c.content);
        if (c.reason) reasons[c.name] = c.reason;
    }
    // A DOCX archive without its body, and one whose body is not XML.
    // Source files, key files and hidden files are no material: counted as code, or not at all.
    testing::write_text_file(path("main.cpp"), "int main() {}\n");
    testing::write_text_file(path("Makefile"), "all:\n");
    testing::write_text_file(path(".DS_Store"), "\x00\x00\x00\x01Bud1");
    testing::write_zip(path("no-body.docx"), {{"[Content_Types].xml", "<Types/>"}});
    testing::write_zip(path("not-xml.docx"), {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w:document><w:body>"}});
    reasons["no-body.docx"] = "damaged";
    reasons["not-xml.docx"] = "damaged";

    const auto material = read_project_material(dir.path().string());
    EXPECT_EQ(material.omitted.reasons, reasons);
    EXPECT_EQ(material.omitted.count, reasons.size());
    std::set<std::string> read;
    for (const auto& section : material.sections) {
        read.insert(section.source_path);
        EXPECT_EQ(section.replaced > 0, section.source_path == "pasted.md") << section.source_path << " " << section.title;
    }
    EXPECT_EQ(read, (std::set<std::string>{"LIESMICH", "LISEZMOI", "NOTES", "pasted.md", "readme.md", "whole.docx"}));
    // The inspection names the formats not read among its skipped entries.
    const auto inspection = inspect_project_folder(dir.path().string());
    std::set<std::string> skipped_formats;
    for (const auto& entry : inspection.skipped) {
        if (entry.reason == "document format not read") skipped_formats.insert(entry.path);
    }
    EXPECT_EQ(skipped_formats, (std::set<std::string>{"notes.doc", "notes.odt", "notes.rtf"}));
}

}  // namespace every_file_test
namespace real_manuals_test {

// Manuals as Debian ships them (scripts/install-deps.sh installs their
// packages): R's, set by texinfo through pdfTeX, with a page number and a
// chapter title in each page's running head; libtasn1's (gtk-doc); the
// shared-mime-info spec (DocBook). Read as a project folder's material,
// nearly every outline entry is a title, no title carries a page number,
// and nothing of a manual is left out.
TEST(RealManuals, OutlineEntriesAreTheTitlesOfTheMaterial) {
    const std::vector<std::filesystem::path> manuals = {
        "/usr/share/R/doc/manual/R-intro.pdf", "/usr/share/R/doc/manual/R-admin.pdf", "/usr/share/R/doc/manual/R-data.pdf",
        "/usr/share/doc/libtasn1-doc/libtasn1.pdf", "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf"};
    testing::TempDir dir;
    std::size_t present = 0;
    for (const auto& manual : manuals) {
        if (!std::filesystem::exists(manual)) continue;
        std::filesystem::copy_file(manual, dir / manual.filename());
        ++present;
    }
    if (present == 0) GTEST_SKIP() << "no manual of the Debian packages scripts/install-deps.sh installs";
    const auto material = read_project_material(dir.path().string());
    EXPECT_EQ(material.omitted.count, 0u);
    std::map<std::string, std::set<std::string>> title_keys;  // file -> its titles, with and without their number
    for (const auto& section : material.sections) {
        title_keys[section.source_path].insert(pdf::heading_key(section.title, false));
        title_keys[section.source_path].insert(pdf::heading_key(section.title, true));
    }
    for (const auto& manual : manuals) {
        if (!std::filesystem::exists(manual)) continue;
        const std::string name = manual.filename().string();
        const auto entries = pdf::read_outline(testing::read_text_file(manual), 5000);
        std::size_t counted = 0, titles = 0;
        for (const auto& entry : entries) {
            const auto key = pdf::heading_key(entry.title, false);
            if (key.empty()) continue;
            ++counted;
            if (title_keys[name].count(key) || title_keys[name].count(pdf::heading_key(entry.title, true))) ++titles;
        }
        ASSERT_GT(counted, 10u) << name;
        EXPECT_GE(titles * 100, counted * 95) << name << ": " << titles << " of " << counted << " entries are titles";
        // A title is its entry's text, at most with the section number the
        // page shows before it: no page number joins it.
        for (const auto& section : material.sections) {
            if (section.source_path != name || section.section_index == 1) continue;
            const auto bare = pdf::heading_key(section.title, true);
            bool known = false;
            for (const auto& entry : entries) {
                known = known || pdf::heading_key(entry.title, false) == bare ||
                        pdf::heading_key(entry.title, true) == bare || pdf::heading_key(entry.title, false) == pdf::heading_key(section.title, false);
            }
            EXPECT_TRUE(known || section.title.find(" (p. ") != std::string::npos) << name << ": " << section.title;
        }
    }
}

}  // namespace real_manuals_test
}  // namespace qorva
