#include "formats/markdown_sections.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace qorva {
namespace {

struct Heading {
    std::size_t line = 0;  // 0-based index into the lines
    int level = 0;
    std::string title;
    std::size_t body = 0;  // the first line after the heading (a Setext heading's underline)
};

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // A final line break ends the last line; it does not start another.
    if (lines.size() > 1 && lines.back().empty() && text.ends_with('\n')) lines.pop_back();
    return lines;
}

std::optional<Heading> heading_of(std::string_view line) {
    const std::string_view trimmed = trim_white_space(line);
    std::size_t level = 0;
    while (level < trimmed.size() && trimmed[level] == '#') ++level;
    if (level == 0 || level > 6) return std::nullopt;
    if (level < trimmed.size() && trimmed[level] != ' ' && trimmed[level] != '\t') return std::nullopt;
    std::string_view title = trim_white_space(trimmed.substr(level));
    while (!title.empty() && title.back() == '#') title.remove_suffix(1);
    return Heading{0, static_cast<int>(level), std::string(trim_white_space(title))};
}

// Leading spaces of a line (a tab counts as four).
std::size_t indentation(std::string_view line) {
    std::size_t width = 0;
    for (const char c : line) {
        if (c == ' ') ++width;
        else if (c == '\t') width += 4;
        else break;
    }
    return width;
}

bool is_blank(std::string_view line) { return trim_white_space(line).empty(); }

// A Setext underline: "=" (level 1) or "-" (level 2) repeated, indented
// less than four spaces, nothing else on the line but trailing white space.
int setext_level(std::string_view line) {
    if (indentation(line) > 3) return 0;
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty() || (trimmed[0] != '=' && trimmed[0] != '-')) return 0;
    if (trimmed.find_first_not_of(trimmed[0]) != std::string_view::npos) return 0;
    return trimmed[0] == '=' ? 1 : 2;
}

// "***", "---", "___" (three or more, spaces between allowed): a thematic
// break, which ends a paragraph.
bool is_thematic_break(std::string_view line) {
    if (indentation(line) > 3) return false;
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty() || (trimmed[0] != '*' && trimmed[0] != '-' && trimmed[0] != '_')) return false;
    std::size_t marks = 0;
    for (const char c : trimmed) {
        if (c == trimmed[0]) ++marks;
        else if (c != ' ' && c != '\t') return false;
    }
    return marks >= 3;
}

// A line that opens a block of its own rather than continuing a paragraph
// (a list item, a quote); a Setext underline under it is a thematic break.
bool opens_block(std::string_view line) {
    if (indentation(line) > 3) return false;
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.starts_with('>')) return true;
    if (trimmed.size() >= 2 && (trimmed[0] == '-' || trimmed[0] == '*' || trimmed[0] == '+') &&
        (trimmed[1] == ' ' || trimmed[1] == '\t')) {
        return true;
    }
    std::size_t digits = 0;
    while (digits < trimmed.size() && digits < 9 && trimmed[digits] >= '0' && trimmed[digits] <= '9') ++digits;
    return digits > 0 && digits + 1 < trimmed.size() && (trimmed[digits] == '.' || trimmed[digits] == ')') &&
           (trimmed[digits + 1] == ' ' || trimmed[digits + 1] == '\t');
}

// A fence's marker ("```" or "~~~", three or more), or empty.
std::string_view fence_of(std::string_view line) {
    if (indentation(line) > 3) return {};
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty() || (trimmed[0] != '`' && trimmed[0] != '~')) return {};
    const auto length = std::min(trimmed.find_first_not_of(trimmed[0]), trimmed.size());
    return length >= 3 ? trimmed.substr(0, length) : std::string_view();
}

// The end of YAML front matter ("---" on the first line to the next "---"
// or "..."), or 0 without one: its lines are the document's metadata, not
// a paragraph with an underline.
std::size_t front_matter_end(const std::vector<std::string_view>& lines) {
    if (lines.empty() || trim_white_space(lines[0]) != "---") return 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto trimmed = trim_white_space(lines[i]);
        if (trimmed == "---" || trimmed == "...") return i + 1;
    }
    return 0;
}

