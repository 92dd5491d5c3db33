#include "formats/pdf_outline.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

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

// The direction a word's text runs in, by where its last character stands
// from its first: 0 left to right, 1 downwards, 2 right to left (upside
// down), 3 upwards; -1 for a single character, which tells none.
int direction(const PopplerRectangle& first, const PopplerRectangle& last) {
    const double dx = (last.x1 + last.x2 - first.x1 - first.x2) / 2;
    const double dy = (last.y1 + last.y2 - first.y1 - first.y2) / 2;
    if (std::abs(dx) < 0.01 && std::abs(dy) < 0.01) return -1;
    if (std::abs(dx) >= std::abs(dy)) return dx > 0 ? 0 : 2;
    return dy > 0 ? 1 : 3;
}

// The box turned from a page whose text runs in `rotation` to the frame in
// which it reads left to right, lines following downwards.
void turn(PageWord& word, int rotation, double width, double height) {
    const double x = word.x, y = word.y, w = word.width, h = word.height;
    switch (rotation) {
        case 1:  // reads downwards; the next line stands to the left
            word = {std::move(word.text), y, width - (x + w), h, w, std::move(word.font), word.size, word.space_after};
            break;
        case 2:
            word.x = width - (x + w);
            word.y = height - (y + h);
            break;
        case 3:  // reads upwards; the next line stands to the right
            word = {std::move(word.text), height - (y + h), x, h, w, std::move(word.font), word.size, word.space_after};
            break;
        default:
            break;
    }
}

// A page's words from poppler's text, each character's box and the runs of
// one font: spaces and line ends part them.
std::vector<PageWord> page_words(PopplerPage* page, bool& turned) {
    std::vector<PageWord> words;
    std::unique_ptr<char, decltype(&g_free)> text(poppler_page_get_text(page), &g_free);
    PopplerRectangle* boxes = nullptr;
    guint count = 0;
    if (!text || !poppler_page_get_text_layout(page, &boxes, &count)) {
        g_free(boxes);
        return words;
    }
    std::unique_ptr<PopplerRectangle, decltype(&g_free)> owned(boxes, &g_free);
    std::unique_ptr<GList, AttributesFree> attributes(poppler_page_get_text_attributes(page));
    const GList* run = attributes.get();
    std::array<std::size_t, 4> by_direction{};  // characters in each direction
    std::vector<int> directions;
    const std::string_view all(text.get());
    text::Utf8Reader reader(all);
    std::optional<PageWord> open;
    PopplerRectangle first{}, last{};
    std::size_t letters = 0;
    const auto close = [&] {
        if (!open) return;
        const int way = letters > 1 ? direction(first, last) : -1;
        if (way >= 0) by_direction[static_cast<std::size_t>(way)] += letters;
        directions.push_back(way);
        words.push_back(std::move(*open));
        open.reset();
    };
    // The layout holds one box for each character of the text.
    for (guint i = 0; i < count && !reader.done(); ++i) {
        const std::size_t from = reader.position();
        reader.next();
        const std::string_view character = all.substr(from, reader.position() - from);
        while (run && static_cast<const PopplerTextAttributes*>(run->data)->end_index < static_cast<gint>(i)) run = run->next;
        if (character == " " || character == "\n" || character == "\t" || character == "\r") {
            if (open && character != "\n") open->space_after = true;
            close();
            continue;
        }
        const auto& box = boxes[i];
        // Poppler's text runs the pieces of one line of its own together
        // ("HelpReserved Names" for two headings side by side) and the last
        // word of a block into the next block's first: a character that does
        // not touch the one before starts another word.
        if (open) {
            const double gap = std::max({box.x1 - last.x2, last.x1 - box.x2, box.y1 - last.y2, last.y1 - box.y2});
            const double size = std::max(last.x2 - last.x1, last.y2 - last.y1);
            // Apart in both directions: the next line (a word's characters
            // share their height, or, in text that runs downwards, their
            // width).
            const bool another_line = std::min(box.y2, last.y2) - std::max(box.y1, last.y1) < 0.1 &&
                                      std::min(box.x2, last.x2) - std::max(box.x1, last.x1) < 0.1;
            if (another_line || gap > size * 0.15) {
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
            first = box;
            letters = 0;
        } else {
            const double right = std::max(open->x + open->width, box.x2), bottom = std::max(open->y + open->height, box.y2);
            open->x = std::min(open->x, box.x1);
            open->y = std::min(open->y, box.y1);
            open->width = right - open->x;
            open->height = bottom - open->y;
        }
        open->text += character;
        last = box;
        ++letters;
    }
    close();
    // Most of the page's text runs one way: the page is read in that
    // direction, its words' boxes turned to it.
    const auto most = static_cast<int>(std::max_element(by_direction.begin(), by_direction.end()) - by_direction.begin());
    if (most != 0 && by_direction[static_cast<std::size_t>(most)] > 0) {
        double width = 0, height = 0;
        poppler_page_get_size(page, &width, &height);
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
