// The prompt of a chapter revision by the coding agent: the task, the module
// content policy, and the filled user template with the screenshot tools
// paragraph.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {
struct ChatImageAttachment;
namespace chapters {
struct ChapterContext;
}
namespace docs_store {
struct ChapterChatMessage;
}
}  // namespace qorva

namespace qorva::authoring {

// The link a summary ends with when no screenshot could be taken.
inline constexpr std::string_view kExploreLink =
    "[用 UI 探索补充配图](qorva://authoring-explore?notes=%E4%B8%BA%E9%80%89%E5%AE%9A%E8%8C%83%E5%9B%B4%E7%9A%84%E8%8A%82%"
    "E7%82%B9%EF%BC%8C%E6%8E%A2%E7%B4%A2%E8%A1%A5%E5%85%85%E6%8F%92%E5%9B%BE%E3%80%82)";

struct RevisionPromptInput {
    std::string product_name;
    std::string project_root;
    std::string document_language;  // the stored code, such as "zh-CN"
    const chapters::ChapterContext* context = nullptr;
    std::string node_title;
    std::optional<std::string> node_summary;
    std::string exploration_goal;
    std::optional<std::string> context_summary;
    std::optional<std::string> chapter_markdown;
    std::string child_node_index;
    const std::vector<docs_store::ChapterChatMessage>* history = nullptr;
    std::string instruction;
    bool tools_enabled = false;
    bool mocks = false;
};

std::string codex_revision_prompt(const RevisionPromptInput& input);

// The text, then "\n\n" and the attachment list when there are attachments.
std::string instruction_with_attachments(std::string text, const std::vector<ChatImageAttachment>& attachments);

// The paragraph that tells the agent which screenshot tools it has.
std::string screenshot_tools_paragraph(bool tools_enabled, bool mocks);

}  // namespace qorva::authoring
