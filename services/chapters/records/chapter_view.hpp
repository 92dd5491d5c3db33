// The chapter as the interface sees it: the stored record with the state of
// its generation task folded in, and the progress texts as messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "realtime/localized_message.hpp"
#include "core/json.hpp"
#include "services/docs_store/chapters.hpp"

namespace qorva {
class TaskRegistry;
}

namespace qorva::chapters {

struct ChapterView {
    std::int64_t id = 0;
    std::int64_t product_id = 0;
    std::int64_t node_id = 0;
    std::string mode;
    std::optional<std::string> instruction;
    std::optional<std::string> exploration_goal;
    std::string status;
    bool task_active = false;
    std::optional<std::string> context_summary;
    std::optional<std::string> markdown;
    std::optional<std::string> draft_id;
    std::vector<docs_store::ChapterChatMessage> chat_history;
    std::optional<std::int64_t> session_id;
    std::optional<std::string> recording_session_id;
    std::optional<std::int64_t> exploration_session_id;
    bool degraded = false;
    std::int64_t step_count = 0;
    std::optional<std::string> last_step;
    std::optional<LocalizedMessage> last_step_i18n;
    std::optional<std::string> failure_reason;
    std::optional<LocalizedMessage> failure_reason_i18n;
    std::optional<std::string> generated_at;
    bool direct_written = false;
    bool manual_edited = false;
    std::string updated_at;
};

// Members in the interface's order; draftId, explorationSessionId and the
// two messages are left out when absent, other absent values are null.
Json to_json(const ChapterView& view);

// "queued", "running" and "extracting", compared exactly.
bool is_active_chapter_status(std::string_view status);

// The message of a known progress or failure text (compared after trimming).
std::optional<LocalizedMessage> chapter_status_message(std::string_view text);

// The stored (Chinese) text of a chapter progress or failure message, by its
// code in the table above: the one way a step or reason is written, so none
// is written that the interface cannot word.
std::string chapter_status_text(std::string_view code);

// Every code of that table, in its order.
std::vector<std::string_view> chapter_status_codes();

// A chapter in flight without a live task shows as "failed" ("任务已中断"
// unless it has a reason of its own); the file is not changed.
ChapterView chapter_view_from_file(docs_store::ChapterRecord chapter, bool task_active);

// The views of the product's chapters, each with its task state.
std::vector<ChapterView> product_chapter_views(std::vector<docs_store::ChapterRecord> chapters,
                                              std::int64_t product_id, const TaskRegistry& tasks);

}  // namespace qorva::chapters
