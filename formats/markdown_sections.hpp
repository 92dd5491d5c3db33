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

// The longest a section of a document without headings runs: past it, the
// text is cut at the next page's head (a PDF) or paragraph break (text), so
// no item is a whole book or log.
inline constexpr std::size_t kLongestSectionBytes = 64 * 1024;

// The file name of `path` without its extension, "Document" when that is
// empty: the title of a document, or of its opening, without a heading.
std::string document_file_stem(std::string_view path);

// One section per heading, read as CommonMark does: "#" to "######" lines
// and Setext headings (a paragraph underlined with "=" for level 1 or "-"
// for level 2), outside fenced code and YAML front matter; when any
// heading has two or more "#", one-"#" headings are dropped. Those are
// numbered from 1. The text before the first of them (front matter, an
// opening paragraph, the text under a dropped level-1 heading) is a section
// of its own numbered 0, titled by the first dropped heading there, else by
// the file's stem; none when that text is blank, and a dropped heading
// with no text of its own there is the first line of section 1, which it
// heads. So a section's number stays the same whether or not the file has
// an opening.
//
// A text without headings is one section titled by the file's stem
// ("Document" without one), cut at a paragraph break (else a line's end)
// past kLongestSectionBytes into pieces numbered on from 1 and titled
// "stem (line N)", a line longer than that a piece of its own cut in its
// turn; an empty text gives none. Bodies are trimmed.
std::vector<ProjectDocumentSection> split_markdown_sections(std::string_view path, std::string_view text);

}  // namespace qorva
