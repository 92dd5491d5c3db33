#include "formats/markdown_sections.hpp"

#include "core/text.hpp"

namespace qorva {
namespace {

struct Heading {
    std::size_t line = 0;  // 0-based index into the lines
    int level = 0;
    std::string title;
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

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += '\n';
        out += lines[i];
    }
    return std::string(trim_white_space(out));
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
    std::vector<Heading> headings;
    bool in_fence = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trim_white_space(lines[i]).starts_with("```")) {
            in_fence = !in_fence;
            continue;
        }
        if (in_fence) continue;
        if (auto heading = heading_of(lines[i])) {
            heading->line = i;
            headings.push_back(std::move(*heading));
        }
    }
    bool deeper = false;
    for (const auto& heading : headings) deeper = deeper || heading.level >= 2;
    if (deeper) std::erase_if(headings, [](const Heading& heading) { return heading.level < 2; });

    std::vector<ProjectDocumentSection> sections;
    const std::string source_path(path);
    if (headings.empty()) {
        std::string body(trim_white_space(text));
        if (body.empty()) return sections;
        sections.push_back({document_file_stem(path), std::move(body), source_path, std::nullopt, 1, 1, lines.size()});
        return sections;
    }
    sections.reserve(headings.size());
    for (std::size_t i = 0; i < headings.size(); ++i) {
        const std::size_t end = i + 1 < headings.size() ? headings[i + 1].line : lines.size();
        std::string title = headings[i].title.empty() ? document_file_stem(path) : headings[i].title;
        sections.push_back({std::move(title), join_lines(lines, headings[i].line + 1, end), source_path, std::nullopt,
                            i + 1, headings[i].line + 1, std::max(end, headings[i].line + 1)});
    }
    return sections;
}

}  // namespace qorva
