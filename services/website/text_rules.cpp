#include "services/website/text_rules.hpp"

#include "core/text.hpp"

namespace qorva::website {
namespace {

bool is_dropped_control(char32_t c) {
    if (c == U'\t' || c == U'\n') return false;
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The link as a browser reads its scheme: leading controls and spaces
// skipped, tabs and line breaks anywhere removed, ASCII lower case.
std::string scheme_view(std::string_view link) {
    std::size_t start = 0;
    while (start < link.size() && static_cast<unsigned char>(link[start]) <= 0x20) ++start;
    std::string out;
    for (std::size_t i = start; i < link.size() && out.size() < 32; ++i) {
        const char c = link[i];
        if (c == '\t' || c == '\n' || c == '\r') continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

std::string_view trimmed(std::string_view text) { return trim_white_space(text); }

std::string string_member(const Json& object, std::string_view name) {
    if (!object.is_object()) return {};
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

void fit_row(std::vector<std::string>& row, std::size_t width) { row.resize(width); }

}  // namespace

std::string clean_website_text(std::string_view text, std::size_t max_chars) {
    std::string kept;
    kept.reserve(text.size());
    text::Utf8Reader reader(text);
    while (!reader.done()) {
        const char32_t c = reader.next();
        if (!is_dropped_control(c)) text::append_utf8(kept, c);
    }
    const std::string_view cut = text::scalar_prefix(trim_white_space(kept), max_chars);
    return std::string(cut);
}

bool is_valid_page_path(std::string_view path) {
    if (path.empty() || path.size() > 48 || path.front() == '-' || path.back() == '-') return false;
    for (const char c : path) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

std::string escape_html(std::string_view text) { return text::escape_html(text); }

bool starts_with_scheme(std::string_view link, std::initializer_list<std::string_view> schemes) {
    const std::string view = scheme_view(link);
    for (const auto scheme : schemes) {
        if (std::string_view(view).starts_with(scheme)) return true;
    }
    return false;
}

std::string resolve_website_href(std::string_view base, std::string_view href) {
    const std::string_view target = trimmed(href);
    if (target.empty()) return "#";
    if (starts_with_scheme(target, {"javascript:", "vbscript:", "data:"})) return "#";
    if (target.starts_with('/') && !target.starts_with("//") && !base.empty()) {
        std::string_view root = base;
        while (root.ends_with('/')) root.remove_suffix(1);
        return std::string(root) + std::string(target);
    }
    return std::string(target);
}

std::string sanitize_website_link(std::string_view link) {
    std::string cleaned = clean_website_text(link, 1000);
    if (starts_with_scheme(cleaned, {"javascript:", "vbscript:", "data:", "file:"})) return {};
    return cleaned;
}

std::string markdown_table_cell_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            out.push_back(' ');
        } else if (c == '|') {
            out += "\\|";
        } else {
            out.push_back(c);
        }
    }
    return std::string(trimmed(out));
}

std::vector<std::string> split_table_row(std::string_view line) {
    std::string_view rest = trimmed(line);
    if (rest.starts_with('|')) rest.remove_prefix(1);
    if (rest.ends_with('|') && !rest.ends_with("\\|")) rest.remove_suffix(1);
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '\\' && i + 1 < rest.size() && rest[i + 1] == '|') {
            cell.push_back('|');
            ++i;
        } else if (c == '|') {
            cells.emplace_back(trimmed(cell));
            cell.clear();
        } else {
            cell.push_back(c);
        }
    }
    cells.emplace_back(trimmed(cell));
    return cells;
}

namespace {

std::optional<ColumnAlign> separator_alignment(std::string_view cell) {
    std::string_view core = cell;
    while (core.starts_with(':')) core.remove_prefix(1);
    while (core.ends_with(':')) core.remove_suffix(1);
    if (core.empty() || core.find('-') == std::string_view::npos) return std::nullopt;
    for (std::size_t at = 0; at < core.size();) {
        if (core[at] == '-') {
            ++at;
            continue;
        }
        const std::size_t space = white_space_length_at(core, at);
        if (space == 0) return std::nullopt;
        at += space;
    }
    const bool left = cell.starts_with(':');
    const bool right = cell.ends_with(':');
    if (left && right) return ColumnAlign::center;
    if (left) return ColumnAlign::left;
    if (right) return ColumnAlign::right;
    return ColumnAlign::none;
}

bool is_table_line(std::string_view line) {
    const std::string_view t = trimmed(line);
    return !t.empty() && t.find('|') != std::string_view::npos;
}

}  // namespace

std::optional<SiteTable> parse_markdown_table_at(const std::vector<std::string_view>& lines, std::size_t at) {
    if (at + 1 >= lines.size()) return std::nullopt;
    if (!is_table_line(lines[at]) || !is_table_line(lines[at + 1])) return std::nullopt;
    const auto separator = split_table_row(lines[at + 1]);
    if (separator.empty()) return std::nullopt;
    SiteTable table;
    for (const auto& cell : separator) {
        const auto align = separator_alignment(cell);
        if (!align) return std::nullopt;
        table.alignments.push_back(*align);
    }
    table.columns = split_table_row(lines[at]);
    if (table.columns.empty() || table.columns.size() != separator.size()) return std::nullopt;
    for (std::size_t i = at + 2; i < lines.size() && is_table_line(lines[i]); ++i) {
        auto row = split_table_row(lines[i]);
        fit_row(row, table.columns.size());
        table.rows.push_back(std::move(row));
    }
    table.body_lines = table.rows.size();
    return table;
}

std::optional<SiteTable> parse_markdown_table(std::string_view text) {
    const auto lines = text::split_keeping_empty(text, "\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto table = parse_markdown_table_at(lines, i)) return table;
    }
    return std::nullopt;
}

std::optional<SiteTable> site_table_from_props(const Json& props) {
    if (!props.is_object()) return std::nullopt;
    const auto columns = props.find("columns");
    if (columns == props.end() || !columns->is_array()) return std::nullopt;
    SiteTable table;
    for (const auto& column : *columns) {
        if (!column.is_object()) continue;
        table.columns.emplace_back(trimmed(string_member(column, "label")));
    }
    if (table.columns.empty()) return std::nullopt;
    table.alignments.assign(table.columns.size(), ColumnAlign::none);
    const auto rows = props.find("rows");
    if (rows != props.end() && rows->is_array()) {
        for (const auto& row : *rows) {
            if (!row.is_object()) continue;
            std::vector<std::string> cells;
            const auto found = row.find("cells");
            if (found != row.end() && found->is_array()) {
                for (const auto& cell : *found) {
                    if (cell.is_object()) cells.emplace_back(trimmed(string_member(cell, "text")));
                }
            }
            fit_row(cells, table.columns.size());
            table.rows.push_back(std::move(cells));
        }
    }
    table.body_lines = table.rows.size();
    return table;
}

std::string table_markdown_from_props(const Json& props) {
    const std::string markdown = clean_website_text(string_member(props, "markdown"), 20000);
    if (!markdown.empty() && parse_markdown_table(markdown)) return markdown;
    const auto table = site_table_from_props(props);
    if (!table) return markdown;
    const auto line = [](const std::vector<std::string>& cells, bool as_cells) {
        std::string out = "| ";
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out += " | ";
            out += as_cells ? markdown_table_cell_text(cells[i]) : cells[i];
        }
        return out + " |";
    };
    std::vector<std::string> markers;
    for (const auto align : table->alignments) {
        switch (align) {
            case ColumnAlign::left: markers.emplace_back(":---"); break;
            case ColumnAlign::center: markers.emplace_back(":---:"); break;
            case ColumnAlign::right: markers.emplace_back("---:"); break;
            case ColumnAlign::none: markers.emplace_back("---"); break;
        }
    }
    std::string out = line(table->columns, true) + "\n" + line(markers, false);
    for (const auto& row : table->rows) out += "\n" + line(row, true);
    return out;
}

}  // namespace qorva::website
