// The shared prompt blocks and builders, and the two outline agent prompts:
// every placeholder filled, the fixed texts whole, nothing a project's own
// names could use to start a section.
#include <gtest/gtest.h>

#include <variant>

#include "services/agent/prompt_blocks.hpp"
#include "services/outline/jobs/outline_prompts.hpp"
#include "services/outline/jobs/prompt_blocks.hpp"
#include "core/text.hpp"

namespace qorva::outline {
namespace {

using agent::document_language_label;
using agent::module_content_rules_block;
using agent::none_marker_if_blank;
using agent::render_language_rules_block;
using docs_store::ChapterChatImage;
using docs_store::ChapterChatMessage;

// Reads the first content part as text. An empty message throws from at(0), and a first part of
// another type throws from std::get, so a prompt of the wrong shape fails the test by exception.
std::string text_of(const LlmMessage& message) { return std::get<LlmTextPart>(message.content.at(0)).text; }

// Length of the language rules text in characters (Unicode scalars, not bytes), with its
// placeholder still counted in. The expected lengths below subtract the placeholder and add the
// label that replaces it.
constexpr std::size_t kRulesTemplate = 276;
constexpr std::size_t kPlaceholder = 21;  // "{{DOCUMENT_LANGUAGE}}"

TEST(PromptBlocks, LanguageLabelAndRules) {
    for (const char* code : {"en", "EN-us", "  english  "}) EXPECT_EQ(document_language_label(code), "English") << code;
    // Simplified Chinese is the fallback, so an unfinished code such as "e" and an empty one both
    // land there, while the English codes match in any letter case and with spaces around them.
    for (const char* code : {"zh", "zh-CN", "e", ""}) EXPECT_EQ(document_language_label(code), "简体中文") << code;
    const auto english = render_language_rules_block("en");
    // "English" has 7 characters, so 276 - 21 + 7 = 262. The Chinese label has 4, which gives 259
    // below; counted in bytes it would be 12.
    EXPECT_EQ(text::scalar_count(english), kRulesTemplate - kPlaceholder + 7);
    EXPECT_NE(english.find("- 本次文档语言：English。\n"), std::string::npos);
    EXPECT_EQ(text::scalar_count(render_language_rules_block("zh-CN")), kRulesTemplate - kPlaceholder + 4);
    EXPECT_EQ(text::scalar_count(module_content_rules_block()), 387u);
}

TEST(PromptBlocks, MarkersAndChatHistory) {
    EXPECT_EQ(none_marker_if_blank(" \t "), "（无）");
    // Text that is not blank comes back with its outer spaces, because the function tests for
    // blankness but does not trim.
    EXPECT_EQ(none_marker_if_blank(" word "), " word ");
    EXPECT_EQ(render_chat_history({}), "(none)");

    std::vector<ChapterChatMessage> history;
    // With 15 messages the rendered history starts at m4, so the last 12 are kept, oldest first.
    // An image contributes its second value ("one"), not its file name.
    for (int i = 1; i <= 15; ++i) history.push_back({"user", "m" + std::to_string(i), "", {}});
    history.back().images = {ChapterChatImage{"a.png", "one"}, ChapterChatImage{"b.png", "two"}};
    const auto rendered = render_chat_history(history);
    EXPECT_TRUE(rendered.starts_with("- user: m4\n- user: m5\n"));
    EXPECT_TRUE(rendered.ends_with("- user: m14\n- user: m15 [附件：one, two]"));
}

TEST(PromptBlocks, ChapterPrompts) {
    const auto writer = chapter_writer_system_prompt("en");
    // For English this comes to 1476 - 27 - 24 + 262 + 387 = 2074. Any edit to the fixed text,
    // even one character, changes the sum and must be matched here.
    EXPECT_EQ(text::scalar_count(writer), 1476 - 27 - 24 + text::scalar_count(render_language_rules_block("en")) + 387);
    EXPECT_TRUE(writer.ends_with(module_content_rules_block() + "\n"));

    ChapterRevisionInput input;
    input.node_id = 207;
    input.node_title = "Export";
    input.instruction = "Shorter";
    input.language = "en";
    const auto revision = chapter_revision_prompts(input);
    ASSERT_EQ(revision.size(), 2u);
    EXPECT_EQ(revision[0].role, "system");
    EXPECT_EQ(revision[1].role, "user");
    EXPECT_TRUE(text_of(revision[1]).starts_with("节点 ID：207\n节点：Export\n节点摘要：\n\n当前正文：\n"));
    // The rendered template ends with a line break, so two blank lines precede the rules.
    EXPECT_NE(text_of(revision[0]).find("字符串中的换行需要正确转义。\n\n\n# 模块节点内容策略"), std::string::npos);
    EXPECT_TRUE(text_of(revision[0]).ends_with(module_content_rules_block()));

    // The mode is compared exactly: "Quick" with a capital and an empty mode both take the deep
    // wording, as an unknown mode does not raise an error.
    for (const auto& [mode, expected] : std::vector<std::pair<std::string, std::string>>{
             {"quick", "快捷"}, {"deep", "深度"}, {"Quick", "深度"}, {"", "深度"}}) {
        const auto chat = outline_chat_prompts("全局", "- A", {}, "fix", mode, "zh");
        EXPECT_NE(text_of(chat[1]).find("修改方式：" + expected + "\n"), std::string::npos) << mode;
    }
}

// USER_NOTES has to stay the last entry, since the adjustment half of the test below removes it
// with pop_back. The value of EXISTING_OUTLINE looks like a placeholder on purpose, to show
// whether inserted text is scanned again.
TemplateValues generation_values() {
    return {{"PROJECT_NAME", "Rental"},        {"PROJECT_ROOT", "/srv/rental"},  {"DOCUMENT_LANGUAGE", "en"},
            {"DOCUMENT_LANGUAGE_RULES", "R"}, {"SCAN_POLICY", "default"},       {"PROJECT_MODE", "non_sdd"},
            {"PROJECT_MODE_REASON", "why"},   {"SDD_SPEC_FILES", "无"},         {"OUTLINE_SCAN_STRATEGY", "how"},
            {"EXISTING_OUTLINE", "{{USER_NOTES}}"}, {"USER_NOTES", "无"}};
}

TEST(OutlinePrompts, EveryPlaceholderIsFilledOnceAndTheShellSectionCloses) {
    const auto prompt = render_outline_generation_prompt(generation_values());
    // Searches for one placeholder prefix instead of any "{{", because the inserted outline value
    // legitimately leaves braces in this prompt.
    EXPECT_EQ(prompt.find("{{PROJECT_"), std::string::npos);
    EXPECT_NE(prompt.find("项目名称：Rental\n项目根目录：/srv/rental\n文档语言：en\n"), std::string::npos);
    // Single pass: a value that looks like a placeholder stays as it is.
    EXPECT_NE(prompt.find("{{USER_NOTES}}"), std::string::npos);
    for (const char* heading : {"## 运行上下文", "## 扫描配置", "## 读取策略", "## 用户补充信息", "## 需要检查的来源",
                                "## 已有大纲目录树（仅供参考）", "## 帮助文档视角", "## 开源项目补充范围",
                                "## 文档类型标记（documentKind，强制）", "## 大纲结构", "## 输出约定"}) {
        EXPECT_NE(prompt.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;
    }
    EXPECT_TRUE(prompt.ends_with("\n\n" + agent_shell_section()));
    EXPECT_TRUE(agent_shell_section().starts_with("## Linux 命令执行\n"));
    EXPECT_NE(agent_shell_section().find("bash"), std::string::npos);

    auto values = generation_values();
    // Takes USER_NOTES off so that it can be added again after the scope values, which leaves one
    // entry for that name.
    values.pop_back();
    values.emplace_back("SCOPE_PATH", "A / B");
    values.emplace_back("SCOPE_TITLE", "B");
    values.emplace_back("SCOPE_LEVEL", "功能");
    values.emplace_back("SCOPE_DEPTH", "2");
    values.emplace_back("SCOPE_ID", "12");
    values.emplace_back("CHILD_LEVELS", "场景（L3）");
    values.emplace_back("EXISTING_SCOPE_OUTLINE", "tree");
    values.emplace_back("USER_NOTES", "无");
    const auto adjustment = render_outline_adjustment_prompt(values);
    EXPECT_NE(adjustment.find("范围节点层级：功能（当前绝对层级 L2）\n允许生成的下级层级：场景（L3）\n"), std::string::npos);
    EXPECT_NE(adjustment.find("范围节点必须保留原来的 `existingNodeId`（12）"), std::string::npos);
    // The id stands without quotes, so the sample answer shown to the model has a JSON number
    // there; the readers reject ids given as strings.
    EXPECT_NE(adjustment.find("\"existingNodeId\": 12,\n"), std::string::npos);
    // The values still hold EXISTING_OUTLINE with its braces, so finding no "{{" also shows that a
    // value this template does not use is ignored.
    EXPECT_EQ(adjustment.find("{{"), std::string::npos);
}

}  // namespace
}  // namespace qorva::outline
