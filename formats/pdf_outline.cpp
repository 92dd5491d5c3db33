#include "formats/pdf_outline.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <set>

#include <poppler.h>

#include "core/text.hpp"
#include "formats/document_load.hpp"
#include "formats/document_text.hpp"

namespace qorva::pdf {
namespace {

// Deeper entries name no section (their headings stay in the text), so the
// walk does not go down to them.
constexpr int kDeepestLevel = 3;

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
struct IterFree {
    void operator()(PopplerIndexIter* iter) const { poppler_index_iter_free(iter); }
};
struct ActionFree {
    void operator()(PopplerAction* action) const { poppler_action_free(action); }
};
struct DestFree {
    void operator()(PopplerDest* dest) const { poppler_dest_free(dest); }
};
struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct AttributesFree {
    void operator()(GList* list) const { poppler_page_free_text_attributes(list); }
};

using Document = std::unique_ptr<PopplerDocument, GObjectUnref>;
using Iter = std::unique_ptr<PopplerIndexIter, IterFree>;

// The page and the height on it that `dest` names; a named destination is
// looked up in the document.
void place_of(PopplerDocument* document, const PopplerDest* dest, OutlineEntry& entry) {
    std::unique_ptr<PopplerDest, DestFree> named;
    if (dest->type == POPPLER_DEST_NAMED) {
        if (!dest->named_dest) return;
        named.reset(poppler_document_find_dest(document, dest->named_dest));
        if (!named || named->type == POPPLER_DEST_NAMED) return;
        dest = named.get();
    }
    if (dest->page_num < 1 || dest->page_num > poppler_document_get_n_pages(document)) return;
    entry.page = dest->page_num - 1;
    const bool has_top = (dest->type == POPPLER_DEST_XYZ && dest->change_top) || dest->type == POPPLER_DEST_FITH ||
                         dest->type == POPPLER_DEST_FITBH || dest->type == POPPLER_DEST_FITR;
    if (!has_top) return;
    std::unique_ptr<PopplerPage, GObjectUnref> page(poppler_document_get_page(document, entry.page));
    if (!page) return;
    double width = 0, height = 0;
    poppler_page_get_size(page.get(), &width, &height);
    // The destination counts up from the crop box's foot; the text is read
    // from its head.
    const double top = height - dest->top;
    if (top >= -height && top <= 2 * height) entry.top = std::max(0.0, top);
    if (dest->type == POPPLER_DEST_XYZ && dest->change_left && dest->left >= 0 && dest->left <= width) entry.left = dest->left;
}

void walk(PopplerDocument* document, PopplerIndexIter* iter, int level, std::size_t limit, std::vector<OutlineEntry>& out) {
    do {
        if (out.size() >= limit) return;
        std::unique_ptr<PopplerAction, ActionFree> action(poppler_index_iter_get_action(iter));
        OutlineEntry entry;
        entry.level = level;
        if (action) {
            if (action->any.title) entry.title = text::fold_white_space(text::lossy(action->any.title));
            if (action->type == POPPLER_ACTION_GOTO_DEST && action->goto_dest.dest) {
                place_of(document, action->goto_dest.dest, entry);
            }
        }
        out.push_back(std::move(entry));
        if (level < kDeepestLevel) {
            if (Iter child{poppler_index_iter_get_child(iter)}) walk(document, child.get(), level + 1, limit, out);
        }
    } while (poppler_index_iter_next(iter));
}

struct Opened {
    std::unique_ptr<GBytes, BytesUnref> data;
    Document document;
    GError* error = nullptr;
    ~Opened() {
        if (error) g_error_free(error);
    }
};

// The bytes outlive the document, which reads from them in place.
void open(std::string_view bytes, Opened& opened) {
    document_load::silence_poppler();
    opened.data.reset(g_bytes_new_static(bytes.data(), bytes.size()));
    opened.document.reset(poppler_document_new_from_bytes(opened.data.get(), nullptr, &opened.error));
}

std::vector<OutlineEntry> outline_of(PopplerDocument* document, std::size_t limit) {
    std::vector<OutlineEntry> out;
    Iter root(poppler_index_iter_new(document));
    if (root) walk(document, root.get(), 1, limit, out);
    return out;
}

// ---- words -----------------------------------------------------------------

// The direction a word's glyphs are set in, by where the last of its boxes
// stands from the first in the order poppler laid them out (which follows
// the glyphs' own rotation, not their script: a right-to-left word's boxes
// still run rightwards): 0 left to right, 1 downwards, 2 right to left
// (upside down), 3 upwards; -1 for a single character, which tells none.
int direction(const PopplerRectangle& first, const PopplerRectangle& last) {
    const double dx = (last.x1 + last.x2 - first.x1 - first.x2) / 2;
    const double dy = (last.y1 + last.y2 - first.y1 - first.y2) / 2;
    if (std::abs(dx) < 0.01 && std::abs(dy) < 0.01) return -1;
    if (std::abs(dx) >= std::abs(dy)) return dx > 0 ? 0 : 2;
    return dy > 0 ? 1 : 3;
}

// One character of a page's text with the box poppler laid out for it and
// its embedding level (odd: written right to left).
struct Glyph {
    std::string_view text;
    std::size_t box = 0;
    int level = 0;
    std::size_t run = 0;  // which run opened at the line's own level it is in
};

bool is_direction_mark(char32_t c) { return c >= 0x202A && c <= 0x202E; }

// The byte offsets of the marks in a page's text that are the text's own,
// not poppler's, given the page's boxes: one for each character but
// poppler's marks. None when the boxes are as many as the other characters
// (the usual page).
//
// Where poppler's marks stand: on a page read right to left, each word
// poppler writes opens with U+202B and closes with U+202C, followed by a
// space, a line's end, the text's end or the next word's U+202B, and holds
// left-to-right runs each between U+202A and U+202C. On a page read left
// to right, a right-to-left run opens with U+202B and closes with U+202C.
// So a mark that opens a run where poppler opens none is the text's, and
// so is the mark that closes it; a U+202C that closes a word but is
// followed by more of it (or by the word's own U+202C) is the text's too.
// A mark that can be either is taken for poppler's: the count of own marks
// found never passes the count the boxes tell.
std::set<std::size_t> own_marks(std::string_view all, std::size_t boxes) {
    std::set<std::size_t> out;
    std::size_t others = 0;
    bool lines_open_rtl = true;  // every line starts with poppler's U+202B
    bool line_start = true;
    for (text::Utf8Reader reader(all); !reader.done();) {
        const char32_t c = reader.next();
        if (line_start && c != '\n') lines_open_rtl = lines_open_rtl && c == 0x202B;
        line_start = c == '\n';
        others += !is_direction_mark(c);
    }
    if (boxes <= others) return out;
    const std::size_t wanted = boxes - others;
    const auto separator = [](char32_t c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    enum class Opened { Word, Run, Own };
    std::vector<Opened> stack;
    // The text's own marks stay open past poppler's words.
    const auto close_word = [&] {
        stack.erase(std::remove_if(stack.begin(), stack.end(), [](Opened o) { return o != Opened::Own; }), stack.end());
    };
    text::Utf8Reader reader(all);
    while (!reader.done() && out.size() < wanted) {
        const std::size_t at = reader.position();
        const char32_t c = reader.next();
        if (separator(c)) {
            // A word ends at a space: what poppler opened in it is closed.
            if (lines_open_rtl) close_word();
            continue;
        }
        if (!is_direction_mark(c)) continue;
        if (c != 0x202C) {
            bool poppler = false;
            if (lines_open_rtl) {
                const bool in_word = std::find(stack.begin(), stack.end(), Opened::Word) != stack.end();
                poppler = c == 0x202B ? !in_word : (in_word && stack.back() == Opened::Word);
                stack.push_back(!poppler ? Opened::Own : c == 0x202B ? Opened::Word : Opened::Run);
            } else {
                poppler = c == 0x202B && std::find(stack.begin(), stack.end(), Opened::Run) == stack.end();
                stack.push_back(poppler ? Opened::Run : Opened::Own);
            }
            if (!poppler) out.insert(at);
            continue;
        }
        if (stack.empty()) {
            out.insert(at);
            continue;
        }
        if (!lines_open_rtl) {
            if (stack.back() == Opened::Own) out.insert(at);
            stack.pop_back();
            continue;
        }
        const char32_t next = reader.done() ? U' ' : text::Utf8Reader(all.substr(reader.position())).next();
        const auto own_open = std::find(stack.rbegin(), stack.rend(), Opened::Own);
        if (separator(next) || next == 0x202B) {
            // The end of poppler's word: what it opened in the word closes.
            if (std::find(stack.begin(), stack.end(), Opened::Word) != stack.end()) {
                close_word();
            } else {
                out.insert(at);
                if (own_open != stack.rend()) stack.erase(std::prev(own_open.base()));
            }
        } else if (next == 0x202C && stack.back() == Opened::Run) {
            stack.pop_back();  // a left-to-right run closes before its word
        } else {
            // Followed by more of the word, or by the word's own close.
            out.insert(at);
            if (own_open != stack.rend()) stack.erase(std::prev(own_open.base()));
        }
    }
    return out;
}

// Poppler writes a right-to-left line's text in its logical order, each
// right-to-left run between the marks U+202B and U+202C (U+202A opens a
// left-to-right run inside it), and gives the marks no box; the boxes of
// each word stay in the order the glyphs stand on the line, left to right.
// Poppler wraps each word so, and a word may follow the one before with no
// space between. So each character is paired with its box by putting each
// word's characters back in the order they stand: runs of an odd level
// reversed, from the deepest level out, as the bidirectional algorithm
// shows them.
//
// The page's own text may hold the same marks (Debian's Hebrew messages
// wrap phrases in U+202B ... U+202C): those are glyphs of the text, each
// with a box, and taken for poppler's they shift every box after them.
// How many there are is known (boxes beyond the characters that are no
// marks); which they are is told by where poppler's own can stand
// (own_marks).
std::vector<Glyph> glyphs_of(std::string_view all, std::size_t boxes) {
    std::vector<Glyph> glyphs;
    glyphs.reserve(boxes);
    const auto own = own_marks(all, boxes);
    std::vector<int> open;
    int level = 0;
    std::size_t runs = 0;
    bool embedded = false;
    text::Utf8Reader reader(all);
    while (!reader.done() && glyphs.size() < boxes) {
        const std::size_t from = reader.position();
        const char32_t c = reader.next();
        if (is_direction_mark(c) && !own.count(from)) {
            if (c == 0x202C) {
                if (!open.empty()) {
                    level = open.back();
                    open.pop_back();
                }
            } else if (open.size() < 60) {
                if (open.empty()) ++runs;
                open.push_back(level);
                const bool rtl = c == 0x202B || c == 0x202E;
                level = rtl ? (level % 2 ? level + 2 : level + 1) : (level % 2 ? level + 1 : level + 2);
                embedded = true;
            }
            continue;
        }
        glyphs.push_back({all.substr(from, reader.position() - from), glyphs.size(), level, open.empty() ? 0 : runs});
    }
    if (!embedded) return glyphs;
    const auto separator = [](std::string_view c) { return c == " " || c == "\n" || c == "\t" || c == "\r"; };
    std::vector<std::size_t> order;
    for (std::size_t start = 0; start < glyphs.size();) {
        if (separator(glyphs[start].text)) {
            ++start;
            continue;
        }
        std::size_t end = start;
        int deepest = 0;
        while (end < glyphs.size() && !separator(glyphs[end].text) && glyphs[end].run == glyphs[start].run) {
            deepest = std::max(deepest, glyphs[end++].level);
        }
        if (deepest > 0) {
            order.resize(end - start);
            std::iota(order.begin(), order.end(), start);
            for (int at = deepest; at >= 1; --at) {
                for (std::size_t i = 0; i < order.size();) {
                    if (glyphs[order[i]].level < at) {
                        ++i;
                        continue;
                    }
                    std::size_t j = i;
                    while (j < order.size() && glyphs[order[j]].level >= at) ++j;
                    std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
                    i = j;
                }
            }
            // order[k] is the character that stands k-th from the word's left.
            for (std::size_t k = 0; k < order.size(); ++k) glyphs[order[k]].box = start + k;
        }
        start = end;
    }
    return glyphs;
}

// The box turned from a page whose text runs in `rotation` to the frame in
// which it reads left to right, lines following downwards.
void turn(PageWord& word, int rotation, double width, double height) {
    const double x = word.x, y = word.y, w = word.width, h = word.height;
    switch (rotation) {
        case 1:  // reads downwards; the next line stands to the left
            word = {std::move(word.text), y, width - (x + w), h, w, std::move(word.font), word.size, word.space_after, word.rtl};
            break;
        case 2:
            word.x = width - (x + w);
            word.y = height - (y + h);
            break;
        case 3:  // reads upwards; the next line stands to the right
            word = {std::move(word.text), height - (y + h), x, h, w, std::move(word.font), word.size, word.space_after, word.rtl};
            break;
        default:
            break;
    }
}

// Poppler gives the words of a left-to-right line in the order they stand,
// so a right-to-left phrase inside it (a Hebrew quote on an English page)
// comes last word first. Each run of right-to-left words that steps
// rightwards on one line is put back in the order it is read; on a
// right-to-left page poppler already gives that order, each word left of
// the one before.
void in_reading_order(std::vector<PageWord>& words) {
    // Punctuation between two of its words ("התוכנה , הורידו") is the run's.
    const auto neutral = [](const PageWord& word) {
        return std::all_of(word.text.begin(), word.text.end(), [](char c) { return c > ' ' && c < 0x7F && !std::isalnum(static_cast<unsigned char>(c)); });
    };
    const auto next_on_line = [&](std::size_t i) {
        const auto& a = words[i];
        const auto& b = words[i + 1];
        const double middle = b.y + b.height / 2;
        return (b.rtl || neutral(b)) && middle >= a.y && middle <= a.y + a.height && b.x >= a.x + a.width - 0.5;
    };
    for (std::size_t i = 0; i < words.size();) {
        if (!words[i].rtl) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < words.size() && next_on_line(end - 1)) ++end;
        while (end > i + 1 && !words[end - 1].rtl) --end;
        if (end - i > 1) {
            // A space stays between the same two words: the one after the
            // run's last word goes with the word that now ends it.
            const bool after_run = words[end - 1].space_after;
            for (std::size_t k = end - 1; k > i; --k) words[k].space_after = words[k - 1].space_after;
            words[i].space_after = after_run;
            std::reverse(words.begin() + static_cast<std::ptrdiff_t>(i), words.begin() + static_cast<std::ptrdiff_t>(end));
        }
        i = end;
    }
}

// A page's words from poppler's text, each character's box and the runs of
// one font: spaces and line ends part them.
std::vector<PageWord> page_words(PopplerPage* page, bool& turned) {
    std::vector<PageWord> words;
    double width = 0, height = 0;
    poppler_page_get_size(page, &width, &height);
    // The text is poppler's selection from the page's top left to its foot
    // right, in reading order. A selection starts where its first point
    // falls in the reading order, and a right-to-left block's reading
    // starts at its right: from the top left it would leave out the blocks
    // that start above it. A page with right-to-left lines is read from
    // the top right as well, and the reading that holds more is kept.
    PopplerRectangle area{0, 0, width, height};
    std::unique_ptr<char, decltype(&g_free)> text(poppler_page_get_text_for_area(page, &area), &g_free);
    if (text && std::string_view(text.get()).find("\xE2\x80\xAB") != std::string_view::npos) {
        PopplerRectangle mirrored{width, 0, 0, height};
        std::unique_ptr<char, decltype(&g_free)> other(poppler_page_get_text_for_area(page, &mirrored), &g_free);
        const auto characters = [](std::string_view all) {
            std::size_t n = 0;
            for (text::Utf8Reader reader(all); !reader.done();) {
                const char32_t c = reader.next();
                n += c < 0x202A || c > 0x202E;
            }
            return n;
        };
        if (other && characters(other.get()) > characters(text.get())) {
            text = std::move(other);
            area = mirrored;
        }
    }
    PopplerRectangle* boxes = nullptr;
    guint count = 0;
    if (!text || !poppler_page_get_text_layout_for_area(page, &area, &boxes, &count)) {
        g_free(boxes);
        return words;
    }
    std::unique_ptr<PopplerRectangle, decltype(&g_free)> owned(boxes, &g_free);
    std::unique_ptr<GList, AttributesFree> attributes(poppler_page_get_text_attributes_for_area(page, &area));
    const GList* run = attributes.get();
    std::array<std::size_t, 4> by_direction{};  // characters in each direction
    const std::string_view all(text.get());
    const auto glyphs = glyphs_of(all, count);
    std::optional<PageWord> open;
    PopplerRectangle last{};
    std::size_t letters = 0, lowest = 0, highest = 0;  // the word's first and last boxes as laid out
    const auto close = [&] {
        if (!open) return;
        const int way = letters > 1 ? direction(boxes[lowest], boxes[highest]) : -1;
        if (way >= 0) by_direction[static_cast<std::size_t>(way)] += letters;
        words.push_back(std::move(*open));
        open.reset();
    };
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const std::string_view character = glyphs[i].text;
        while (run && static_cast<const PopplerTextAttributes*>(run->data)->end_index < static_cast<gint>(i)) run = run->next;
        // A mark of the text's own has its box, but nothing to read or
        // place: the words around it are told by their own glyphs.
        if (is_direction_mark(text::Utf8Reader(character).next())) continue;
        if (character == " " || character == "\n" || character == "\t" || character == "\r") {
            if (open && character != "\n") open->space_after = true;
            close();
            continue;
        }
        const auto& box = boxes[glyphs[i].box];
        // Poppler's text runs the pieces of one line of its own together
        // ("HelpReserved Names" for two headings side by side) and the last
        // word of a block into the next block's first: a character that does
        // not touch the one before starts another word.
        if (open) {
            const double gap = std::max({box.x1 - last.x2, last.x1 - box.x2, box.y1 - last.y2, last.y1 - box.y2});
            // A space is a gap of kSpaceEm or more, whichever way the
            // words run. The em is the font's
            // size where poppler tells it: a glyph's box is as tall as the
            // font's ascent and descent, which Arabic fonts set far apart
            // (Noto Naskh Arabic's is twice the size), so measured by the
            // box, their narrow spaces would glue words together. A gap of
            // that size also means a word set spaced out, or a justified
            // Chinese line; such text reads with a space more, not a word less.
            const double box_size = std::max(last.x2 - last.x1, last.y2 - last.y1);
            const double size = open->size > 0 ? std::min(box_size, open->size) : box_size;
            // Apart in both directions: the next line (a word's characters
            // share their height, or, in text that runs downwards, their
            // width).
            const bool another_line = std::min(box.y2, last.y2) - std::max(box.y1, last.y1) < 0.1 &&
                                      std::min(box.x2, last.x2) - std::max(box.x1, last.x1) < 0.1;
            if (another_line || gap > size * kSpaceEm) {
                close();
            }
        }
        if (!open) {
            open.emplace();
            open->x = box.x1;
            open->y = box.y1;
            open->width = box.x2 - box.x1;
            open->height = box.y2 - box.y1;
            if (run) {
                const auto* style = static_cast<const PopplerTextAttributes*>(run->data);
                if (style->start_index <= static_cast<gint>(i)) {
                    if (style->font_name) open->font = style->font_name;
                    open->size = style->font_size;
                }
            }
            open->rtl = glyphs[i].level % 2 == 1;
            letters = 0;
            lowest = highest = glyphs[i].box;
        } else {
            const double right = std::max(open->x + open->width, box.x2), bottom = std::max(open->y + open->height, box.y2);
            open->x = std::min(open->x, box.x1);
            open->y = std::min(open->y, box.y1);
            open->width = right - open->x;
            open->height = bottom - open->y;
        }
        open->text += character;
        last = box;
        lowest = std::min(lowest, glyphs[i].box);
        highest = std::max(highest, glyphs[i].box);
        ++letters;
    }
    close();
    in_reading_order(words);
    // Most of the page's text runs one way: the page is read in that
    // direction, its words' boxes turned to it.
    const auto most = static_cast<int>(std::max_element(by_direction.begin(), by_direction.end()) - by_direction.begin());
    if (most != 0 && by_direction[static_cast<std::size_t>(most)] > 0) {
        for (auto& word : words) turn(word, most, width, height);
        turned = true;
    }
    return words;
}

}  // namespace

