// The sections of a project document, taken from the document's own
// structure: Markdown (and the other text kinds) at its "#" headings, a DOCX
// at its heading styles and outline levels, a PDF at the headings found
// where its outline (bookmarks) points or, without one, at its lines set
// larger or bolder than its prose (formats/pdf_headings.hpp).
#pragma once

#include <string_view>
#include <vector>

#include "formats/markdown_sections.hpp"

namespace qorva {

// In a DOCX or a PDF a line that starts with "#" is text (a code comment, a
// number sign), never a heading. Text before the first heading is kept as
// the document's opening, a section titled by the file's stem; a document
// without headings is one such section. Headings deeper than the third level
// stay in the text of their section, as in Markdown. Line numbers count the
// document's paragraphs (DOCX) or text lines (PDF), from 1.
//
// Throws DocumentTextError as project_document_kind does.
std::vector<ProjectDocumentSection> project_document_sections(std::string_view path, std::string_view bytes);

}  // namespace qorva
