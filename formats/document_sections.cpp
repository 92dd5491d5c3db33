#include "formats/document_sections.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "formats/document_load.hpp"
#include "formats/document_text.hpp"
#include "formats/docx_paragraphs.hpp"
#include "formats/font_headings.hpp"
#include "formats/pdf_headings.hpp"
#include "formats/text_encoding.hpp"

namespace qorva {
namespace {

// Headings deeper than this stay in their section's text, as in Markdown.
constexpr int kDeepestBoundary = 3;

// One paragraph (DOCX) or text line (PDF): level 1 to 3 for a heading, 0 for
// text. A heading with a `title` of its own is named by it and keeps its
// text as the section's first line.
struct Block {
    int level = 0;
    std::string text;
    std::string title;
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
        if (!block.title.empty() && block.level >= 1 && block.level <= kDeepestBoundary) {
            close();
            heading_seen = true;
            title = block.title;
            start = line;
            body = block.text;
        } else if (!heading.empty()) {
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

// Headings by style or outline level, and by their type where they are
// only formatted (made bold or larger, standing alone): in a document that
// marks none, and beside styled ones in a document that marks some (a
// heading the writer formatted by hand among those set by style). Such a
// heading takes the level of a styled heading set in the same type, or
// stands below the deepest styled level; a title alone marks no
// structure. A short bold line taken for a heading cuts a section in two
// and loses nothing; a heading left as text would hide its section in the
// one before.
std::vector<ProjectDocumentSection> docx_sections(std::string_view path, std::string_view bytes) {
    const auto paragraphs = docx_paragraphs(bytes);
    std::vector<Block> blocks;
    blocks.reserve(paragraphs.size());
    std::size_t styled = 0;
    int deepest = 0;
    for (const auto& paragraph : paragraphs) {
        if (paragraph.level > 0) {
            ++styled;
            deepest = std::max(deepest, paragraph.level);
        }
        blocks.push_back({paragraph.level, paragraph.text});
    }
    std::vector<TypesetLine> lines;
    lines.reserve(paragraphs.size());
    std::vector<std::size_t> at;  // the block of each line
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (!paragraphs[i].in_flow || (styled > 1 && paragraphs[i].level > 0)) continue;
        lines.push_back({paragraphs[i].text, paragraphs[i].size, paragraphs[i].bold});
        at.push_back(i);
    }
    const auto levels = typeset_heading_levels(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto& block = blocks[at[i]];
        if (block.level != 0 || levels[i] == 0) continue;
        if (styled <= 1) {
            block.level = levels[i];
            continue;
        }
        const auto& paragraph = paragraphs[at[i]];
        const auto same_type = std::find_if(paragraphs.begin(), paragraphs.end(), [&](const DocxParagraph& other) {
            return other.level > 0 && other.bold == paragraph.bold && std::abs(other.size - paragraph.size) < 0.5 && other.size > 0;
        });
        block.level = same_type != paragraphs.end() ? same_type->level : std::min(deepest + 1, kDeepestBoundary);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].level > 0) blocks[i].text = paragraphs[i].heading;
    }
    return sections_from_blocks(path, blocks);
}

// ---- PDF ------------------------------------------------------------------

std::vector<ProjectDocumentSection> pdf_sections(std::string_view path, std::string_view bytes) {
    std::vector<Block> blocks;
    for (auto& line : pdf::heading_lines(bytes, document_file_stem(path))) blocks.push_back({line.level, std::move(line.text), std::move(line.title)});
    return sections_from_blocks(path, blocks);
}

}  // namespace

std::vector<ProjectDocumentSection> project_document_sections(std::string_view path, std::string_view bytes) {
    const std::string kind = project_document_extension(path);
    if (kind == "docx") return docx_sections(path, bytes);
    if (kind == "pdf") return pdf_sections(path, bytes);
    if (is_text_document_kind(kind) || is_text_without_extension(path, bytes)) {
        auto decoded = decode_document_text_noting(bytes);
        auto sections = split_markdown_sections(path, decoded.text);
        // Every item of the file says its text was mended, wherever the stray bytes were.
        for (auto& section : sections) section.replaced = decoded.replaced;
        return sections;
    }
    return split_markdown_sections(path, project_document_kind(path, bytes));
}

}  // namespace qorva
