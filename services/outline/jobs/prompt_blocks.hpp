// Prompt pieces of the chapter and outline chats: the recent chat and the
// three chat prompt builders (the blocks every agent shares are in
// services/agent/prompt_blocks.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/docs_store/chapter_meta.hpp"
#include "services/llm/chat.hpp"

namespace qorva::outline {

// The last 12 entries as "- role: text [附件：labels]" lines, or "(none)".
std::string render_chat_history(const std::vector<docs_store::ChapterChatMessage>& history);
std::string chapter_writer_system_prompt(std::string_view language);

struct ChapterRevisionInput {
    std::int64_t node_id = 0;
    std::string node_title;
    std::optional<std::string> node_summary;
    std::string chapter_markdown;
    std::string exploration_summary;
    std::string child_node_context;
    std::vector<docs_store::ChapterChatMessage> history;
    std::string instruction;
    std::string language;
};
// [system, user].
std::vector<LlmMessage> chapter_revision_prompts(const ChapterRevisionInput& input);

// [system, user]; MODE is "快捷" only for exactly "quick".
std::vector<LlmMessage> outline_chat_prompts(std::string_view scope, std::string_view outline,
                                             const std::vector<docs_store::ChapterChatMessage>& history,
                                             std::string_view instruction, std::string_view mode,
                                             std::string_view language);

}  // namespace qorva::outline
