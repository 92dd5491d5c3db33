// A PDF's outline (bookmarks) with the place each entry points at. Poppler's
// C++ interface gives the outline's titles only; its GLib interface gives
// the destinations, so this one reader goes through it.
#pragma once

#include <cstddef>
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
};

// The entries of levels 1 to 3 in outline order, at most `limit` of them. A PDF that cannot
// be opened here, or holds no outline, gives none.
std::vector<OutlineEntry> read_outline(std::string_view bytes, std::size_t limit);

}  // namespace qorva::pdf
