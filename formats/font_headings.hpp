// Headings told by their type alone, for documents that mark none: a short
// line that stands alone, set larger than the text (or bold, where the text
// is not), is a heading. The DOCX reader uses it for hand-formatted
// documents (Normal paragraphs made bold or larger); it knows nothing of the
// format the lines came from.
#pragma once

#include <string_view>
#include <vector>

namespace qorva {

struct TypesetLine {
    std::string_view text;
    double size = 0;     // points; 0 when not known
    bool bold = false;   // every character of the line bold
};

// Level 1 to 3 for each line that reads as a heading, 0 for text. The text's
// size is the one most characters are set in; sizes at least a point (and
// 15 %) larger are headings, the largest level 1; a bold line at the text's
// size is a heading one level below the larger sizes, unless most text is
// bold. A heading is short, holds a letter or digit and does not end as a
// sentence part does (",", ";", ".").
std::vector<int> typeset_heading_levels(const std::vector<TypesetLine>& lines);

}  // namespace qorva
