// The built-in backend of a spec source: the project's own Markdown files,
// listed below a scope, cut into sections at headings of levels 1 to 3 (the
// lines before the first heading a section of their own, the file's
// opening), searched by word counts and read by line ranges.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/source_sessions/spec_records.hpp"

namespace qorva::source_sessions {

inline constexpr std::uintmax_t kLocalSpecFileLimit = 1'048'576;

// A regular file's text as UTF-8 when it is at most 1 MiB: UTF-8 as it
// stands, else decoded as the other text documents are (UTF-16, UTF-8 with
// a few stray bytes replaced, or the encoding the charset detector tells;
// formats/text_encoding.hpp); none when no encoding can be told. Links are not followed and nothing but a regular file is opened.
std::optional<std::string> read_small_text_file(const std::filesystem::path& file);

// The text split at "\n" (a "\r" before it belongs to the ending); a final
// line ending adds no empty line.
std::vector<std::string_view> split_text_lines(std::string_view text);

// Characters divided by 3, at least 1.
std::uint64_t estimate_tokens(std::string_view text);

// Every .md and .markdown file below `folder`, passing over hidden entries,
// "dist", "build", "target", "node_modules" and links. Throws SpecSourceError.
std::vector<std::filesystem::path> collect_spec_markdown_files(const std::filesystem::path& folder);

std::vector<CatalogSection> split_markdown_sections(std::string_view text, const std::filesystem::path& file);
std::vector<std::string> split_query_terms(std::string_view query);
// Rank descending, then path, then start line; stable.
void order_search_hits(std::vector<SearchHit>& hits);

// The three operations; each throws SpecSourceError.
FileCatalog local_list_spec_files(const std::filesystem::path& root, const std::string& scope);
std::vector<SearchHit> local_search_spec(const std::filesystem::path& root, const std::string& scope,
                                         const std::string& query);
RangeContent local_read_spec_range(const std::filesystem::path& root, const std::string& path, std::int64_t start_line,
                                   std::int64_t end_line);

}  // namespace qorva::source_sessions
