/*
 * Keeps each document conversation as a JSON array in a file of its own below the data root. The
 * key of product, document, scope and node determines the path, and loading, appending and showing
 * all go through it. An append reads the whole list, adds to it, trims it and replaces the file,
 * under one mutex shared by all conversations. Showing a history first checks that its document
 * and scope still resolve.
 */
#include "services/authoring/document_history.hpp"

#include <mutex>

#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "services/docs_store/chapter_meta.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"

namespace qorva::authoring {
namespace {

// Appends of one process are serialised, so two exchanges of one
// conversation never interleave their read and replace.
std::mutex& append_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string history_text(const std::vector<docs_store::ChapterChatMessage>& messages) {
    Json ordered_list = Json::array();
    for (const auto& message : messages) {
        Json entry;
        entry["role"] = message.role;
        entry["text"] = message.text;
        entry["createdAt"] = message.created_at;
        // Messages without images carry no "images" key at all.
        if (!message.images.empty()) {
            Json images = Json::array();
            for (const auto& image : message.images) images.push_back(Json{{"src", image.src}, {"label", image.label}});
            entry["images"] = std::move(images);
        }
        ordered_list.push_back(std::move(entry));
    }
    // Invalid UTF-8 is written as the replacement character; the default handler would throw and
    // the exchange would be lost.
    return ordered_list.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

// Document 12 of product 3 gives "authoring/chat/3/12.json". Any other scope adds its name and
// node id, with 0 for an absent id, so the conversations of one document stay apart. For the
// document scope a node id in the key is ignored.
std::filesystem::path chat_history_file_path(const std::filesystem::path& data_root, const ChatHistoryKey& key) {
    std::string name = std::to_string(key.document_id);
    if (key.scope != DocumentChatScope::Document) {
        name += "-" + std::string(scope_text(key.scope)) + "-" + std::to_string(key.scope_node_id.value_or(0));
    }
    return data_root / "authoring" / "chat" / std::to_string(key.product_id) / (name + ".json");
}

std::vector<docs_store::ChapterChatMessage> load_document_chat_history(const std::filesystem::path& data_root,
                                                                       const ChatHistoryKey& key) {
    std::string text;
    try {
        text = read_file_bytes(chat_history_file_path(data_root, key));
    } catch (const std::exception&) {
        // A conversation that has not begun has no file, so a failed read counts as an empty
        // history.
        return {};
    }
    try {
        return docs_store::read_chat_history(text);
    } catch (const std::exception&) {
        // Text that was read but cannot be parsed is an error instead. As an append loads first,
        // it stops here and leaves the file as it was.
        throw bad_request("authoring.invalidHistory");
    }
}

std::vector<docs_store::ChapterChatMessage> append_document_chat_history(
    const std::filesystem::path& data_root, const ChatHistoryKey& key,
    const std::vector<docs_store::ChapterChatMessage>& messages) {
    // Held from the read to the replace. The load below does not take this mutex itself, so
    // calling it here cannot deadlock.
    std::lock_guard lock(append_mutex());
    auto list = load_document_chat_history(data_root, key);
    list.insert(list.end(), messages.begin(), messages.end());
    // The oldest messages go first: two over the cap removes the first two.
    if (list.size() > kChatHistoryCap) list.erase(list.begin(), list.end() - kChatHistoryCap);
    const auto path = chat_history_file_path(data_root, key);
    try {
        std::filesystem::create_directories(path.parent_path());
        write_file_atomic(path, history_text(list));
    } catch (const ApiError&) {
        // Passed on unchanged, so the general handler below does not turn it into an internal
        // error.
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    return list;
}

std::vector<docs_store::ChapterChatMessage> show_document_chat_history(const AppState& state, std::int64_t product_id,
                                                                       std::int64_t document_id,
                                                                       const std::optional<std::string>& scope_text_in,
                                                                       std::optional<std::int64_t> scope_node_id) {
    const DocumentChatScope scope = parse_document_chat_scope(scope_text_in);
    const auto paths = docs_store::load_project_docs_store(state, product_id);
    const auto outline = load_document_chat_outline(paths, document_id);
    // The resolved nodes are not used; the call matters only for what it throws, before any
    // history is read.
    resolve_document_chat_scope(outline, scope, scope_node_id);
    return load_document_chat_history(state.data_root, ChatHistoryKey{product_id, document_id, scope, scope_node_id});
}

}  // namespace qorva::authoring
