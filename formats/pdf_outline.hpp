// A PDF read once through poppler's GLib interface: its outline (bookmarks)
// with the place each entry points at, and each page's words with their
// boxes and type. Poppler's C++ interface gives the outline's titles only,
// and its word list with fonts scans every page's fonts and looks each
// one that is not embedded up in the system's font configuration; a text
// extraction needs neither, so this one reader goes through GLib.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorva::pdf {

struct OutlineEntry {
    int level = 1;      // 1 for the top level
    std::string title;  // UTF-8 (invalid bytes replaced), white space folded
    int page = -1;      // from 0; -1 when the entry names no page of the document
    // How far down the page the entry points, in points from the top of the
    // page's crop box; none when it names the page only.
    std::optional<double> top;
    // How far from the page's left edge it points, in points, when it says.
    std::optional<double> left;
};

// A word as the page shows it, in points from the page's top left. On a
// page whose glyphs are mostly set turned (a landscape table on a portrait
// page) every box is turned so that its glyphs stand upright and lines
// follow downwards, as on an upright page. Right-to-left text is no turn:
// its glyphs stand upright.
struct PageWord {
    std::string text;  // UTF-8
    double x = 0, y = 0, width = 0, height = 0;
    std::string font;  // as the PDF names it, subset tag and all
    double size = 0;
    bool space_after = false;  // poppler put a space after it on its line
    // Written right to left (Hebrew, Arabic): its text is in the order it
    // is read, and the next word of its line stands to its left.
    bool rtl = false;
};

// A gap between two glyphs this many ems wide parts words: glyphs of one
// word touch, a space is some 0.2 em to 0.33 em wide.
constexpr double kSpaceEm = 0.15;

struct PdfText {
    int pages = 0;
    std::vector<OutlineEntry> outline;  // levels 1 to 3 in outline order
};

// Opens the PDF once: hands `on_page` each page's words in poppler's
// reading order (page from 0), one page at a time, and whether they were
// turned (poppler's order on a turned page is not the reader's), then reads at most
// `outline_limit` outline entries. What poppler holds for a page goes when
// the page is done, and the document when the reading ends.
//
// Throws DocumentTextError for a PDF that cannot be read or is locked.
using PageWords = std::function<void(int page, std::vector<PageWord>& words, bool turned)>;
PdfText read_pdf_text(std::string_view bytes, std::size_t outline_limit, const PageWords& on_page);

// The entries of levels 1 to 3 in outline order, at most `limit` of them. A PDF that cannot
// be opened here, or holds no outline, gives none.
std::vector<OutlineEntry> read_outline(std::string_view bytes, std::size_t limit);

}  // namespace qorva::pdf
