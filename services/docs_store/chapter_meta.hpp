// The metadata comment of a chapter file and the chat history inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/docs_store/meta_comment.hpp"

namespace qorva::docs_store {

// Generic JSON whose objects keep their members sorted by name: the form in
// which a chat history is stored.
using SortedJson = nlohmann::json;

// The chapter members that the comment and the in-memory record share; the
// chat history differs in form between the two and is kept by each.
struct ChapterState {
    std::int64_t id = 0;
    std::int64_t node_id = 0;
    std::optional<std::int64_t> document_id;
    std::string mode = "auto";
    std::optional<std::string> instruction;
    std::optional<std::string> exploration_goal;
    std::string status = "queued";
    std::optional<std::string> context_summary;
    std::optional<std::string> draft_id;
    std::optional<std::int64_t> session_id;
    std::optional<std::string> recording_session_id;
    std::optional<std::int64_t> exploration_session_id;
    bool degraded = false;
    std::int64_t step_count = 0;
    std::optional<std::string> last_step;
    std::optional<std::string> failure_reason;
    std::optional<std::string> generated_at;
    bool direct_written = false;
    bool manual_edited = false;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const ChapterState&, const ChapterState&) = default;
};

// The record of a chapter comment; written with "chatHistory" after "draftId".
struct ChapterMeta : ChapterState {
    // Any JSON values; users read them as ChapterChatMessage when needed.
    std::vector<SortedJson> chat_history;

    friend bool operator==(const ChapterMeta&, const ChapterMeta&) = default;
};

struct ChapterChatImage {
    std::string src;
    std::string label;

    friend bool operator==(const ChapterChatImage&, const ChapterChatImage&) = default;
};

struct ChapterChatMessage {
    std::string role;
    std::string text;
    std::string created_at;
    std::vector<ChapterChatImage> images;

    friend bool operator==(const ChapterChatMessage&, const ChapterChatMessage&) = default;
};

// marker + " " + compact JSON + " -->"; chat entries with sorted members.
// Throws the internal ApiError when the JSON cannot be produced.
std::string format_chapter_meta_comment(std::string_view marker, const ChapterMeta& meta);

std::optional<ChapterMeta> read_chapter_meta(std::string_view json_text);
inline std::optional<ChapterMeta> read_meta_json(std::string_view json_text, const ChapterMeta*) {
    return read_chapter_meta(json_text);
}

// Reads a JSON array of chat entries. Throws JsonSyntaxError or
// JsonShapeError when the text or any entry does not read.
std::vector<ChapterChatMessage> read_chat_history(std::string_view json_text);

// One entry as the chat features write it: role, text, createdAt and, only
// when there are images, images [{src, label}].
SortedJson chat_message_to_json(const ChapterChatMessage& message);

}  // namespace qorva::docs_store
