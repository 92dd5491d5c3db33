// The conversation of a document chat scope: one JSON file per product,
// document and scope below the data root's "authoring/chat", at most 100
// messages, replaced whole on every append.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "services/authoring/document_scope.hpp"

namespace qorva {
struct AppState;
}
namespace qorva::docs_store {
struct ChapterChatMessage;
}

namespace qorva::authoring {

inline constexpr std::size_t kChatHistoryCap = 100;

struct ChatHistoryKey {
    std::int64_t product_id = 0;
    std::int64_t document_id = 0;
    DocumentChatScope scope = DocumentChatScope::Document;
    std::optional<std::int64_t> scope_node_id;
};

std::filesystem::path chat_history_file_path(const std::filesystem::path& data_root, const ChatHistoryKey& key);

// Empty when the file cannot be read; 400 "authoring.invalidHistory" when it does not parse.
std::vector<docs_store::ChapterChatMessage> load_document_chat_history(const std::filesystem::path& data_root,
                                                                       const ChatHistoryKey& key);

// The whole list as written. Throws ApiError.
std::vector<docs_store::ChapterChatMessage> append_document_chat_history(
    const std::filesystem::path& data_root, const ChatHistoryKey& key,
    const std::vector<docs_store::ChapterChatMessage>& messages);

// The history route: scope, docs store, outline and scope checks, then the list.
std::vector<docs_store::ChapterChatMessage> show_document_chat_history(const AppState& state, std::int64_t product_id,
                                                                       std::int64_t document_id,
                                                                       const std::optional<std::string>& scope,
                                                                       std::optional<std::int64_t> scope_node_id);

}  // namespace qorva::authoring
