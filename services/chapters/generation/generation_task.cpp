#include "services/chapters/generation/generation_task.hpp"

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/task_executor.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/chapters/records/generation_sessions.hpp"
#include "services/chapters/records/lookups.hpp"
#include "services/chapters/records/operations.hpp"
#include "services/chapters/generation/runner.hpp"
#include "services/products/records/find_product.hpp"
#include "services/chapters/records/chapter_view.hpp"

namespace qorva::chapters {
namespace {

using docs_store::ChapterRecord;

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string accepted_mode(const std::optional<std::string>& mode) {
    const auto trimmed = mode ? trim_white_space(*mode) : std::string_view();
    if (trimmed.empty()) return "auto";
    if (trimmed != "auto" && trimmed != "text" && trimmed != "recording") throw bad_request("chapter.invalidMode");
    return std::string(trimmed);
}

}  // namespace

void chapter_generation_task(const AppState& state, const CancellationToken& token, std::int64_t product_id,
                             std::int64_t node_id) {
    try {
        run_chapter_generation(state, product_id, node_id, token);
    } catch (const std::exception&) {
        const ApiError error = error_from_exception(std::current_exception());
        logger("qorva::services::chapters::runner")
            ->error("chapter runner failed chapter_id={} code={} description={}", node_id, error.code(),
                    error.message());
        // A cancel has already written the chapter's final state.
        if (!token.is_cancelled()) {
            try {
                update_chapter_file_status(state, product_id, node_id, chapter_status_text("server.chapter.aborted"));
            } catch (const std::exception&) {
            }
        }
    }
    state.tasks->finish(kChapterTaskKind, chapter_task_id(node_id), token);
}

void spawn_chapter_generation(const AppState& state, std::int64_t product_id, std::int64_t node_id) {
    const auto token = state.tasks->register_task(kChapterTaskKind, chapter_task_id(node_id));
    if (!post_background(state, [state, token, product_id, node_id] { chapter_generation_task(state, token, product_id, node_id); })) {
        // The server is stopping: the chapter stays queued, and the next
        // start marks it interrupted like any other left unfinished.
        state.tasks->finish(kChapterTaskKind, chapter_task_id(node_id), token);
    }
}

ChapterView start_chapter_generation(const AppState& state, std::int64_t product_id, const CreateChapterInput& input) {
    const auto product = load_chapter_product(state, product_id);
    const auto paths = docs_store::resolve_project_docs_paths(state, product);
    const auto outline = docs_store::load_docs_outline(paths.root);
    if (!outline) throw not_found("outline.nodeNotFound");
    const auto& node = find_outline_node(*outline, input.node_id);
    const auto mode = accepted_mode(input.mode);

    // The start lock makes the live check, the queued write and the
    // registration one step for every starter of this chapter; the save lock
    // keeps a save's read-check-write from interleaving with the write.
    const auto start_guard = chapter_locks(state).start_lock(paths.root, node.id);
    const auto save_guard = chapter_locks(state).save_lock(paths.root, node.id);
    auto existing = docs_store::read_chapter_file(paths, node.id);
    if (auto live = running_chapter_or_none(std::move(existing), *state.tasks)) {
        return chapter_view_from_file(std::move(*live), true);
    }
    existing = docs_store::read_chapter_file(paths, node.id);

    const auto now = utc_now_text();
    ChapterRecord chapter;
    chapter.id = chapter.node_id = node.id;
    chapter.product_id = paths.project_id;
    chapter.document_id = outline->id;
    chapter.session_id = new_generation_session(state, paths.project_id, node.id);
    chapter.exploration_session_id = input.exploration_session_id;
    chapter.mode = mode;
    chapter.status = "queued";
    chapter.created_at = chapter.updated_at = now;
    chapter.instruction = trimmed_or_none(input.instruction);
    chapter.exploration_goal = trimmed_or_none(input.exploration_goal);
    if (existing) {
        chapter.chat_history = existing->chat_history;
        chapter.context_summary = existing->context_summary;
        chapter.markdown = existing->markdown;
        chapter.last_step = existing->last_step;
        chapter.generated_at = existing->generated_at;
        chapter.step_count = existing->step_count;
        chapter.degraded = existing->degraded;
        chapter.direct_written = existing->direct_written;
        chapter.manual_edited = existing->manual_edited;
    }
    docs_store::write_chapter_file(paths, chapter);
    spawn_chapter_generation(state, paths.project_id, node.id);
    return chapter_view_with_task(state, std::move(chapter));
}

}  // namespace qorva::chapters
