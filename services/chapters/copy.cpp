#include "services/chapters/copy.hpp"

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/chapters/records/lookups.hpp"
#include "services/chapters/records/operations.hpp"

namespace qorva::chapters {

ChapterView copy_chapter(const AppState& state, std::int64_t product_id, std::int64_t source_node_id,
                         const CopyChapterInput& input) {
    const auto product = load_chapter_product(state, product_id);
    const auto paths = docs_store::resolve_project_docs_paths(state, product);
    if (source_node_id == input.target_node_id) throw bad_request("chapter.copySameNode");
    const auto outline = docs_store::load_docs_outline(paths.root);
    if (!outline) throw not_found("outline.nodeNotFound");
    find_outline_node(*outline, source_node_id);
    const auto& target = find_outline_node(*outline, input.target_node_id);
    if (target.kind == "home") throw bad_request("chapter.copyToHome");
    if (target.change_kind == "removed") throw bad_request("chapter.copyToRemoved");

    const auto start_guard = chapter_locks(state).start_lock(paths.root, target.id);
    const auto save_guard = chapter_locks(state).save_lock(paths.root, target.id);
    const auto source = docs_store::read_chapter_file(paths, source_node_id);
    if (!source || source->status != "succeeded" || !source->markdown ||
        trim_white_space(*source->markdown).empty()) {
        throw bad_request("chapter.noSourceContent");
    }
    // A running generation of the target would find its chapter replaced
    // and stop without a trace; the user cancels it first.
    if (is_chapter_busy(docs_store::read_chapter_file(paths, target.id), *state.tasks)) {
        throw conflict("chapter.busy");
    }

    const auto now = utc_now_text();
    docs_store::ChapterRecord chapter;
    chapter.id = chapter.node_id = target.id;
    chapter.product_id = paths.project_id;
    chapter.document_id = outline->id;
    chapter.mode = "text";
    chapter.status = "succeeded";
    chapter.markdown = source->markdown;
    chapter.exploration_goal = target.exploration_goal;
    chapter.chat_history = "[]";
    chapter.created_at = chapter.updated_at = now;
    chapter.generated_at = now;
    chapter.manual_edited = true;
    docs_store::write_chapter_file(paths, chapter);
    return chapter_view_with_task(state, std::move(chapter));
}

}  // namespace qorva::chapters
