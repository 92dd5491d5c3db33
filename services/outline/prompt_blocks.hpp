// Prompt pieces shared by the chapter and outline agents: the document
// language's name and rules, the module chapter rules, the recent chat,
// and the three chat prompt builders that use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/docs_store/chapter_meta.hpp"
#include "services/llm/chat.hpp"

namespace qorva::outline {

// "English" for a code starting with "en" (trimmed, any case), else "简体中文".
std::string document_language_label(std::string_view code);
std::string render_language_rules_block(std::string_view code);
// The text when it is not blank, else "（无）".
std::string none_marker_if_blank(std::string_view text);
// The last 12 entries as "- role: text [附件：labels]" lines, or "(none)".
std::string render_chat_history(const std::vector<docs_store::ChapterChatMessage>& history);
const std::string& module_content_rules_block();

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
