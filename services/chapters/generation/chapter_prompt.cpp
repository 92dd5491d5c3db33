#include "services/chapters/generation/chapter_prompt.hpp"

#include "core/text.hpp"
#include "services/llm/prompt_template.hpp"

namespace qorva::chapters {
namespace {

constexpr std::string_view kChapterPrompt =
    "为产品 {{PRODUCT_NAME}} 撰写本章节。\n"
    "\n"
    "## 章节类型\n"
    "\n"
    "{{CHAPTER_KIND}}\n"
    "\n"
    "## 产品与章节上下文\n"
    "\n"
    "{{BACKGROUND}}\n"
    "\n"
    "## 目录结构\n"
    "\n"
    "以下是整份帮助文档的目录树，方括号表示层级，`← 当前章节` 标出本次要写的节点。用它判断哪些内容属于当前章节、哪些应留给子节点或其他模块。\n"
    "\n"
    "{{OUTLINE_TREE}}\n"
    "\n"
    "## 需求\n"
    "\n"
    "{{REQUIREMENTS}}\n"
    "\n"
    "## 相关上下文\n"
    "\n"
    "{{RELATED_CONTEXT}}\n"
    "\n"
    "附带截图时，将其视为实际 UI 的证据。不要在章节中提及需求 ID、来源元数据、提示词、模型或本指令。\n";

}  // namespace

std::string render_chapter_prompt(const ChapterContext& context, std::string_view product_name) {
    const auto requirements = format_related_requirements(context.requirements);
    return render_prompt_template(
        kChapterPrompt,
        {{"PRODUCT_NAME", std::string(product_name)},
         {"CHAPTER_KIND", context.node_kind == "home" ? "home（首页）" : "section（普通章节）"},
         {"BACKGROUND", std::string(trim_white_space(context.text))},
         {"OUTLINE_TREE", std::string(trim_white_space(context.outline_tree))},
         {"REQUIREMENTS", std::string(trim_white_space(requirements))},
         {"RELATED_CONTEXT", std::string(trim_white_space(context.related_context))}});
}

}  // namespace qorva::chapters
