/*
 * Makes generation ids from the clock and a counter, finds outline nodes by a linear scan, and
 * judges a generation live by the stored status first and the task registry second.
 */
#include "services/chapters/records/lookups.hpp"

#include <atomic>
#include <chrono>

#include "core/error.hpp"
#include "core/tasks.hpp"
#include "services/chapters/records/chapter_view.hpp"

namespace qorva::chapters {

std::int64_t next_generation_id() {
    static std::atomic<std::uint64_t> counter{0};
    // Relaxed order is enough, as fetch_add alone gives each caller its own value. At millisecond
    // 1,700,000,000,000 a value of 1,000,002 yields the id 1,700,000,000,000,000,002.
    const auto value = counter.fetch_add(1, std::memory_order_relaxed);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // Wrapping arithmetic, as documented: no overflow check for far-future clocks.
    const auto id = static_cast<std::uint64_t>(millis) * 1'000'000u + value % 1'000'000u;
    return static_cast<std::int64_t>(id);
}

const docs_store::OutlineNode& find_outline_node(const docs_store::OutlineDocument& outline, std::int64_t node_id) {
    for (const auto& node : outline.nodes) {
        // The reference points into the caller's outline and must not outlive it.
        if (node.id == node_id) return node;
    }
    throw not_found("outline.nodeNotFound");
}

bool is_chapter_generation_running(const std::optional<docs_store::ChapterRecord>& chapter, const TaskRegistry& tasks) {
    // An active status alone proves nothing, since a restart can leave one on file without a task.
    if (!chapter || !is_active_chapter_status(chapter->status)) return false;
    return tasks.is_running(kChapterTaskKind, chapter_task_id(chapter->node_id));
}

}  // namespace qorva::chapters