PdfText read_pdf_text(std::string_view bytes, std::size_t outline_limit, const PageWords& on_page) {
    Opened opened;
    open(bytes, opened);
    if (!opened.document) {
        if (opened.error && g_error_matches(opened.error, POPPLER_ERROR, POPPLER_ERROR_ENCRYPTED)) {
            throw DocumentTextError("the PDF is locked", DocumentTextError::Cause::Locked);
        }
        // Poppler mends what it can of a broken file; one it cannot open at
        // all is cut short or broken, not empty.
        throw DocumentTextError("the PDF cannot be read", DocumentTextError::Cause::Damaged);
    }
    PdfText out;
    out.pages = poppler_document_get_n_pages(opened.document.get());
    for (int i = 0; i < out.pages; ++i) {
        std::vector<PageWord> words;
        bool turned = false;
        {
            // The page holds its text layer; it goes before the next is read.
            std::unique_ptr<PopplerPage, GObjectUnref> page(poppler_document_get_page(opened.document.get(), i));
            if (page) words = page_words(page.get(), turned);
        }
        on_page(i, words, turned);
    }
    out.outline = outline_of(opened.document.get(), outline_limit);
    return out;
}

std::vector<OutlineEntry> read_outline(std::string_view bytes, std::size_t limit) {
    Opened opened;
    open(bytes, opened);
    if (!opened.document) return {};
    return outline_of(opened.document.get(), limit);
}

}  // namespace qorva::pdf
