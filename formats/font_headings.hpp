// Headings told by their type alone, for documents that mark none: a short
// line that stands apart from the text, set larger than it (or bold, where
// the text is not), is a heading. One rule for every format whose headings
// may be only typeset: a PDF without an outline (its lines), a
// hand-formatted DOCX (Normal paragraphs made bold or larger). It knows
// nothing of the format the lines came from; the caller tells what it can
// (a line's font, whether it stands apart, whether it is a page's running
// head), and what it cannot stays at its default.
#pragma once

#include <string_view>
#include <vector>

namespace qorva {

struct TypesetLine {
    std::string_view text;
    double size = 0;     // points; 0 when not known
    bool bold = false;   // (nearly) every character of the line bold
    // The font most of its characters are set in; empty when not known.
    std::string_view font;
    bool code = false;   // set in a fixed-width font: code, never a heading nor the text's type
    // Space above it more than the text's lines have, or first on its page;
    // true when not known (a paragraph of its own).
    bool apart = true;
    // The term of a definition list: the next line, directly below, starts
    // further in (a man page's option tag over its description).
    bool term = false;
    // A page's running head or foot, a line of a printed table of contents,
    // a figure's caption: never a heading, whatever its type.
    bool excluded = false;
};

// Level 1 to 3 for each line that reads as a heading, 0 for text.
//
// The text's type is the font and size most characters of lines not in
// code are set in. A line set at least a point (and a tenth) larger is a
// heading, the largest style level 1; a line all bold at about the text's
// size, where the text is not bold, is one when it stands apart, is short
// (80 characters), ends in no ":" and is no term: the level below the
// larger styles. A heading is short (200 characters), holds a letter or
// digit, does not end as a sentence part does (",", ";", ".") nor in a
// page number after a section number (a contents line "1 Motivation 2"),
// and is no command-line option ("-r", "--force"). More than three lines
// in a row of one larger or bold style are a paragraph set so, not
// headings.
std::vector<int> typeset_heading_levels(const std::vector<TypesetLine>& lines);

// Whether the text reads as a line of a table of contents: a section number
// (or "Chapter 2", "Appendix A"), a title, and a page number standing last;
// or a dot leader to a page number.
bool reads_as_contents_line(std::string_view text);

}  // namespace qorva