// The headings of the text, ATX ("#" lines) and Setext (a paragraph
// underlined with "=" or "-"), outside fenced code, as CommonMark reads
// them: an underline after a blank line, a list item, a quote or a heading
// is no underline ("---" is then a thematic break), and a Setext heading's
// title is its whole paragraph.
std::vector<Heading> find_headings(const std::vector<std::string_view>& lines) {
    std::vector<Heading> headings;
    std::string_view fence;
    // The first line of the paragraph being read, if any; npos otherwise.
    std::size_t paragraph = std::string_view::npos;
    // A paragraph of a list item or a quote: its lines, lazy ones without
    // the marker included, continue it, and no underline makes it a heading
    // of the document.
    constexpr std::size_t kContained = std::string_view::npos - 1;
    for (std::size_t i = front_matter_end(lines); i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (!fence.empty()) {
            const auto closing = fence_of(line);
            if (!closing.empty() && closing[0] == fence[0] && closing.size() >= fence.size() &&
                trim_white_space(line).size() == closing.size()) {
                fence = {};
            }
            continue;
        }
        if (const auto opening = fence_of(line); !opening.empty()) {
            fence = opening;
            paragraph = std::string_view::npos;
            continue;
        }
        if (is_blank(line)) {
            paragraph = std::string_view::npos;
            continue;
        }
        if (auto heading = heading_of(line); heading && indentation(line) <= 3) {
            heading->line = i;
            heading->body = i + 1;
            headings.push_back(std::move(*heading));
            paragraph = std::string_view::npos;
            continue;
        }
        if (const int level = setext_level(line); level > 0 && paragraph != std::string_view::npos && paragraph != kContained) {
            std::string title;
            for (std::size_t j = paragraph; j < i; ++j) {
                if (!title.empty()) title += ' ';
                title += trim_white_space(lines[j]);
            }
            headings.push_back({paragraph, level, text::fold_white_space(title), i + 1});
            paragraph = std::string_view::npos;
            continue;
        }
        if (is_thematic_break(line)) {
            paragraph = std::string_view::npos;
            continue;
        }
        if (opens_block(line)) {
            paragraph = kContained;
            continue;
        }
        // An indented line after a blank one is code, not a paragraph.
        if (paragraph == std::string_view::npos && indentation(line) >= 4) continue;
        if (paragraph == std::string_view::npos) paragraph = i;
    }
    return headings;
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += '\n';
        out += lines[i];
    }
    return std::string(trim_white_space(out));
}

// The lines of a text without headings in pieces: each runs to a paragraph
// break (a blank line) once it holds kLongestSectionBytes, or to a line's
// end when no break comes within a quarter more; a line longer than that
// on its own is one piece (cut in its turn by cut_long_line). Each piece is
// [first, end) of the lines.
// A line longer than a piece (a log or data written on one line) in pieces
// of about kLongestSectionBytes, each cut after a space where one comes
// within the last quarter, else between two characters.
std::vector<std::string> cut_long_line(std::string_view text) {
    std::vector<std::string> pieces;
    while (text.size() > kLongestSectionBytes + kLongestSectionBytes / 4) {
        std::size_t cut = kLongestSectionBytes;
        // Never inside a character: back to the start of the one at the cut.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        const auto space = text.rfind(' ', cut);
        if (space != std::string_view::npos && space >= kLongestSectionBytes * 3 / 4) cut = space + 1;
        pieces.emplace_back(trim_white_space(text.substr(0, cut)));
        text.remove_prefix(cut);
    }
    pieces.emplace_back(trim_white_space(text));
    return pieces;
}

