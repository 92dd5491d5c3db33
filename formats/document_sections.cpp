#include "formats/document_sections.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "formats/document_load.hpp"
#include "formats/document_text.hpp"
#include "formats/pdf_headings.hpp"

namespace qorva {
namespace {

// Headings deeper than this stay in their section's text, as in Markdown.
constexpr int kDeepestBoundary = 3;
// A title's own style chain is followed this far (a loop in "basedOn" ends it).
constexpr int kStyleChainLimit = 16;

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

struct StyleFacts {
    std::optional<int> level;  // 1-9 for a heading; nullopt when the style says nothing
    std::string based_on;
};

// "heading 2", "Heading2" and "Title" as Word and pandoc name and id them;
// a localised Word keeps the English style name in styles.xml.
std::optional<int> level_of_style_name(std::string_view name) {
    const std::string lower = text::ascii_lower(text::fold_white_space(name));
    if (lower == "title") return 1;
    std::string_view rest(lower);
    if (!rest.starts_with("heading")) return std::nullopt;
    rest.remove_prefix(7);
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    if (rest.size() != 1 || rest[0] < '1' || rest[0] > '9') return std::nullopt;
    return rest[0] - '0';
}

// w:outlineLvl counts from 0; 9 is body text.
std::optional<int> level_of_outline(const pugi::xml_node& properties) {
    const auto outline = properties.child("w:outlineLvl");
    if (!outline) return std::nullopt;
    const int value = outline.attribute("w:val").as_int(9);
    return value >= 0 && value < 9 ? std::optional<int>(value + 1) : std::optional<int>(0);
}

std::map<std::string, StyleFacts> paragraph_styles(const pugi::xml_document* styles) {
    std::map<std::string, StyleFacts> out;
    if (!styles) return out;
    for (const auto& style : styles->child("w:styles").children("w:style")) {
        if (std::string_view(style.attribute("w:type").as_string("paragraph")) != "paragraph") continue;
        StyleFacts facts;
        facts.level = level_of_outline(style.child("w:pPr"));
        if (!facts.level) facts.level = level_of_style_name(style.child("w:name").attribute("w:val").as_string());
        facts.based_on = style.child("w:basedOn").attribute("w:val").as_string();
        out[style.attribute("w:styleId").as_string()] = std::move(facts);
    }
    return out;
}

int level_of_style(const std::map<std::string, StyleFacts>& styles, std::string id) {
    for (int step = 0; step < kStyleChainLimit && !id.empty(); ++step) {
        const auto found = styles.find(id);
        if (found == styles.end()) return level_of_style_name(id).value_or(0);
        if (found->second.level) return *found->second.level;
        id = found->second.based_on;
    }
    return 0;
}

void docx_blocks(const pugi::xml_node& node, const std::map<std::string, StyleFacts>& styles, std::vector<Block>& out) {
    for (const auto& child : node.children()) {
        const std::string_view name = child.name();
        if (name == "w:p") {
            const auto properties = child.child("w:pPr");
            int level = level_of_outline(properties).value_or(-1);
            if (level < 0) level = level_of_style(styles, properties.child("w:pStyle").attribute("w:val").as_string());
            Block block{level, {}};
            document_load::collect_run_text(child, block.text);
            while (!block.text.empty() && block.text.back() == '\n') block.text.pop_back();
            block.text = text::lossy(block.text);
            out.push_back(std::move(block));
        } else {
            docx_blocks(child, styles, out);
        }
    }
}

std::vector<ProjectDocumentSection> docx_sections(std::string_view path, std::string_view bytes) {
    const auto docx = document_load::load_docx(bytes, true);
    const auto styles = paragraph_styles(docx.styles.get());
    std::vector<Block> blocks;
    docx_blocks(docx.body->child("w:document").child("w:body"), styles, blocks);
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
    return split_markdown_sections(path, project_document_kind(path, bytes));
}

}  // namespace qorva
