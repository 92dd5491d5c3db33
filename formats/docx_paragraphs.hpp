// The paragraphs of a DOCX as a reader meets them, with what marks a
// heading: the heading level its style or outline level gives, and its type
// (size, bold) for documents whose headings are only formatted.
//
// Word and LibreOffice write a text box twice, in mc:AlternateContent (the
// box in mc:Choice, an older drawing of it in mc:Fallback): it is read once,
// and its paragraphs follow the paragraph it is anchored in as paragraphs of
// their own, never part of that paragraph's text. A footnote or endnote
// follows the paragraph that refers to it. A table of contents (a content
// control of the "Table of Contents" gallery, a TOC field's result, or
// paragraphs of the contents styles) is left out: it repeats the headings
// with page numbers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qorva {

struct DocxParagraph {
    int level = 0;       // 1-9 from a heading style or outline level, 0 for text
    std::string text;    // valid UTF-8; line breaks within a paragraph are "\n"
    // The text as a heading's title: without the marks of the notes it
    // refers to (the notes follow it with their marks).
    std::string heading;
    double size = 0;     // points: the largest of its text runs; 0 when not known
    bool bold = false;   // every character of its text bold
    // In the body's own flow: not in a table, a text box or a note (where a
    // short bold line is a cell's or a box's, not a heading).
    bool in_flow = true;
};

// Throws DocumentTextError when the archive or its document part cannot be
// read within its bound.
std::vector<DocxParagraph> docx_paragraphs(std::string_view bytes);

// The paragraphs' text, one paragraph a line.
std::string docx_plain_text(std::string_view bytes);

}  // namespace qorva
