// PDFs laid out as writers' tools lay them out, built object by object: many
// pages, a regular, a bold, a code and a Unicode font, lines set beside
// each other, outline entries that point at a place on a page, turned
// pages, a locked file and an image-only scan.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace qorva::testing {

// Heavy is the Unicode font's heavier face (a Chinese or Japanese heading
// font), named by PdfOptions::heavy_font.
enum class PdfFont { Regular, Bold, Code, Unicode, Heavy };

struct PdfLine {
    std::string text;  // ASCII for the first three fonts, any UTF-8 for Unicode
    int size = 11;
    PdfFont font = PdfFont::Regular;
    int page = 0;
    int space_before = 4;  // points between this line and the one above
    int x = 72;            // where it starts, from the page's left edge
    // Where its top stands, in points from the page's head, out of the flow
    // of the lines before it (a column set beside another); 0: in the flow.
    int y = 0;
};

// An outline entry: its depth, its title (UTF-8) and the line it points
// at, the destination raised `raise` points above that line's top (LaTeX
// puts it a line above the heading); with no line, it names `page` only.
struct PdfBookmark {
    int depth = 1;
    std::string title;
    std::optional<std::size_t> line;
    int page = 0;
    int raise = 0;
};

struct PdfOptions {
    bool locked = false;      // encrypted for a user password the reader lacks
    bool image_only = false;  // every page a scanned image, no text at all
    int pages = 0;            // at least one more than the lines' last page
    int rotate = 0;           // every page's /Rotate: shown turned by so many degrees
    std::string heavy_font = "SimHei";
};

namespace pdf_detail {

inline std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// UTF-16BE with its byte-order mark, as a hex string: a PDF text string.
inline std::string text_string(const std::string& utf8) {
    std::string out = "<FEFF";
    text::Utf8Reader reader(utf8);
    char hex[8];
    const auto unit = [&](unsigned value) {
        std::snprintf(hex, sizeof hex, "%04X", value);
        out += hex;
    };
    while (!reader.done()) {
        const char32_t c = reader.next();
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(static_cast<unsigned>(c));
        }
    }
    return out + ">";
}

}  // namespace pdf_detail

