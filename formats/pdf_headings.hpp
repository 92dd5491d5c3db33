// The text lines of a PDF with its headings marked: at the places its
// outline (bookmarks) points at, or, without an outline, where the type
// says so (a larger or bolder font than the prose, standing on its own).
// Each page is read as a reader reads it: column by column, a turned page
// in its own direction; its running heads and feet are left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qorva::pdf {

struct TextLine {
    std::string text;  // a heading set over several lines holds them all, joined by '\n'
    int level = 0;     // 1 to 3 for a heading, 0 for text
    // Set when an outline entry's heading was not found at its place: the
    // entry's title names the section that starts here, and `text` is the
    // section's first line of text.
    std::string title;
};

// How the outline's entries (levels 1 to 3) fared.
struct OutlineFigures {
    std::size_t entries = 0;
    std::size_t headings = 0;  // found as a heading where they point
    std::size_t sections = 0;  // starting a section, found or not
};

// No section runs on much past 64 KiB of text: one that would is cut at a
// page's head, the piece titled by its section's title (`untitled` before
// the first heading) and the page, "Reference (p. 12)".
//
// Throws DocumentTextError for a PDF that cannot be read, is locked, or has
// no text at all (an image-only scan).
std::vector<TextLine> heading_lines(std::string_view bytes, std::string_view untitled, OutlineFigures* figures = nullptr);

// The comparable form of a heading or an outline title: letters and digits
// only, compatibility forms unfolded (ligatures, full-width forms), lower
// case. `without_number` first drops a leading section number ("1.1",
// "2.3.", "Chapter 4", "Appendix B", "第三章") and gives "" for a line that
// is nothing but one.
std::string heading_key(std::string_view text, bool without_number);

}  // namespace qorva::pdf
