// Opening a PDF or a part of a DOCX, shared by the text and the section
// readers. Only their sources include it: it brings poppler and pugixml.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <pugixml.hpp>

namespace qorva::document_load {

struct LoadedPdf {
    std::vector<char> data;  // poppler reads from these bytes for the document's life
    std::unique_ptr<poppler::document> document;
};

// Throws DocumentTextError for a PDF that cannot be read or is locked.
LoadedPdf load_pdf(std::string_view bytes);

// Poppler reports what it mends in a broken file on standard error; the
// readers say why a file gives no text themselves. Once for the process.
void silence_poppler();

struct LoadedDocx {
    std::unique_ptr<pugi::xml_document> body;    // word/document.xml
    std::unique_ptr<pugi::xml_document> styles;  // word/styles.xml; null when absent or unreadable
    // word/footnotes.xml and word/endnotes.xml; null when absent or unreadable.
    std::unique_ptr<pugi::xml_document> footnotes;
    std::unique_ptr<pugi::xml_document> endnotes;
};

// Throws DocumentTextError when the archive or its document part cannot be
// read within the bound. `with_styles` reads the styles and the notes too.
LoadedDocx load_docx(std::string_view bytes, bool with_styles);

}  // namespace qorva::document_load