inline std::string make_pdf_document(const std::vector<PdfLine>& lines, const std::vector<PdfBookmark>& outline = {},
                                     PdfOptions options = {}) {
    int pages = options.pages;
    for (const auto& line : lines) pages = std::max(pages, line.page + 1);
    pages = std::max(pages, 1);
    // The Unicode font shows each code point by a one-byte code of its own;
    // its ToUnicode map gives the text back.
    std::map<char32_t, int> codes;
    for (const auto& line : lines) {
        if (line.font != PdfFont::Unicode && line.font != PdfFont::Heavy) continue;
        text::Utf8Reader reader(line.text);
        while (!reader.done()) {
            const char32_t c = reader.next();
            if (!codes.count(c)) codes[c] = 0x21 + static_cast<int>(codes.size());
        }
    }
    // Each page's content, and where each line's top is (from the foot).
    std::vector<std::string> content(static_cast<std::size_t>(pages));
    std::vector<int> y(static_cast<std::size_t>(pages), 770);
    std::vector<int> line_top(lines.size());
    const char* font_names[] = {"/F1", "/F2", "/F3", "/F4", "/F5"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        auto& at = y[static_cast<std::size_t>(line.page)];
        if (line.y > 0) at = 792 - line.y + line.space_before;
        at -= line.space_before;
        line_top[i] = at;
        at -= line.size;
        std::string shown;
        if (line.font == PdfFont::Unicode || line.font == PdfFont::Heavy) {
            text::Utf8Reader reader(line.text);
            char hex[4];
            shown = "<";
            while (!reader.done()) {
                std::snprintf(hex, sizeof hex, "%02X", codes[reader.next()]);
                shown += hex;
            }
            shown += ">";
        } else {
            shown = "(" + pdf_detail::escaped(line.text) + ")";
        }
        content[static_cast<std::size_t>(line.page)] += "BT " + std::string(font_names[static_cast<int>(line.font)]) + " " +
                                                        std::to_string(line.size) + " Tf 1 0 0 1 " + std::to_string(line.x) + " " +
                                                        std::to_string(at + 2) + " Tm " + shown + " Tj ET\n";
    }
    if (options.image_only) {
        for (auto& page : content) page = "q 468 0 0 648 72 72 cm /Im1 Do Q\n";
    }

    // Objects: 1 catalog, 2 pages, 3-6 fonts, 7 the ToUnicode map, 8 the
    // image, 9 the outline root, 10 the heavy font; then each page and its
    // content; then the outline's entries.
    std::vector<std::string> objects(10);
    const auto ref = [](std::size_t object) { return std::to_string(object) + " 0 R"; };
    const std::size_t first_page = 11;
    const auto page_object = [&](int page) { return first_page + 2 * static_cast<std::size_t>(page); };
    const std::size_t first_entry = first_page + 2 * static_cast<std::size_t>(pages);
    objects[0] = "<< /Type /Catalog /Pages 2 0 R" + std::string(outline.empty() ? "" : " /Outlines 9 0 R") + " >>";
    std::string kids;
    for (int p = 0; p < pages; ++p) kids += ref(page_object(p)) + " ";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>";
    objects[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    // Ideographs a full em wide, other characters about as wide as
    // Helvetica's: a space the width of an em would part words as a gutter.
    std::map<int, char32_t> by_code;
    for (const auto& [c, code] : codes) by_code[code] = c;
    std::string widths;
    for (int code = 0x20; code <= 0xFF; ++code) {
        const auto found = by_code.find(code);
        widths += found != by_code.end() && found->second < 0x2E80 ? "556 " : "1000 ";
    }
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /UnicodeSans /FirstChar 32 /LastChar 255 /Widths [" + widths +
                 "] /ToUnicode 7 0 R >>";
    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Fixture def /CMapType 2 def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n";
    if (!codes.empty()) {
        cmap += std::to_string(codes.size()) + " beginbfchar\n";
        for (const auto& [c, code] : codes) {
            char entry[64];
            std::string utf8;
            text::append_utf8(utf8, c);
            const std::string target = "<" + pdf_detail::text_string(utf8).substr(5);  // no byte-order mark in a CMap
            std::snprintf(entry, sizeof entry, "<%02X> ", code);
            cmap += entry + target + "\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap CMapName currentdict /CMap defineresource pop end end";
    objects[6] = "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream";
    objects[9] = "<< /Type /Font /Subtype /Type1 /BaseFont /" + options.heavy_font +
                 " /FirstChar 32 /LastChar 255 /Widths [" + widths + "] /ToUnicode 7 0 R >>";
    objects[7] = "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                 "/Length 4 >>\nstream\n\x10\x80\x80\x10\nendstream";
    for (int p = 0; p < pages; ++p) {
        const auto& text = content[static_cast<std::size_t>(p)];
        const std::string rotate = options.rotate ? " /Rotate " + std::to_string(options.rotate) : "";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]" + rotate + " /Contents " + ref(page_object(p) + 1) +
                          " /Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 6 0 R /F5 10 0 R >> /XObject << /Im1 8 0 R >> >> >>");
        objects.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "endstream");
    }
    if (!outline.empty()) {
        const std::size_t n = outline.size();
        std::vector<std::size_t> parent(n, 9);
        std::map<std::size_t, std::vector<std::size_t>> children;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i; j-- > 0;) {
                if (outline[j].depth < outline[i].depth) {
                    parent[i] = first_entry + j;
                    break;
                }
            }
            children[parent[i]].push_back(first_entry + i);
        }
        const auto family = [&](std::size_t object) {
            const auto found = children.find(object);
            if (found == children.end()) return std::string();
            const auto& list = found->second;
            return " /First " + ref(list.front()) + " /Last " + ref(list.back()) + " /Count " + std::to_string(list.size());
        };
        objects[8] = "<< /Type /Outlines" + family(9) + " >>";
        for (std::size_t i = 0; i < n; ++i) {
            const auto& entry = outline[i];
            const int page = entry.line ? lines[*entry.line].page : entry.page;
            const std::string dest = entry.line ? "/XYZ " + std::to_string(lines[*entry.line].x) + " " +
                                                      std::to_string(line_top[*entry.line] + entry.raise) + " null"
                                                : "/Fit";
            const auto& siblings = children[parent[i]];
            const auto at = std::find(siblings.begin(), siblings.end(), first_entry + i) - siblings.begin();
            std::string object = "<< /Title " + pdf_detail::text_string(entry.title) + " /Parent " + ref(parent[i]) +
                                 " /Dest [" + ref(page_object(page)) + " " + dest + "]";
            if (at > 0) object += " /Prev " + ref(siblings[at - 1]);
            if (at + 1 < static_cast<std::ptrdiff_t>(siblings.size())) object += " /Next " + ref(siblings[at + 1]);
            objects.push_back(object + family(first_entry + i) + " >>");
        }
    } else {
        objects[8] = "<< /Type /Outlines >>";
    }
    std::string trailer_extra;
    if (options.locked) {
        // The standard security handler with an owner and a user key that
        // no empty password opens: the reader must ask for a password.
        objects.push_back("<< /Filter /Standard /V 1 /R 2 /O <" + std::string(64, 'A') + "> /U <" + std::string(64, 'B') +
                          "> /P -4 >>");
        trailer_extra = " /Encrypt " + ref(objects.size()) + " /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]";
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
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailer_extra + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace qorva::testing
