/*
 * Turns chapter metadata into the comment text kept in a chapter file and back, and converts chat
 * entries to and from their typed form. Inside the metadata the chat history stays untyped JSON,
 * so reading a chapter does not check the shape of its entries; that happens when
 * read_chat_history is called on the history text. The two readers fail differently: the metadata
 * reader answers with nothing, the history reader throws. Member names are spelled out on both the
 * writing and the reading side, so a renamed member has to change in both.
 */
#include "services/docs_store/chapter_meta.hpp"

#include "core/json.hpp"
#include "services/docs_store/meta_json.hpp"

namespace qorva::docs_store {
namespace {

// Entries and images: other members skipped, a repeated or missing one refused.
ChapterChatImage read_chat_image(const Json& value, const std::string& path) {
    const RecordReader reader(value, "ChapterChatImage", path);
    // The values fill the struct by position, so src must stay declared before label.
    return {reader.required<std::string>("src"), reader.required<std::string>("label")};
}

// A message without "images" reads as one with an empty list, the counterpart of
// chat_message_to_json, which leaves the member out when there are none. The path is the entry's
// place in the history, such as "[2]", and goes into the errors.
ChapterChatMessage read_chat_message(const Json& value, const std::string& path) {
    const RecordReader reader(value, "ChapterChatMessage", path);
    ChapterChatMessage message;
    message.role = reader.required<std::string>("role");
    message.text = reader.required<std::string>("text");
    message.created_at = reader.required<std::string>("createdAt");
    if (const Json* images = reader.find("images")) {
        if (!images->is_array()) qorva::detail::throw_type(reader.member_path("images"), *images, "a sequence");
        for (std::size_t i = 0; i < images->size(); ++i) {
            // The index is added to the path so that an error names the one image that failed, not
            // just the list.
            message.images.push_back(read_chat_image((*images)[i], reader.member_path("images") + "[" + std::to_string(i) + "]"));
        }
    }
    return message;
}

}  // namespace

std::string format_chapter_meta_comment(std::string_view marker, const ChapterMeta& meta) {
    Json history = Json::array();
    // Converting from the sorted form writes every object's members by name.
    for (const auto& entry : meta.chat_history) history.push_back(Json(entry));
    Json record = Json::object();
    record["id"] = meta.id;
    record["nodeId"] = meta.node_id;
    // An unset optional is still assigned, so every record carries the same set of member names.
    record["documentId"] = detail::optional_json(meta.document_id);
    record["mode"] = meta.mode;
    record["instruction"] = detail::optional_json(meta.instruction);
    record["explorationGoal"] = detail::optional_json(meta.exploration_goal);
    record["status"] = meta.status;
    record["contextSummary"] = detail::optional_json(meta.context_summary);
    record["draftId"] = detail::optional_json(meta.draft_id);
    // Placed by hand between "draftId" and "sessionId", because ChapterState holds no chat history
    // that would show where it belongs.
    record["chatHistory"] = std::move(history);
    record["sessionId"] = detail::optional_json(meta.session_id);
    record["recordingSessionId"] = detail::optional_json(meta.recording_session_id);
    record["explorationSessionId"] = detail::optional_json(meta.exploration_session_id);
    record["degraded"] = meta.degraded;
    record["stepCount"] = meta.step_count;
    record["lastStep"] = detail::optional_json(meta.last_step);
    record["failureReason"] = detail::optional_json(meta.failure_reason);
    record["generatedAt"] = detail::optional_json(meta.generated_at);
    record["directWritten"] = meta.direct_written;
    record["manualEdited"] = meta.manual_edited;
    record["createdAt"] = meta.created_at;
    record["updatedAt"] = meta.updated_at;
    return detail::format_meta_comment(marker, record);
}

// Only "id" and "nodeId" have no fallback: {"id":7,"nodeId":7} reads as mode "auto", status
// "queued", no steps and an empty history. The fallbacks repeat the initial values in ChapterState
// and must change together with them.
std::optional<ChapterMeta> read_chapter_meta(std::string_view json_text) {
    using detail::member_or;
    try {
        const Json value = detail::parse_meta_object(json_text);
        const RecordReader reader(value, "ChapterMeta");
        ChapterMeta meta;
        meta.id = reader.required<std::int64_t>("id");
        meta.node_id = reader.required<std::int64_t>("nodeId");
        meta.document_id = reader.optional<std::int64_t>("documentId");
        meta.mode = member_or<std::string>(reader, "mode", "auto");
        meta.instruction = reader.optional<std::string>("instruction");
        meta.exploration_goal = reader.optional<std::string>("explorationGoal");
        meta.status = member_or<std::string>(reader, "status", "queued");
        meta.context_summary = reader.optional<std::string>("contextSummary");
        meta.draft_id = reader.optional<std::string>("draftId");
        if (const Json* history = reader.find("chatHistory")) {
            // A history of another type makes the whole comment unreadable, whereas
            // chapter_meta_from_chapter turns such a text into an empty list.
            if (!history->is_array()) return std::nullopt;
            for (const auto& entry : *history) meta.chat_history.emplace_back(entry);
        }
        meta.session_id = reader.optional<std::int64_t>("sessionId");
        meta.recording_session_id = reader.optional<std::string>("recordingSessionId");
        meta.exploration_session_id = reader.optional<std::int64_t>("explorationSessionId");
        meta.degraded = member_or<bool>(reader, "degraded", false);
        meta.step_count = member_or<std::int64_t>(reader, "stepCount", 0);
        meta.last_step = reader.optional<std::string>("lastStep");
        meta.failure_reason = reader.optional<std::string>("failureReason");
        meta.generated_at = reader.optional<std::string>("generatedAt");
        meta.direct_written = member_or<bool>(reader, "directWritten", false);
        meta.manual_edited = member_or<bool>(reader, "manualEdited", false);
        meta.created_at = member_or<std::string>(reader, "createdAt", "");
        meta.updated_at = member_or<std::string>(reader, "updatedAt", "");
        return meta;
    } catch (const std::exception&) {
        // Any failure counts as no readable comment, for which read_chapter_file builds a default
        // chapter instead of failing.
        return std::nullopt;
    }
}

// One bad entry fails the whole list, so a caller never gets a shortened history; "[]" gives an
// empty one.
std::vector<ChapterChatMessage> read_chat_history(std::string_view json_text) {
    const Json value = parse_json_strict(json_text);
    if (!value.is_array()) qorva::detail::throw_type("", value, "a sequence");
    std::vector<ChapterChatMessage> history;
    history.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) history.push_back(read_chat_message(value[i], "[" + std::to_string(i) + "]"));
    return history;
}

SortedJson chat_message_to_json(const ChapterChatMessage& message) {
    // nlohmann turns a brace list into an object when each element is a pair starting with a
    // string, which holds here and for the images below.
    SortedJson entry = {{"role", message.role}, {"text", message.text}, {"createdAt", message.created_at}};
    if (!message.images.empty()) {
        SortedJson images = SortedJson::array();
        for (const auto& image : message.images) images.push_back({{"src", image.src}, {"label", image.label}});
        entry["images"] = std::move(images);
    }
    return entry;
}

}  // namespace qorva::docs_store
