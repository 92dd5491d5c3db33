/*
 * Holds the fixed texts shared by prompts and the small functions that hand them out. Only the
 * language rules are a template, filled on each call with the label chosen from the language code;
 * the module rules go out unchanged.
 */
#include "services/agent/prompt_blocks.hpp"

#include "core/text.hpp"
#include "services/llm/prompt_template.hpp"

namespace qorva::agent {
namespace {

constexpr std::string_view kLanguageRules =
    "## 文档输出语言（强制）\n"
    "\n"
    "- 本次文档语言：{{DOCUMENT_LANGUAGE}}。\n"
    "- 所有用户可见内容必须使用该语言，包括目录标题、摘要、章节正文、步骤、列表、表头、图注、状态说明和给用户的提示。\n"
    "- 项目资料、需求、界面或已有正文可能使用其他语言。必须先理解原意，再翻译成文档语言，不得因为源资料是中文、英文或其他语言就跟随其输出语言。\n"
    "- 代码、命令、文件路径、API、变量名、产品专有名词和无法准确翻译的原始界面文案保留原文；其周围的解释性文字仍使用文档语言。\n"
    "- 除非用户明确要求引用原文，否则不得整段照抄与文档语言不一致的内容。\n";

constexpr std::string_view kModuleContentRules =
    "# 模块节点内容策略\n"
    "\n"
    "本策略适用于目录中的模块节点，并作用于探索后生成、批量直写、AI 编辑和章节修订。\n"
    "\n"
    "- 模块正文只需要一个 H1 标题和一个“包含功能”列表；每项用一句话说明该功能帮助用户完成什么。如确有助于理解，可以再加一句模块定位，除此之外不写其他内容。\n"
    "- 功能清单必须使用当前目录树中该模块下真实存在的功能标题，不得改写、合并或编造功能名称。\n"
    "- 模块正文不写具体操作步骤、字段、按钮、菜单路径、截图、配置值、异常分支、接口或实现细节；这些内容只写在功能和场景节点。\n"
    "- 不把子功能或场景的正文摘抄、汇总或展开到模块里，也不要用模块章节代替子章节。\n"
    "- 推荐结构为：一个 H1 模块标题、一个“包含功能”列表；没有子功能时只写一句模块定位和覆盖范围。\n"
    "- 编辑已有模块正文时，按本策略收敛：删除操作细节以及和子节点重复的内容，只保留模块级说明和功能清单。\n";

}  // namespace

// Only the prefix decides: " EN-us" gives "English", while "zh" or an empty code gives the Chinese
// label.
std::string document_language_label(std::string_view code) {
    return text::ascii_lower(trim_white_space(code)).starts_with("en") ? "English" : "简体中文";
}

std::string render_language_rules_block(std::string_view code) {
    // The key must match the placeholder name in the template above.
    return render_prompt_template(kLanguageRules, {{"DOCUMENT_LANGUAGE", document_language_label(code)}});
}

// Trimming serves the test only; a text that is not blank comes back with its outer white space.
std::string none_marker_if_blank(std::string_view text) {
    return trim_white_space(text).empty() ? "（无）" : std::string(text);
}

const std::string& module_content_rules_block() {
    // Built on the first call and then shared, so the returned reference stays valid between
    // calls.
    static const std::string text(kModuleContentRules);
    return text;
}

}  // namespace qorva::agent
