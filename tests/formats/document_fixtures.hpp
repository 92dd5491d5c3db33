// Small real documents written by the tests themselves: a one-page PDF
// built object by object with a correct cross-reference table, and a DOCX
// archive holding only its word/document.xml.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/zip_fixture.hpp"

namespace qorva::testing {

struct PdfText {
    std::string text;  // ASCII, no parentheses or backslashes
    int size = 18;     // points
};

// An outline entry: its depth (1 for the top level) and its title.
struct PdfOutlineEntry {
    int depth = 1;
    std::string title;
};

// One page showing each line with the standard Helvetica font at its size,
// and the outline (bookmarks) given, in order.
inline std::string make_pdf_lines(const std::vector<PdfText>& lines, const std::vector<PdfOutlineEntry>& outline = {}) {
    std::string content = "BT 72 760 Td\n";
    for (const auto& line : lines) {
        content += "/F1 " + std::to_string(line.size) + " Tf 0 -" + std::to_string(line.size + 6) + " Td (" + line.text +
                   ") Tj\n";
    }
    content += "ET\n";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R" + std::string(outline.empty() ? "" : " /Outlines 6 0 R") + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    if (!outline.empty()) {
        // Object 6 is the outline's root; entry i is object 7 + i. Each
        // entry's parent is the nearest earlier entry one level up.
        const auto ref = [](std::size_t object) { return std::to_string(object) + " 0 R"; };
        const std::size_t n = outline.size();
        std::vector<std::size_t> parent(n, 6);
        std::vector<std::vector<std::size_t>> kids(n + 7);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i; j-- > 0;) {
                if (outline[j].depth < outline[i].depth) {
                    parent[i] = 7 + j;
                    break;
                }
            }
            kids[parent[i]].push_back(7 + i);
        }
        const auto family = [&](std::size_t object) {
            const auto& list = kids[object];
            if (list.empty()) return std::string();
            return " /First " + ref(list.front()) + " /Last " + ref(list.back()) + " /Count " + std::to_string(list.size());
        };
        objects.push_back("<< /Type /Outlines" + family(6) + " >>");
        for (std::size_t i = 0; i < n; ++i) {
            const auto& siblings = kids[parent[i]];
            const auto at = std::find(siblings.begin(), siblings.end(), 7 + i) - siblings.begin();
            std::string entry = "<< /Title (" + outline[i].title + ") /Parent " + ref(parent[i]) + " /Dest [3 0 R /Fit]";
            if (at > 0) entry += " /Prev " + ref(siblings[at - 1]);
            if (at + 1 < static_cast<std::ptrdiff_t>(siblings.size())) entry += " /Next " + ref(siblings[at + 1]);
            objects.push_back(entry + family(7 + i) + " >>");
        }
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// One page showing each line (ASCII) at 18 points.
inline std::string make_pdf(const std::vector<std::string>& lines) {
    std::vector<PdfText> texts;
    for (const auto& line : lines) texts.push_back({line, 18});
    return make_pdf_lines(texts);
}

inline constexpr const char* kDocxNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A DOCX from the inner XML of its body and, when given, its styles part.
inline void write_docx_xml(const std::filesystem::path& path, const std::string& body, const std::string& styles = {}) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
    std::vector<ZipEntry> entries = {
        {"[Content_Types].xml", "<Types/>"},
        {"word/document.xml", head + "<w:document xmlns:w=\"" + kDocxNamespace + "\"><w:body>" + body + "</w:body></w:document>"}};
    if (!styles.empty()) {
        entries.push_back({"word/styles.xml", head + "<w:styles xmlns:w=\"" + kDocxNamespace + "\">" + styles + "</w:styles>"});
    }
    write_zip(path, entries);
}

// A DOCX as Word writes one: the namespaces of text boxes and drawings
// declared on its parts, and other parts (word/footnotes.xml, ...) given by
// name and inner XML of their root element (w:footnotes, ...).
struct DocxPart {
    std::string name;
    std::string root;   // the root element's name
    std::string inner;  // its inner XML
};

inline std::string docx_namespaces() {
    return std::string(" xmlns:w=\"") + kDocxNamespace +
           "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
           " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\""
           " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
           " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
           " xmlns:v=\"urn:schemas-microsoft-com:vml\" mc:Ignorable=\"wps\"";
}

inline void write_docx_parts(const std::filesystem::path& path, const std::string& body, const std::string& styles,
                             const std::vector<DocxPart>& parts) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
    std::vector<ZipEntry> entries = {
        {"[Content_Types].xml", "<Types/>"},
        {"word/document.xml", head + "<w:document" + docx_namespaces() + "><w:body>" + body + "</w:body></w:document>"}};
    if (!styles.empty()) {
        entries.push_back({"word/styles.xml", head + "<w:styles" + docx_namespaces() + ">" + styles + "</w:styles>"});
    }
    for (const auto& part : parts) {
        entries.push_back({part.name, head + "<" + part.root + docx_namespaces() + ">" + part.inner + "</" + part.root + ">"});
    }
    write_zip(path, entries);
}

// One paragraph, with a paragraph style id and an outline level when given.
inline std::string docx_paragraph(const std::string& text, const std::string& style = {}, int outline_level = -1) {
    std::string properties;
    if (!style.empty()) properties += "<w:pStyle w:val=\"" + style + "\"/>";
    if (outline_level >= 0) properties += "<w:outlineLvl w:val=\"" + std::to_string(outline_level) + "\"/>";
    return "<w:p>" + (properties.empty() ? "" : "<w:pPr>" + properties + "</w:pPr>") + "<w:r><w:t xml:space=\"preserve\">" +
           text + "</w:t></w:r></w:p>";
}

// A DOCX whose body holds one paragraph per text.
inline void write_docx(const std::filesystem::path& path, const std::vector<std::string>& paragraphs) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    for (const auto& paragraph : paragraphs) xml += "<w:p><w:r><w:t>" + paragraph + "</w:t></w:r></w:p>";
    xml += "</w:body></w:document>";
    write_zip(path, {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", xml}});
}

}  // namespace qorva::testing
