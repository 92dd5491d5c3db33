/*
 * Turns stored chapter records into the views and JSON that a client receives. Progress and
 * failure texts are stored in Chinese; one table maps them to message codes and English fallbacks,
 * and also supplies the texts to store for a given code. A record that claims to be in progress
 * while no task runs for its node is shown as failed, in the view only. The list function takes a
 * product's records, asks the task registry about each node and builds the views, which are then
 * serialised separately.
 */
#include "services/chapters/records/chapter_view.hpp"

#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/tasks.hpp"
#include "core/text.hpp"
#include "core/view_json.hpp"
#include "services/chapters/records/lookups.hpp"

namespace qorva::chapters {
namespace {

// One stored wording: the exact text found in chapter files, the code a client can translate, and
// the English shown otherwise.
struct StatusText {
    std::string_view text;
    std::string_view code;
    std::string_view fallback;
};

// Files already written hold these texts, and lookups compare them exactly, so changing a text
// here leaves older chapters without a code. Order matters where a code repeats, since the search
// by code takes the first match.
constexpr std::array<StatusText, 16> kStatusTexts{{
    {"任务已中断", "server.chapter.interrupted", "The task was interrupted"},
    // Written by the start-up recovery of a chapter left running.
    {"service restarted", "server.chapter.serviceRestarted", "The service restarted"},
    {"文档生成已取消", "server.chapter.generationCancelled", "Document generation was cancelled"},
    {"用户已取消生成", "server.chapter.userCancelled", "The user cancelled generation"},
    {"正在生成章节正文", "server.chapter.generating", "Generating the chapter body"},
    {"批量直写已写入指南", "server.chapter.directWriteWritten", "Direct write saved the guide"},
    {"正在整理章节上下文", "server.chapter.preparingContext", "Preparing chapter context"},
    // Two stored texts share one code; the first is the one written today.
    {"单会话智能探索已生成文档草稿", "server.chapter.draftGenerated", "Help document draft generated"},
    {"已生成帮助文档草稿", "server.chapter.draftGenerated", "Help document draft generated"},
    {"正在根据录制证据生成章节正文", "server.chapter.generatingFromRecording",
     "Generating the chapter from recording evidence"},
    {"正在根据父级录制证据生成章节正文", "server.chapter.generatingFromParentRecording",
     "Generating the chapter from parent recording evidence"},
    {"正在整理探索素材与项目上下文", "server.chapter.preparingExplorationContext",
     "Gathering the exploration material and project context"},
    {"正在整理录制证据与项目上下文", "server.chapter.preparingRecordingContext",
     "Gathering the recording evidence and project context"},
    {"章节生成异常终止", "server.chapter.aborted", "The chapter generation ended abnormally"},
    {"请先配置可用的默认模型", "server.chapter.modelMissing", "Set up a default model first"},
    {"模型没有返回章节正文", "server.chapter.emptyAnswer", "The model returned no chapter text"},
}};

Json chat_message_json(const docs_store::ChapterChatMessage& message) {
    Json out = Json::object();
    out["role"] = message.role;
    out["text"] = message.text;
    out["createdAt"] = message.created_at;
    // The key is left out, not sent as an empty array, when a message has no images.
    if (!message.images.empty()) {
        Json images = Json::array();
        for (const auto& image : message.images) images.push_back(Json{{"src", image.src}, {"label", image.label}});
        out["images"] = std::move(images);
    }
    return out;
}

std::vector<docs_store::ChapterChatMessage> parse_history(const std::string& text) {
    try {
        return docs_store::read_chat_history(text);
    } catch (const std::exception&) {
        // A damaged history shows as empty; the file keeps it as it is.
        return {};
    }
}

// The English fallback in place of a known Chinese text.
std::optional<std::string> shown_text(const std::optional<std::string>& stored,
                                      const std::optional<LocalizedMessage>& message) {
    // Texts outside the table, such as a specific error message, have no localized message and are
    // shown as stored.
    if (message && message->fallback) return message->fallback;
    return stored;
}

}  // namespace

std::string chapter_status_text(std::string_view code) {
    for (const auto& known : kStatusTexts) {
        if (known.code == code) return std::string(known.text);
    }
    // Every text a chapter is given comes from the table, so the interface can
    // word it in its own language: a code outside it is a programming error.
    throw std::logic_error("no chapter status text for " + std::string(code));
}

// In table order, with a code repeated when two texts share it: "server.chapter.draftGenerated"
// appears twice.
std::vector<std::string_view> chapter_status_codes() {
    std::vector<std::string_view> codes;
    for (const auto& known : kStatusTexts) codes.push_back(known.code);
    return codes;
}

// The statuses that need a live task behind them; the view turns them into "failed" when there is
// none.
bool is_active_chapter_status(std::string_view status) {
    return status == "queued" || status == "running" || status == "extracting";
}

std::optional<LocalizedMessage> chapter_status_message(std::string_view text) {
    // Surrounding white space is ignored, but the rest must match in full: a known text followed
    // by further detail gets no code.
    const auto trimmed = trim_white_space(text);
    for (const auto& known : kStatusTexts) {
        if (known.text == trimmed) {
            return localized_message_fallback(localized_message_new(std::string(known.code)),
                                              std::string(known.fallback));
        }
    }
    return std::nullopt;
}

// Takes the record by value and moves its strings out, so each field is read before or at its
// move. The status has to be settled first, because it can supply the failure reason that is
// translated afterwards.
ChapterView chapter_view_from_file(docs_store::ChapterRecord chapter, bool task_active) {
    ChapterView view;
    view.chat_history = parse_history(chapter.chat_history);
    view.status = std::move(chapter.status);
    auto failure = std::move(chapter.failure_reason);
    // A "running" record with no task and no reason becomes "failed" with the interrupted text;
    // with a stored reason, that reason stays. A "succeeded" record is untouched, whether or not a
    // task is active.
    if (!task_active && is_active_chapter_status(view.status)) {
        view.status = "failed";
        // Has to equal the table's text exactly, since the lookup below turns it into
        // "server.chapter.interrupted" and its English fallback.
        if (!failure) failure = "任务已中断";
    }
    // Both lookups use the stored texts and come before the fallbacks replace them; the English
    // wording would not be found in the table.
    if (chapter.last_step) view.last_step_i18n = chapter_status_message(*chapter.last_step);
    if (failure) view.failure_reason_i18n = chapter_status_message(*failure);
    view.last_step = shown_text(chapter.last_step, view.last_step_i18n);
    view.failure_reason = shown_text(failure, view.failure_reason_i18n);

    view.id = chapter.id;
    view.product_id = chapter.product_id;
    view.node_id = chapter.node_id;
    view.mode = std::move(chapter.mode);
    view.instruction = std::move(chapter.instruction);
    view.exploration_goal = std::move(chapter.exploration_goal);
    view.task_active = task_active;
    view.context_summary = std::move(chapter.context_summary);
    view.markdown = std::move(chapter.markdown);
    view.draft_id = std::move(chapter.draft_id);
    view.session_id = chapter.session_id;
    view.recording_session_id = std::move(chapter.recording_session_id);
    view.exploration_session_id = chapter.exploration_session_id;
    view.degraded = chapter.degraded;
    view.step_count = chapter.step_count;
    view.generated_at = std::move(chapter.generated_at);
    view.direct_written = chapter.direct_written;
    view.manual_edited = chapter.manual_edited;
    view.updated_at = std::move(chapter.updated_at);
    return view;
}

// Absent values take two forms here: most optional fields are sent as null, while the draft id,
// the exploration session id and the two localized messages are left out entirely. A client can
// tell the two apart, so moving a field from one form to the other changes the interface.
Json to_json(const ChapterView& view) {
    Json out = Json::object();
    out["id"] = view.id;
    out["productId"] = view.product_id;
    out["nodeId"] = view.node_id;
    out["mode"] = view.mode;
    out["instruction"] = nullable(view.instruction);
    out["explorationGoal"] = nullable(view.exploration_goal);
    out["status"] = view.status;
    out["taskActive"] = view.task_active;
    out["contextSummary"] = nullable(view.context_summary);
    out["markdown"] = nullable(view.markdown);
    if (view.draft_id) out["draftId"] = *view.draft_id;
    Json history = Json::array();
    for (const auto& message : view.chat_history) history.push_back(chat_message_json(message));
    out["chatHistory"] = std::move(history);
    out["sessionId"] = view.session_id ? Json(*view.session_id) : Json(nullptr);
    out["recordingSessionId"] = nullable(view.recording_session_id);
    if (view.exploration_session_id) out["explorationSessionId"] = *view.exploration_session_id;
    out["degraded"] = view.degraded;
    out["stepCount"] = view.step_count;
    out["lastStep"] = nullable(view.last_step);
    if (view.last_step_i18n) out["lastStepI18n"] = to_json(*view.last_step_i18n);
    out["failureReason"] = nullable(view.failure_reason);
    if (view.failure_reason_i18n) out["failureReasonI18n"] = to_json(*view.failure_reason_i18n);
    out["generatedAt"] = nullable(view.generated_at);
    out["directWritten"] = view.direct_written;
    out["manualEdited"] = view.manual_edited;
    out["updatedAt"] = view.updated_at;
    return out;
}

// Takes the list by value so that each matching record can be moved into its view; the views keep
// the order of the records.
std::vector<ChapterView> product_chapter_views(std::vector<docs_store::ChapterRecord> chapters,
                                              std::int64_t product_id, const TaskRegistry& tasks) {
    std::vector<ChapterView> views;
    for (auto& chapter : chapters) {
        if (chapter.product_id != product_id) continue;
        // Tasks are looked up by the node id in decimal, not by the chapter's own id, so this has
        // to match the key the task was registered under.
        const bool active = tasks.is_running(kChapterTaskKind, std::to_string(chapter.node_id));
        views.push_back(chapter_view_from_file(std::move(chapter), active));
    }
    return views;
}

}  // namespace qorva::chapters
