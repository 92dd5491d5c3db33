// The chapter operations the routes, the batches and other subsystems share:
// the product of a chapter operation, the live-generation tests, the chapter
// view with its task state, finding a chapter by its session, and cancelling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/product.hpp"
#include "services/chapters/records/chapter_view.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"

namespace qorva {
struct AppState;
class TaskRegistry;
}  // namespace qorva

namespace qorva::chapters {

// The live product; 404 "product.notFound", 500 on a database failure.
db::ProductRow load_chapter_product(const AppState& state, std::int64_t product_id);

// Busy: in flight on file and ("chapter", node id) registered.
bool is_chapter_busy(const std::optional<docs_store::ChapterRecord>& chapter, const TaskRegistry& tasks);
// The chapter when it is in flight and ("chapter", `registry_id`) is registered.
std::optional<docs_store::ChapterRecord> active_chapter_or_none(std::optional<docs_store::ChapterRecord> chapter,
                                                                const TaskRegistry& tasks,
                                                                const std::string& registry_id);
// The same with the chapter's own node id.
std::optional<docs_store::ChapterRecord> running_chapter_or_none(std::optional<docs_store::ChapterRecord> chapter,
                                                                 const TaskRegistry& tasks);
bool is_any_chapter_generation_running(const std::vector<docs_store::ChapterRecord>& chapters,
                                       const TaskRegistry& tasks);

// The view of a stored chapter with the node's task state.
ChapterView chapter_view_with_task(const AppState& state, docs_store::ChapterRecord chapter);
// The node's chapter as the interface shows it; none without a chapter file.
std::optional<ChapterView> get_chapter_view(const AppState& state, const docs_store::ProjectDocsPaths& paths,
                                            std::int64_t node_id);

// Marks an in-flight chapter "cancelled" (under its save lock), then removes
// its registry entry and fires the token. False when there is no chapter or
// it is not in flight; nothing is written then. Throws ApiError.
bool cancel_active_chapter(const AppState& state, const docs_store::ProjectDocsPaths& paths, std::int64_t node_id);
// The same for the product's node; 404 "product.notFound".
bool cancel_chapter_generation(const AppState& state, std::int64_t product_id, std::int64_t node_id);

struct SessionChapter {
    docs_store::ProjectDocsPaths paths;
    docs_store::ChapterRecord chapter;
};
// The chapter whose sessionId is `session_id`: read from the product and
// node the session was started for (GenerationSessions), and from nowhere
// else; 404 "chapter.notFound" for a session no place is known for, or 504
// "docs.folderNotAnswering" while some product's chapters are still unread
// since the start.
SessionChapter find_chapter_by_session(const AppState& state, std::int64_t session_id);

// What the chapter routes answer: the product's chapters, one node's chapter
// (none without a chapter file), and a recording session's chapter read
// again (the listing may be stale), also after cancelling it when in flight.
std::vector<ChapterView> list_product_chapters(const AppState& state, std::int64_t product_id);
std::optional<ChapterView> get_product_chapter(const AppState& state, std::int64_t product_id, std::int64_t node_id);
ChapterView get_session_chapter(const AppState& state, std::int64_t session_id);
ChapterView cancel_session_chapter(const AppState& state, std::int64_t session_id);

}  // namespace qorva::chapters
