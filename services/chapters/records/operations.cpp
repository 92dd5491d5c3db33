#include "services/chapters/records/operations.hpp"

#include "db/pool.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/chapters/records/generation_sessions.hpp"
#include "services/chapters/records/lookups.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"
#include "services/products/records/find_product.hpp"
#include "services/chapters/records/chapter_view.hpp"

namespace qorva::chapters {

using docs_store::ChapterRecord;

db::ProductRow load_chapter_product(const AppState& state, std::int64_t product_id) {
    return find_product(state, product_id);
}

bool is_chapter_busy(const std::optional<ChapterRecord>& chapter, const TaskRegistry& tasks) {
    return is_chapter_generation_running(chapter, tasks);
}

std::optional<ChapterRecord> active_chapter_or_none(std::optional<ChapterRecord> chapter, const TaskRegistry& tasks,
                                                    const std::string& registry_id) {
    if (!chapter || !is_active_chapter_status(chapter->status)) return std::nullopt;
    if (!tasks.is_running(kChapterTaskKind, registry_id)) return std::nullopt;
    return chapter;
}

std::optional<ChapterRecord> running_chapter_or_none(std::optional<ChapterRecord> chapter,
                                                     const TaskRegistry& tasks) {
    if (!chapter) return std::nullopt;
    const auto id = chapter_task_id(chapter->node_id);
    return active_chapter_or_none(std::move(chapter), tasks, id);
}

bool is_any_chapter_generation_running(const std::vector<ChapterRecord>& chapters, const TaskRegistry& tasks) {
    for (const auto& chapter : chapters) {
        if (is_active_chapter_status(chapter.status) &&
            tasks.is_running(kChapterTaskKind, chapter_task_id(chapter.node_id))) {
            return true;
        }
    }
    return false;
}

ChapterView chapter_view_with_task(const AppState& state, ChapterRecord chapter) {
    const bool active = state.tasks->is_running(kChapterTaskKind, chapter_task_id(chapter.node_id));
    return chapter_view_from_file(std::move(chapter), active);
}

std::optional<ChapterView> get_chapter_view(const AppState& state, const docs_store::ProjectDocsPaths& paths,
                                            std::int64_t node_id) {
    auto chapter = docs_store::read_chapter_file(paths, node_id);
    if (!chapter) return std::nullopt;
    return chapter_view_with_task(state, std::move(*chapter));
}

bool cancel_active_chapter(const AppState& state, const docs_store::ProjectDocsPaths& paths, std::int64_t node_id) {
    // The save lock keeps a run's own read-check-write from landing between
    // this read and the write; the run then finds "cancelled" and stops.
    const auto guard = chapter_locks(state).save_lock(paths.root, node_id);
    auto chapter = docs_store::read_chapter_file(paths, node_id);
    if (!chapter || !is_active_chapter_status(chapter->status)) return false;
    chapter->status = "cancelled";
    chapter->failure_reason = chapter_status_text("server.chapter.generationCancelled");
    chapter->last_step = chapter_status_text("server.chapter.userCancelled");
    chapter->updated_at = utc_now_text();
    docs_store::write_chapter_file(paths, *chapter);
    // Only after the write: the run must see "cancelled" when its token fires.
    state.tasks->cancel(kChapterTaskKind, chapter_task_id(node_id));
    return true;
}

bool cancel_chapter_generation(const AppState& state, std::int64_t product_id, std::int64_t node_id) {
    const auto paths = docs_store::load_project_docs_store(state, product_id);
    const auto chapter = docs_store::read_chapter_file(paths, node_id);
    // The registry is not asked: a chapter left in flight by a restart is
    // cancelled all the same.
    if (!chapter || !is_active_chapter_status(chapter->status)) return false;
    return cancel_active_chapter(state, paths, node_id);
}

namespace {

// The chapter of a session whose place is recorded: only that product's
// docs folder is read. A session id is never given twice, so when the
// node's chapter carries another one now, no chapter carries this one.
SessionChapter recorded_session_chapter(const AppState& state, std::int64_t session_id, SessionPlace place) {
    db::ProductRow product;
    try {
        product = find_product(state, place.product_id);
    } catch (const ApiError& error) {
        if (error.code() == "product.notFound") throw not_found("chapter.notFound");
        throw;
    }
    docs_store::ProjectDocsPaths paths;
    try {
        paths = docs_store::resolve_project_docs_paths(state, product);
    } catch (const ApiError&) {
        throw not_found("chapter.notFound");  // as the walk skips such a docs root
    }
    auto chapter = docs_store::read_chapter_file(paths, place.node_id);
    if (!chapter || chapter->session_id != session_id) throw not_found("chapter.notFound");
    return {std::move(paths), std::move(*chapter)};
}

}  // namespace

SessionChapter find_chapter_by_session(const AppState& state, std::int64_t session_id) {
    auto& sessions = generation_sessions(state);
    if (const auto place = sessions.find(session_id)) return recorded_session_chapter(state, session_id, *place);
    // Not a session this server started (nor a hand-written chapter's node
    // id, which names no session): no other product's chapter is read for
    // it. While a product's chapters are still unread since the start, it
    // may be one of theirs, and saying so costs the asker a retry where a
    // 404 would tell the writer a session of theirs is gone.
    if (const auto unread = sessions.unread_product()) {
        throw ApiError(504, "docs.folderNotAnswering")
            .with_reason("the chapters of product " + std::to_string(*unread) +
                         " have not been read since the start: its docs folder has not answered")
            .with_retry_after(5);
    }
    throw not_found("chapter.notFound");
}

namespace {

ChapterView reread_session_chapter(const AppState& state, const SessionChapter& found) {
    auto view = get_chapter_view(state, found.paths, found.chapter.node_id);
    if (!view) throw not_found("chapter.notFound");
    return std::move(*view);
}

}  // namespace

std::vector<ChapterView> list_product_chapters(const AppState& state, std::int64_t product_id) {
    const auto paths = docs_store::load_project_docs_store(state, product_id);
    return product_chapter_views(docs_store::list_chapter_files(paths), product_id, *state.tasks);
}

std::optional<ChapterView> get_product_chapter(const AppState& state, std::int64_t product_id, std::int64_t node_id) {
    return get_chapter_view(state, docs_store::load_project_docs_store(state, product_id), node_id);
}

ChapterView get_session_chapter(const AppState& state, std::int64_t session_id) {
    return reread_session_chapter(state, find_chapter_by_session(state, session_id));
}

ChapterView cancel_session_chapter(const AppState& state, std::int64_t session_id) {
    const auto found = find_chapter_by_session(state, session_id);
    if (is_active_chapter_status(found.chapter.status)) cancel_active_chapter(state, found.paths, found.chapter.node_id);
    return reread_session_chapter(state, found);
}

}  // namespace qorva::chapters
