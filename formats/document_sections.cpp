#include "formats/document_sections.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include <poppler/cpp/poppler-page.h>
#include <poppler/cpp/poppler-toc.h>

#include "core/text.hpp"
#include "formats/document_load.hpp"
#include "formats/document_text.hpp"
#include "formats/docx_paragraphs.hpp"
#include "formats/font_headings.hpp"

namespace qorva {
namespace {

// Headings deeper than this stay in their section's text, as in Markdown.
constexpr int kDeepestBoundary = 3;
// An outline with more entries than this is a document's index, not its
// chapters; entries past it are not matched.
constexpr std::size_t kOutlineEntryLimit = 5000;
// A line set in a larger font is a heading only when it is short.
constexpr std::size_t kFontHeadingMaxChars = 200;

// One paragraph (DOCX) or text line (PDF): level 1 to 3 for a heading, 0 for
// text.
struct Block {
    int level = 0;
    std::string text;
};

std::size_t line_count(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1; }

std::vector<ProjectDocumentSection> sections_from_blocks(std::string_view path, const std::vector<Block>& blocks) {
    const std::string source_path(path);
    std::vector<ProjectDocumentSection> sections;
    std::string title = document_file_stem(path);
    std::string body;
    std::uint64_t start = 1;
    std::uint64_t line = 1;  // the first line of the block at hand
    std::uint64_t last = 0;  // the last line of the section being built
    bool heading_seen = false;
    const auto close = [&] {
        const std::string trimmed(trim_white_space(body));
        // The opening before the first heading counts only when it holds
        // text; a heading's section stays even when empty.
        if (heading_seen || !trimmed.empty()) {
            sections.push_back({title, trimmed, source_path, std::nullopt, sections.size() + 1, start,
                                std::max(last, start)});
        }
        body.clear();
    };
    for (const auto& block : blocks) {
        const auto lines = line_count(block.text);
        const std::string heading = block.level >= 1 && block.level <= kDeepestBoundary ? text::fold_white_space(block.text) : "";
        if (!heading.empty()) {
            close();
            heading_seen = true;
            title = heading;
            start = line;
        } else {
            if (!body.empty()) body += '\n';
            body += block.text;
        }
        last = line + lines - 1;
        line += lines;
    }
    close();
    return sections;
}

// ---- DOCX -----------------------------------------------------------------

// Headings by style or outline level; a document that marks none (its
// headings only made bold or larger) is read by its type, and a title
// alone marks no structure.
std::vector<ProjectDocumentSection> docx_sections(std::string_view path, std::string_view bytes) {
    const auto paragraphs = docx_paragraphs(bytes);
    std::vector<Block> blocks;
    blocks.reserve(paragraphs.size());
    std::size_t styled = 0;
    for (const auto& paragraph : paragraphs) {
        if (paragraph.level > 0) ++styled;
        blocks.push_back({paragraph.level, paragraph.text});
    }
    if (styled <= 1) {
        std::vector<TypesetLine> lines;
        lines.reserve(paragraphs.size());
        std::vector<std::size_t> at;  // the block of each line
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            if (!paragraphs[i].in_flow) continue;
            lines.push_back({paragraphs[i].text, paragraphs[i].size, paragraphs[i].bold});
            at.push_back(i);
        }
        const auto levels = typeset_heading_levels(lines);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (blocks[at[i]].level == 0) blocks[at[i]].level = levels[i];
        }
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].level > 0) blocks[i].text = paragraphs[i].heading;
    }
    return sections_from_blocks(path, blocks);
}

// ---- PDF ------------------------------------------------------------------

struct PdfLine {
    std::string text;
    double font_size = 0;  // the largest on the line
};

// The page's words joined into lines: a word starts a new line when its
// baseline is not the line's (half a line's height away) or it stands left
// of where the line has got to.
void page_lines(const poppler::page& page, std::vector<PdfLine>& out) {
    const auto boxes = page.text_list(poppler::page::text_list_include_font);
    double top = 0, height = 0, right = 0;
    bool open = false, space_after = false;
    for (const auto& box : boxes) {
        const auto bbox = box.bbox();
        const auto utf8 = box.text().to_utf8();
        const std::string word(utf8.begin(), utf8.end());
        const double size = box.has_font_info() ? box.get_font_size() : 0;
        const bool same_line = open && std::abs(bbox.y() - top) <= std::max(height, bbox.height()) / 2 &&
                               bbox.x() + 0.5 >= right - std::max(height, bbox.height());
        if (!same_line) {
            out.push_back({});
            top = bbox.y();
            height = bbox.height();
        } else if (space_after || bbox.x() - right > std::max(height, bbox.height()) * 0.2) {
            // Poppler marks most spaces; a gap wider than a narrow space is
            // one too.
            out.back().text += ' ';
        }
        out.back().text += word;
        out.back().font_size = std::max(out.back().font_size, size);
        right = bbox.x() + bbox.width();
        space_after = box.has_space_after();
        open = true;
    }
}

