#include "formats/pdf_outline.hpp"

#include <algorithm>
#include <memory>

#include <poppler.h>

#include "core/text.hpp"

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

}  // namespace

std::vector<OutlineEntry> read_outline(std::string_view bytes, std::size_t limit) {
    std::vector<OutlineEntry> out;
    // The bytes outlive the document, which reads from them in place.
    std::unique_ptr<GBytes, BytesUnref> data(g_bytes_new_static(bytes.data(), bytes.size()));
    GError* error = nullptr;
    Document document(poppler_document_new_from_bytes(data.get(), nullptr, &error));
    if (error) g_error_free(error);
    if (!document) return out;
    Iter root(poppler_index_iter_new(document.get()));
    if (root) walk(document.get(), root.get(), 1, limit, out);
    return out;
}

}  // namespace qorva::pdf
