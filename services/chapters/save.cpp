/*
 * Saves chapter bodies with updated_at doubling as the version a caller must name, so a save based
 * on an outdated read is refused as a conflict. The page save resolves project, outline and node
 * first, then takes the chapter's lock and reads, checks, fills and writes the record. The checked
 * write is the narrower path: it needs a stored chapter and writes the record as given.
 */
#include "services/chapters/save.hpp"

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/chapters/records/lookups.hpp"
#include "services/chapters/records/operations.hpp"

namespace qorva::chapters {

using docs_store::ChapterRecord;

void save_chapter_checked(const docs_store::ProjectDocsPaths& paths, const ChapterRecord& chapter,
                          std::string_view base_updated_at) {
    const auto stored = docs_store::read_chapter_file(paths, chapter.node_id);
    if (!stored) throw not_found("chapter.notFound");
    if (stored->updated_at != base_updated_at) throw conflict("chapter.conflict");
    // updated_at is not advanced here, so the caller sets a new one beforehand. With the old stamp
    // kept, a second writer still holding it would pass the check.
    docs_store::write_chapter_file(paths, chapter);
}

ChapterRecord chapter_or_new_text_chapter(std::optional<ChapterRecord> existing, const docs_store::OutlineNode& node,
                                          std::int64_t product_id, std::int64_t document_id, const std::string& now) {
    // The move is needed because *existing is not a plain local name, so returning it would copy
    // the record.
    if (existing) return std::move(*existing);
    ChapterRecord chapter;
    chapter.id = chapter.node_id = node.id;
    chapter.document_id = document_id;
    chapter.mode = "text";
    chapter.status = "succeeded";
    chapter.chat_history = "[]";
    chapter.exploration_goal = node.exploration_goal;
    chapter.created_at = chapter.updated_at = now;
    chapter.product_id = product_id;
    return chapter;
}

ChapterView save_chapter_markdown(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                  const SaveChapterInput& input, bool manual_edit) {
    // The limit counts bytes, not characters: at three UTF-8 bytes per Chinese character, about
    // 333,333 of them fit.
    if (input.markdown.size() > kMaxChapterMarkdownBytes) throw bad_request("chapter.invalidMarkdown");
    const auto paths = docs_store::load_project_docs_store(state, product_id);
    const auto outline = docs_store::load_docs_outline_shared(paths.root);
    if (!outline) throw not_found("outline.nodeNotFound");
    const auto& node = find_outline_node(*outline, node_id);
    // A removed node can still be found in the outline, so it needs its own refusal.
    if (node.change_kind == "removed") throw bad_request("chapter.nodeRemoved");

    const auto guard = chapter_locks(state).save_lock(paths.root, node_id);
    auto existing = docs_store::read_chapter_file(paths, node_id);
    if (is_chapter_busy(existing, *state.tasks)) throw conflict("chapter.busy");
    // Read, compared and written under the chapter's save lock, once: a save
    // that names a version of a chapter no longer stored finds nothing.
    if (existing && existing->updated_at != input.base_updated_at) throw conflict("chapter.conflict");
    if (!existing && !input.base_updated_at.empty()) throw not_found("chapter.notFound");

    // Taken before the next line moves the record out of existing. The stamp must differ from the
    // stored one, or callers with the old version would still match.
    const auto now = utc_now_text_after(existing ? existing->updated_at : std::string());
    auto chapter = chapter_or_new_text_chapter(std::move(existing), node, paths.project_id, outline->id, now);
    chapter.markdown = std::string(trim_white_space(input.markdown));
    // A body of white space alone is stored as no markdown, yet the chapter still counts as
    // succeeded.
    if (chapter.markdown->empty()) chapter.markdown.reset();
    chapter.status = "succeeded";
    // An existing record keeps whatever is not overwritten, so a draft link or failure reason from
    // before is cleared explicitly.
    chapter.draft_id.reset();
    chapter.failure_reason.reset();
    chapter.generated_at = now;
    chapter.updated_at = now;
    chapter.manual_edited = manual_edit;
    // A manual edit leaves direct_written as it was.
    if (!manual_edit) chapter.direct_written = false;

    docs_store::write_chapter_file(paths, chapter);
    return chapter_view_with_task(state, std::move(chapter));
}

}  // namespace qorva::chapters