void outline_entries(const poppler::toc_item& item, int depth, std::vector<Block>& out) {
    for (const auto* child : item.children()) {
        if (out.size() >= kOutlineEntryLimit) return;
        const auto utf8 = child->title().to_utf8();
        out.push_back({depth, text::fold_white_space(text::lossy(std::string_view(utf8.data(), utf8.size())))});
        outline_entries(*child, depth + 1, out);
    }
}

// The outline's entries, in order, found among the lines: each entry is the
// first line after the previous one that reads as its title. An entry that
// matches no line names no section. Each line is folded once: an entry that
// matches nothing is compared with every line after the previous match.
void mark_outline(const std::vector<PdfLine>& lines, const std::vector<Block>& entries, std::vector<Block>& blocks) {
    std::vector<std::string> folded;
    folded.reserve(lines.size());
    for (const auto& line : lines) folded.push_back(text::fold_white_space(line.text));
    std::size_t from = 0;
    for (const auto& entry : entries) {
        if (entry.text.empty()) continue;
        for (std::size_t i = from; i < folded.size(); ++i) {
            const auto& line = folded[i];
            if (line == entry.text || (line.starts_with(entry.text) && line.size() <= entry.text.size() + 8)) {
                blocks[i].level = entry.level;
                from = i + 1;
                break;
            }
        }
    }
}

bool has_word_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x80 || std::isalnum(c); });
}

// Without an outline: the font size that most characters are set in is the
// text's, and a short line set at least a point (and 15 %) larger is a
// heading; the three largest such sizes are levels 1 to 3.
void mark_larger_fonts(const std::vector<PdfLine>& lines, std::vector<Block>& blocks) {
    std::map<double, std::size_t> characters;
    for (const auto& line : lines) {
        if (line.font_size > 0) characters[std::round(line.font_size * 2) / 2] += line.text.size();
    }
    if (characters.empty()) return;
    const double body = std::max_element(characters.begin(), characters.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first;
    const double threshold = std::max(body + 1.0, body * 1.15);
    std::vector<double> sizes;
    for (const auto& [size, count] : characters) {
        if (size >= threshold) sizes.push_back(size);
    }
    std::sort(sizes.rbegin(), sizes.rend());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double size = std::round(lines[i].font_size * 2) / 2;
        if (size < threshold || lines[i].text.size() > kFontHeadingMaxChars || !has_word_character(lines[i].text)) continue;
        const auto rank = std::find(sizes.begin(), sizes.end(), size) - sizes.begin();
        blocks[i].level = static_cast<int>(std::min<std::ptrdiff_t>(rank + 1, kDeepestBoundary));
    }
}

// A heading set over two lines is one heading.
std::vector<Block> joined_headings(std::vector<Block> blocks, const std::vector<PdfLine>& lines) {
    std::vector<Block> out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!out.empty() && blocks[i].level > 0 && i > 0 && blocks[i - 1].level == blocks[i].level &&
            lines[i - 1].font_size == lines[i].font_size && out.back().text.size() + blocks[i].text.size() < kFontHeadingMaxChars) {
            out.back().text += ' ' + blocks[i].text;
            continue;
        }
        out.push_back(std::move(blocks[i]));
    }
    return out;
}

std::vector<ProjectDocumentSection> pdf_sections(std::string_view path, std::string_view bytes) {
    const auto pdf = document_load::load_pdf(bytes);
    std::vector<PdfLine> lines;
    for (int i = 0; i < pdf.document->pages(); ++i) {
        std::unique_ptr<poppler::page> page(pdf.document->create_page(i));
        if (page) page_lines(*page, lines);
    }
    std::vector<Block> blocks;
    blocks.reserve(lines.size());
    for (const auto& line : lines) blocks.push_back({0, text::lossy(line.text)});

    std::vector<Block> entries;
    std::unique_ptr<poppler::toc> toc(pdf.document->create_toc());
    if (toc && toc->root()) outline_entries(*toc->root(), 1, entries);
    if (!entries.empty()) {
        mark_outline(lines, entries, blocks);
        return sections_from_blocks(path, blocks);
    }
    mark_larger_fonts(lines, blocks);
    return sections_from_blocks(path, joined_headings(std::move(blocks), lines));
}

}  // namespace

std::vector<ProjectDocumentSection> project_document_sections(std::string_view path, std::string_view bytes) {
    const std::string kind = project_document_extension(path);
    if (kind == "docx") return docx_sections(path, bytes);
    if (kind == "pdf") return pdf_sections(path, bytes);
    return split_markdown_sections(path, project_document_kind(path, bytes));
}

}  // namespace qorva
