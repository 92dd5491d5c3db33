// The text, link and table rules every part of the product website shares:
// cleaning texts from page data or a model, page paths, HTML escaping, link
// targets, and Markdown pipe tables (read, and written from the older
// columns-and-rows shape of a Table block).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qorva::website {

// Control characters other than tab and line feed dropped, Unicode white
// space trimmed, then at most `max_chars` characters kept (not trimmed again).
std::string clean_website_text(std::string_view text, std::size_t max_chars);

// 1 to 48 of a-z, 0-9 and "-", neither first nor last a "-".
bool is_valid_page_path(std::string_view path);

// & < > " ' as &amp; &lt; &gt; &quot; &#39;.
std::string escape_html(std::string_view text);

// "#" for an empty or script link; a root path joined under a non-empty base;
// everything else as it is (trimmed).
std::string resolve_website_href(std::string_view base, std::string_view href);

// The link cleaned to 1000 characters, or empty for a javascript:, vbscript:,
// data: or file: link. Tabs, line feeds and leading controls are ignored by
// browsers inside a scheme, so they are ignored here too before the test.
std::string sanitize_website_link(std::string_view link);

// Line breaks as spaces, "|" as "\|", trimmed.
std::string markdown_table_cell_text(std::string_view text);

enum class ColumnAlign { none, left, center, right };

struct SiteTable {
    std::vector<std::string> columns;
    std::vector<ColumnAlign> alignments;
    std::vector<std::vector<std::string>> rows;
    // Lines of the table body that were read (the number of rows).
    std::size_t body_lines = 0;
};

std::vector<std::string> split_table_row(std::string_view line);
std::optional<SiteTable> parse_markdown_table_at(const std::vector<std::string_view>& lines, std::size_t at);
std::optional<SiteTable> parse_markdown_table(std::string_view text);
// The older shape: `columns` [{label}] and `rows` [{cells: [{text}]}].
std::optional<SiteTable> site_table_from_props(const Json& props);
// The current Table text: the props' own Markdown when it holds a table, else
// the older shape written as Markdown, else the cleaned Markdown as it is.
std::string table_markdown_from_props(const Json& props);

// True when the link, after the characters browsers skip, begins with one of
// the schemes (lower-case, with ":"), compared without regard to ASCII case.
bool starts_with_scheme(std::string_view link, std::initializer_list<std::string_view> schemes);

}  // namespace qorva::website
