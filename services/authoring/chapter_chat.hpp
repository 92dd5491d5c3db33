// The chapter chat: one instruction on one node's chapter, answered by the
// model (quick) or the coding agent (deep) with a one-operation proposal,
// and recorded in the chapter's chat history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "services/authoring/proposals.hpp"
#include "services/docs_store/chapter_meta.hpp"

namespace qorva {
struct AppState;
struct ChatImageAttachment;
namespace docs_store {
struct ChapterRecord;
struct ProjectDocsPaths;
}  // namespace docs_store
}  // namespace qorva

namespace qorva::authoring {

inline constexpr std::size_t kChapterChatHistoryCap = 100;
// One stored message at most, so a chapter's one-line comment cannot grow
// by megabytes per exchange.
inline constexpr std::size_t kChatMessageMaxBytes = 64 * 1024;

struct ChatInput {
    std::string instruction;
    std::optional<std::string> mode;
    std::optional<bool> mocks;
    std::optional<std::string> base_updated_at;
    std::vector<std::string> images;  // the "src" of each pasted image
};
// Throws JsonShapeError.
ChatInput read_chat_input(const RecordReader& reader);
// {"src"} records of a chat body; null is a type error.
std::vector<std::string> read_chat_image_inputs(const RecordReader& reader);

struct ChapterChatResult {
    std::optional<AuthoringProposal> proposal;
    std::vector<docs_store::ChapterChatMessage> chat_history;
    std::optional<Json> chapter;  // the chapter's view
};
Json to_json(const ChapterChatResult& result);

// Throws ApiError (the check order of the chat route, then the revision's).
ChapterChatResult revise_chapter_by_chat(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                         const ChatInput& input);

// Reads a model's proposal: absent members are empty; [summary, operations]
// reads the same. Throws JsonShapeError.
ModelProposal read_model_proposal(const Json& value);

// A text cut to the stored message limit at a character boundary.
std::string capped_message_text(std::string_view text);

// Appends the user and assistant messages under the chapter's save lock,
// refusing 409 "chapter.conflict" when the chapter changed since `loaded`
// was read (404 "chapter.notFound" when it is gone). Returns the new
// history and the saved record; the chapter's updatedAt stays.
std::pair<std::vector<docs_store::ChapterChatMessage>, docs_store::ChapterRecord> append_chapter_chat_exchange(
    const AppState& state, const docs_store::ProjectDocsPaths& paths, const docs_store::ChapterRecord& loaded,
    const std::string& instruction, const std::string& reply, const std::string& created_at,
    const std::vector<docs_store::ChapterChatImage>& images);

}  // namespace qorva::authoring
