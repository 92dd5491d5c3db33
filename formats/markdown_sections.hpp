// Markdown split into sections at its headings; project documents and
// requirement material are read section by section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

struct ProjectDocumentSection {
    std::string title;
    std::string body;
    std::string source_path;
    std::optional<std::string> source_url;
    std::uint64_t section_index = 0;  // from 1
    std::uint64_t line_start = 0;     // 1-based, the heading line
    std::uint64_t line_end = 0;
    // Runs of bytes of the file that were not of its encoding (a line of
    // another encoding pasted into UTF-8) and are read as U+FFFD; 0 when
    // the file was read as written.
    std::uint64_t replaced = 0;
};

// The file name of `path` without its extension, "Document" when that is
// empty: the title of a document, or of its opening, without a heading.
std::string document_file_stem(std::string_view path);

// One section per heading, read as CommonMark does: "#" to "######" lines
// and Setext headings (a paragraph underlined with "=" for level 1 or "-"
// for level 2), outside fenced code and YAML front matter; when any
// heading has two or more "#", one-"#" headings are dropped. A text without
// headings is one section titled by the file's stem ("Document" without
// one); an empty text gives none. Bodies are trimmed.
std::vector<ProjectDocumentSection> split_markdown_sections(std::string_view path, std::string_view text);

}  // namespace qorva