std::vector<std::pair<std::size_t, std::size_t>> text_pieces(const std::vector<std::string_view>& lines) {
    constexpr std::size_t kSlack = kLongestSectionBytes / 4;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::size_t first = 0, length = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A line longer than a piece is a piece of its own, whatever came
        // before it: cut_long_line cuts it in its turn.
        const bool long_line = lines[i].size() > kLongestSectionBytes || (i > 0 && lines[i - 1].size() > kLongestSectionBytes);
        const bool cut =
            long_line || (length >= kLongestSectionBytes && (is_blank(lines[i]) || length >= kLongestSectionBytes + kSlack));
        if (cut && i > first) {
            pieces.emplace_back(first, i);
            first = i;
            length = 0;
        }
        length += lines[i].size() + 1;
    }
    pieces.emplace_back(first, lines.size());
    return pieces;
}

}  // namespace

std::string document_file_stem(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return name.empty() ? std::string("Document") : std::string(name);
}

std::vector<ProjectDocumentSection> split_markdown_sections(std::string_view path, std::string_view text) {
    const auto lines = split_lines(text);
    const auto all_headings = find_headings(lines);
    auto headings = all_headings;
    bool deeper = false;
    for (const auto& heading : headings) deeper = deeper || heading.level >= 2;
    if (deeper) std::erase_if(headings, [](const Heading& heading) { return heading.level < 2; });

    std::vector<ProjectDocumentSection> sections;
    const std::string source_path(path);
    if (headings.empty()) {
        if (trim_white_space(text).empty()) return sections;
        const std::string stem = document_file_stem(path);
        for (auto [first, end] : text_pieces(lines)) {
            const std::string body = join_lines(lines, first, end);
            if (body.empty()) continue;
            // A later piece starts at its first line of text; the first at the top.
            while (!sections.empty() && is_blank(lines[first])) ++first;
            // A piece of one line may be longer than any piece of lines.
            const bool one_line = body.find('\n') == std::string::npos;
            for (auto& part : one_line ? cut_long_line(body) : std::vector<std::string>{body}) {
                if (part.empty()) continue;
                std::string title = sections.empty() ? stem : stem + " (line " + std::to_string(first + 1) + ")";
                sections.push_back({std::move(title), std::move(part), source_path, std::nullopt, sections.size() + 1,
                                    sections.empty() ? 1 : first + 1, std::max<std::size_t>(end, 1)});
            }
        }
        return sections;
    }
    sections.reserve(headings.size() + 1);
    std::string opening_title;
    // The opening: the lines before the first kept heading, less the line
    // of the dropped heading that names it.
    if (headings.front().line > 0) {
        const std::size_t end = headings.front().line;
        const Heading* named = nullptr;
        for (const auto& heading : all_headings) {
            if (heading.line >= end) break;
            if (!heading.title.empty()) {
                named = &heading;
                break;
            }
        }
        std::string body;
        const auto append = [&](std::size_t from, std::size_t to) {
            const std::string piece = join_lines(lines, from, to);
            if (piece.empty()) return;
            if (!body.empty()) body += "\n\n";
            body += piece;
        };
        if (named) {
            append(0, named->line);
            append(named->body, end);
        } else {
            append(0, end);
        }
        if (!body.empty()) {
            sections.push_back({named ? named->title : document_file_stem(path), std::move(body), source_path,
                                std::nullopt, 0, 1, end});
        } else if (named) {
            // A title with no text of its own ("# Guide", then "## Install")
            // heads what follows: it stays as the first line of the item it heads.
            opening_title = std::string(trim_white_space(lines[named->line]));
        }
    }
    for (std::size_t i = 0; i < headings.size(); ++i) {
        const std::size_t end = i + 1 < headings.size() ? headings[i + 1].line : lines.size();
        std::string title = headings[i].title.empty() ? document_file_stem(path) : headings[i].title;
        std::string body = join_lines(lines, headings[i].body, end);
        if (i == 0 && !opening_title.empty()) body = body.empty() ? opening_title : opening_title + "\n\n" + body;
        sections.push_back({std::move(title), std::move(body), source_path, std::nullopt, i + 1,
                            headings[i].line + 1, std::max(end, headings[i].body)});
    }
    return sections;
}

}  // namespace qorva
