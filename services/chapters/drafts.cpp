#include "services/chapters/drafts.hpp"

#include <algorithm>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/chapters/save.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/drafts.hpp"

namespace qorva::chapters {
namespace {

void check_draft_id(std::string_view id) {
    const bool plain = !id.empty() && id != "." && id != ".." &&
                       std::all_of(id.begin(), id.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '.' || c == '_' || c == '-';
                       });
    if (!plain) throw bad_request("draft.invalidId");
}

}  // namespace

docs_store::ChapterDraft show_draft(const AppState& state, std::int64_t product_id, std::string_view draft_id) {
    check_draft_id(draft_id);
    auto draft = docs_store::load_draft(docs_store::drafts_dir(state.data_root), product_id, draft_id);
    if (!draft) throw not_found("draft.notFound");
    return std::move(*draft);
}

Json draft_to_json(const docs_store::ChapterDraft& draft) {
    return Json::parse(docs_store::draft_to_text(draft));
}

AppliedDraft apply_chapter_draft(const AppState& state, std::int64_t product_id, std::string_view draft_id,
                                 const std::optional<std::string>& markdown) {
    const docs_store::ChapterDraft draft = show_draft(state, product_id, draft_id);
    if (draft.product_id != product_id) throw not_found("draft.notFound");
    SaveChapterInput save;
    save.markdown = markdown && !trim_white_space(*markdown).empty() ? *markdown : draft.markdown;
    save.base_updated_at = draft.base_updated_at;
    AppliedDraft applied{save_chapter_markdown(state, draft.product_id, draft.node_id, save, false), std::nullopt};
    try {
        docs_store::delete_draft_file(docs_store::drafts_dir(state.data_root), draft.product_id, draft.id);
    } catch (const ApiError&) {
        throw internal_error_from("draft file could not be removed");
    }
    if (draft.source == "exploration") applied.exploration_session_id = draft.exploration_session_id;
    return applied;
}

void discard_chapter_draft(const AppState& state, std::int64_t product_id, std::string_view draft_id) {
    const docs_store::ChapterDraft draft = show_draft(state, product_id, draft_id);
    if (draft.product_id != product_id) throw not_found("draft.notFound");
    const auto paths = docs_store::load_project_docs_store(state, product_id);
    // Under the chapter's save lock, so a save or an apply of the same node
    // does not interleave with the change of its record.
    const auto guard = chapter_locks(state).save_lock(paths.root, draft.node_id);
    if (auto chapter = docs_store::read_chapter_file(paths, draft.node_id); chapter && chapter->draft_id == draft.id) {
        chapter->draft_id.reset();
        docs_store::write_chapter_file(paths, *chapter);
    }
    if (!docs_store::delete_draft_file(docs_store::drafts_dir(state.data_root), product_id, draft.id)) {
        throw not_found("draft.notFound");
    }
}

}  // namespace qorva::chapters
