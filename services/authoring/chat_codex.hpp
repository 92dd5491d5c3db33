// A chapter revision by the coding agent: one read-only codex run inside the
// chat request that answers a summary and the chapter's complete new body,
// with a screenshot session when the user asked for pictures of a web product.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorva {
struct AppState;
struct ChatImageAttachment;
namespace db {
struct ProductRow;
}
namespace docs_store {
struct OutlineNode;
struct ChapterRecord;
struct ChapterChatMessage;
}  // namespace docs_store
}  // namespace qorva

namespace qorva::authoring {

struct CodexRevisionOutput {
    std::string summary;
    std::string markdown;
};

struct CodexRevisionRequest {
    const db::ProductRow* product = nullptr;
    const docs_store::OutlineNode* node = nullptr;
    const docs_store::ChapterRecord* chapter = nullptr;
    std::string instruction;  // trimmed
    std::string child_node_index;
    const std::vector<docs_store::ChapterChatMessage>* history = nullptr;
    const std::vector<ChatImageAttachment>* attachments = nullptr;
    bool mocks = false;
};

// Throws ApiError: "project.rootRequired", the context and model errors,
// 502 "chapter.codexUnavailable", "chapter.codexFailed", "chapter.codexTimeout",
// "chapter.codexEmpty", "chapter.codexInvalidResult", "model.billingRequired".
CodexRevisionOutput revise_chapter_by_codex(const AppState& state, const CodexRevisionRequest& request);

// Names a screenshot or image and no removal (after Unicode lower-casing).
bool asks_for_screenshots(std::string_view text);
// The preferred text trimmed, else the fallback's first non-blank line; at most 4,000 characters.
std::string summary_or_first_line(std::string_view fallback, std::string_view preferred);
// Throws 502 "chapter.codexInvalidResult".
CodexRevisionOutput parse_codex_revision_output(std::string_view text);
// Whether the new body has a trimmed line with "![" that the old body lacks.
bool adds_image_reference(std::string_view old_body, std::string_view new_body);

// The answer schema written for the agent (256 bytes).
std::string_view revision_schema_text();

// "0.png", "1.jpeg", … copies of the attachments in a fresh folder below
// "<docs root>/tmp"; no folder for no attachments. Throws the internal ApiError.
std::pair<std::optional<std::filesystem::path>, std::vector<std::filesystem::path>> prepare_chat_image_files(
    const std::filesystem::path& docs_root, const std::vector<ChatImageAttachment>& attachments);

// The MCP address of the screenshot endpoint for the configured bind address.
std::string screenshot_mcp_url(const AppState& state);

}  // namespace qorva::authoring
