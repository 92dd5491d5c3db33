/*
 * Builds the two texts of a chunk's model request: a system message that fixes the outline's shape
 * and rules, and a user message that carries the chunk's source items. Both functions are plain
 * string assembly and keep no state. The item ids link the two: the user message prints an id with
 * each item, and the system text has the model quote those ids as sourceItemIds, which is how a
 * scenario points back to its material.
 */
#include "services/extraction/prompts.hpp"

#include "core/text.hpp"
#include "services/agent/prompt_blocks.hpp"
#include "services/llm/prompt_template.hpp"

namespace qorva::extraction {
namespace {

// parse_extraction_result looks for the top-level "modules" member shown here, so renaming it in
// one place alone would turn such answers into "missing modules array".
constexpr std::string_view kSystemText =
    "你负责将产品文档整理成三层大纲：\n"
    "模块 -> 特性 -> 场景。\n"
    "\n"
    "按正式用户操作指南的章节组织输出，而不是按测试用例、页面元素或操作步骤组织。模块是产品领域，特性是一组相关用户任务，场景是用户可以独立阅读和操作的任务章节。\n"
    "\n"
    "只返回一个 JSON 对象，结构如下：\n"
    "{\n"
    "  \"modules\": [\n"
    "    {\n"
    "      \"name\": \"模块名称\",\n"
    "      \"summary\": \"一句话摘要\",\n"
    "      \"features\": [\n"
    "        {\n"
    "          \"name\": \"特性名称\",\n"
    "          \"summary\": \"一句话摘要\",\n"
    "          \"scenarios\": [\n"
    "            {\n"
    "              \"name\": \"场景名称\",\n"
    "              \"summary\": \"用户做什么，以及产品如何响应\",\n"
    "              \"sourceItemIds\": [1, 2]\n"
    "            }\n"
    "          ]\n"
    "        }\n"
    "      ]\n"
    "    }\n"
    "  ]\n"
    "}\n"
    "\n"
    "规则：\n"
    "- 只使用所提供来源条目中的事实，绝不编造行为。\n"
    "- 如果来源中已有模块和特性名称，保持这些名称稳定。\n"
    "- 每个场景必须引用所提供条目中的一个或多个 sourceItemIds。\n"
    "- 合并重复名称，不要重复列出。\n"
    "- 不要输出测试用例、验收步骤、断言、边界值验证或异常分支。\n"
    "- 不要把“前往某个页面/区域”“打开某个页面”“点击某个按钮”“切换页码”“切换页签”“滚动页面”“浏览页面布局”等简单导航或控件操作写成场景。它们只是完成用户任务的步骤，应合并到对应的业务任务中。\n"
    "- 场景应描述用户目标和业务结果，例如“查找并筛选可租赁商品”“完成租赁下单”，不要写成“前往商品列表”“切换商品页码”。如果某个特性下的场景都只是导航或控件操作，删除这个特性。\n"
    "- 不要返回 Markdown、解释性文字或代码围栏。\n";

constexpr std::string_view kExtraHeading = "\n\nAdditional instructions from the selected model:\n";

constexpr std::string_view kChunkTemplate =
    "产品：{{PRODUCT_NAME}}\n分块：{{CHUNK_INDEX}}\n来源：{{SOURCE_LABEL}}\n\n来源条目：\n{{SOURCE_ITEMS}}\n";

}  // namespace

std::string extraction_system_prompt(std::string_view document_language,
                                     const std::optional<std::string>& extra_instruction) {
    std::string prompt(kSystemText);
    // The fixed text is Chinese and names no output language; this line supplies it from
    // document_language.
    prompt += "\n\nWrite names and summaries in the product document language: ";
    prompt += agent::document_language_label(document_language);
    prompt += ".\n\n";
    prompt += agent::render_language_rules_block(document_language);
    if (extra_instruction) {
        const auto trimmed = trim_white_space(*extra_instruction);
        if (!trimmed.empty()) {
            prompt += kExtraHeading;
            prompt += trimmed;
        }
    }
    return prompt;
}

std::string render_extraction_chunk_prompt(std::string_view product_name, const ExtractionChunk& chunk) {
    std::string items;
    for (const auto& item : chunk.items) {
        items += "\n<sourceItem id=\"" + std::to_string(item.id) + "\" path=\"" + item.source_path + "\">\n";
        items += "Title: " + item.title + "\n";
        items += item.body + "\n";
        items += "</sourceItem>\n";
    }
    // The names listed here must match the marks in kChunkTemplate. The chunk index counts from 0
    // but is printed from 1, so index 0 reads as 1.
    return render_prompt_template(kChunkTemplate, {{"PRODUCT_NAME", std::string(product_name)},
                                                   {"CHUNK_INDEX", std::to_string(chunk.index + 1)},
                                                   {"SOURCE_LABEL", chunk.source_label},
                                                   {"SOURCE_ITEMS", std::move(items)}});
}

}  // namespace qorva::extraction
