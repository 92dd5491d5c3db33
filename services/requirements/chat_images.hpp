// Images referenced in chat instructions, turned into model input: found in
// Markdown and HTML, confined to the docs root's "chapters" folder, checked
// by count, size and content, read as data URLs and numbered Image1, Image2…
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/llm/chat.hpp"

namespace qorva {

inline constexpr std::size_t kChatImageMaxCount = 6;
inline constexpr std::uint64_t kChatImageMaxBytes = 8ull * 1024 * 1024;

struct ChatImageAttachment {
    std::string reference;
    std::string label;
    std::filesystem::path path;
    std::string data_url;
    std::string description;
};

// The user's pasted images, all or nothing. Throws ApiError "chat.image…".
std::vector<ChatImageAttachment> load_chat_images(const std::vector<std::string>& references,
                                                  const std::filesystem::path& docs_root);

// Reads one resolved image; `size` is checked before reading. Throws ApiError.
ChatImageAttachment read_chat_image(std::string_view reference, std::string_view label,
                                    const std::filesystem::path& path, std::uint64_t size);

// "image/png", "image/jpeg", "image/gif" or "image/webp" by the first bytes.
std::optional<std::string_view> sniff_image_mime(std::string_view bytes);

// The canonical file inside <docs root>/chapters. Throws ApiError.
std::filesystem::path resolve_chat_image_path(const std::filesystem::path& docs_root, std::string_view reference);

// Markdown image targets, then HTML img sources, normalised, in order.
std::vector<std::string> collect_chat_image_attachments(std::string_view text);
std::optional<std::string> normalize_chat_image_reference(std::string_view text);

// Document images, best effort: every failure is a silent skip.
std::vector<ChatImageAttachment> build_chat_image_parts(
    const std::filesystem::path& docs_root, const std::vector<std::pair<std::string, std::string>>& pairs,
    std::size_t offset, std::size_t limit, const std::set<std::filesystem::path>& excluded);

std::optional<std::string> attachment_list_prompt(const std::vector<ChatImageAttachment>& images);

// Adds the list text and one image part per image to the last user message.
void append_attachment_list(std::vector<LlmMessage>& messages, const std::vector<ChatImageAttachment>& images);

}  // namespace qorva
