/*
 * Fills fixed Chinese templates to make the prompts for writing a chapter, revising a chapter and
 * chatting about the outline. Each {{NAME}} slot in a template is matched by a key in the builder
 * that renders it, while the language and module rules come from the shared agent blocks. The
 * chapter writer yields one system string, and the two chats yield a system message followed by a
 * user message. Recent chat passes through render_chat_history on its way into both user messages.
 * Nothing is kept between calls, as the templates are constants and the rest arrives as arguments.
 */
#include "services/outline/jobs/prompt_blocks.hpp"

#include "services/agent/prompt_blocks.hpp"

#include "services/llm/prompt_template.hpp"
#include "core/text.hpp"

namespace qorva::outline {
namespace {

// The module rules have their own slot at the end here, whereas the two chat system templates have
// no such slot and get the rules appended by system_with_module_rules. Renaming a slot means
// renaming its key in chapter_writer_system_prompt as well. The model is asked to repeat
// screenshot marks such as `qorva-shot-1` unchanged.
constexpr std::string_view kChapterWriter =
    "你负责撰写一篇面向最终用户的产品文档中的一个章节。\n"
    "\n"
    "{{DOCUMENT_LANGUAGE_RULES}}\n"
    "\n"
    "规则：\n"
    "- 只返回 Markdown，不要用代码围栏包裹整个回答。\n"
    "- 根据提供的上下文描述真实的产品行为，不得编造功能。\n"
    "- 面向用户的操作说明以有证据的实际 UI 为准。需求文档、目录标题、源码名称或已有正文与实际页面不一致时，按实际页面的入口名称、位置和可见结果改写，不得把文档里的概念名当成页面按钮或入口。\n"
    "- 内容目标是帮助用户实际使用产品，不求字数。内容简单就简单表达，不要为了完整、显得专业或凑结构而扩写。\n"
    "- 按正式用户操作指南撰写章节，而不是按测试用例或点击脚本撰写。先说明用户要完成的目标，再写完成任务所需的关键操作和可观察结果。不要套用“适用场景 / 前置条件 / 操作步骤 / 预期结果”的固定模板；只有操作顺序确实重要时才使用简洁步骤。\n"
    "- 有证据时，使用具体步骤和可观察结果。\n"
    "- 动笔前先看“目录结构”：当前章节是模块节点时，严格按下面的“模块节点内容策略”只写模块定位和功能清单，不写功能操作细节。\n"
    "- 当前章节如果是功能节点，只写该功能层级的概览、典型使用情境和跨子节点的共性流程；属于具体场景的详细操作要留给对应子节点，不要把所有子场景的说明都塞进父级章节。\n"
    "- 当前章节如果是场景节点，只写自己范围内的内容，不要复述父级概览、兄弟场景或其他模块的内容。目录树中的其他节点是边界提示，不是本次要写的章节。\n"
    "- 当章节类型是 `home（首页）` 时，按“首页导览”写：用一张能看清首页整体布局的截图配合简短说明，让用户知道这个页面能帮助自己做什么，再用 3-6 个简短要点介绍首页主要区域或入口的用途，以及可以从哪里开始。整页概览图可以放在导览开头；如果还有区域截图，应放在对应区域说明附近。只写开始使用时最需要知道的区域，不逐项罗列控件，不写完整操作流程，不写注意事项清单；能一两句说清就一两句。不要套用“首页的作用 / 从首页开始使用 / 需要注意的地方”等固定小标题。\n"
    "- 只在有助于完成业务任务时写操作步骤。不要把“前往某个页面/区域”“打开某个页面”“点击某个按钮”“切换页码”“切换页签”“滚动页面”“浏览页面布局”等简单跳转或控件操作写成独立小节，也不要把同一个任务按页面、按钮、分页或弹窗拆成多个步骤。\n"
    "- 翻页、排序、滚动等通用界面行为只在相关任务末尾用一句说明，不单独教学。\n"
    "- 不要写测试用例风格的验收步骤、预期结果表格、断言、边界值验证或异常/失败分支。上下文中的测试只用于理解正常行为，不能直接改写成正文。\n"
    "- 不单独设置“前置条件”小节。权限、配额、数据格式等重大注意事项只有在确实影响用户操作时，才用一句简短提示保留。\n"
    "- 如果现有资料只描述了简单的跳转、分页或控件操作，不要为了凑篇幅逐项罗列；只保留它对用户完成业务任务有意义的部分。\n"
    "- 附带截图的标识形如 `qorva-shot-1`。仅在截图能帮助用户理解关键页面、重要状态或操作结果时，按 `![简短说明](qorva-shot-1)` 插入图片；不要为每个步骤配图，也不要改动截图标识。\n"
    "- 截图应穿插在它所说明的内容附近：先写相关段落、步骤或区域说明，再把对应截图紧邻放在其后。不要把所有截图集中堆在章节开头；只有整页概览图适合放在开头。\n"
    "- 保留一个清晰的 H1 标题，详细内容使用 H2/H3 分节。\n"
    "- 不要提到来源条目 ID、提示词、模型或本指令。\n"
    "\n"
    "{{MODULE_CONTENT_RULES}}\n";

// An empty chapter body is a valid input: the closing line then asks for a complete draft, and the
// child evidence is labelled as meant for that case alone.
constexpr std::string_view kRevisionUser =
    "节点 ID：{{NODE_ID}}\n"
    "节点：{{NODE_TITLE}}\n"
    "节点摘要：{{NODE_SUMMARY}}\n"
    "\n"
    "当前正文：\n"
    "{{CHAPTER_MARKDOWN}}\n"
    "\n"
    "最近探索摘要：\n"
    "{{EXPLORATION_SUMMARY}}\n"
    "\n"
    "子节点证据（仅当当前正文为空时用于概括当前节点）：\n"
    "{{CHILD_NODE_CONTEXT}}\n"
    "\n"
    "最近对话：\n"
    "{{HISTORY}}\n"
    "\n"
    "用户指令：\n"
    "{{INSTRUCTION}}\n"
    "\n"
    "当前正文为空时，请直接起草完整的新正文。请返回提案 JSON。\n";

// The JSON sample is a raw literal so that its quotes need no escapes. The line breaks after it
// stand in ordinary literals, because \n inside a raw literal would reach the model as a backslash
// and a letter.
constexpr std::string_view kRevisionSystem =
    "你负责修订一篇 Markdown 产品帮助文档。\n"
    "\n"
    "{{DOCUMENT_LANGUAGE_RULES}}\n"
    "\n"
    "只返回一个 JSON 对象，不要返回 Markdown 代码围栏、解释或额外文字：\n"
    R"({"summary":"一句话说明修改","operations":[{"type":"chapter.replace","nodeId":123,"markdown":"完整的新正文"}]})"
    "\n"
    "\n"
    "规则：\n"
    "- 只能返回一个 chapter.replace 操作，nodeId 必须是当前节点。\n"
    "- markdown 必须是完整章节正文，不能为空。\n"
    "- 不得新增、删除、移动或重排目录节点。\n"
    "- 当前正文为空时，应根据节点标题、摘要、探索摘要和已有子节点证据起草完整的新正文；子节点证据只是可选依据，不要直接拼接或照抄子章节。\n"
    "- 子节点证据只用于概括当前节点，不得修改子节点，也不得把子节点原文当作当前节点正文。\n"
    "- 当前正文中引用的截图（例如 `![截图](207.assets/xxx.png)`）会作为附件按顺序提供；修订前必须先查看附件，不要因为正文只有图片引用就判定缺少信息。\n"
    "- 不得编造页面事实。只有在附件和现有正文都没有所需信息时，才只写已确认内容，并在 summary 中说明不确定之处。\n"
    "- 输出必须是合法 JSON，字符串中的换行需要正确转义。\n";

// The outline text put in here is also the list of nodes that the system prompt lets the model
// change, so a node left out of it is off limits for that turn.
constexpr std::string_view kOutlineChatUser =
    "修改范围：{{SCOPE}}\n"
    "修改方式：{{MODE}}\n"
    "\n"
    "当前目录：\n"
    "{{OUTLINE}}\n"
    "\n"
    "最近对话：\n"
    "{{HISTORY}}\n"
    "\n"
    "用户指令：\n"
    "{{INSTRUCTION}}\n"
    "\n"
    "请返回提案 JSON。\n";

// Unlike the revision prompt, this one admits three operation types, since a chat about the
// outline may touch titles and summaries too. The limits of 120 and 600 characters are
// instructions to the model, not checks made by this code.
constexpr std::string_view kOutlineChatSystem =
    "你负责审阅并修改一个 Markdown 产品帮助文档目录。\n"
    "\n"
    "{{DOCUMENT_LANGUAGE_RULES}}\n"
    "\n"
    "只返回一个 JSON 对象，不要返回 Markdown 代码围栏、解释或额外文字：\n"
    R"({"summary":"一句话说明修改","operations":[{"type":"chapter.replace","nodeId":123,"markdown":"完整的新正文"}]})"
    "\n"
    "\n"
    "允许的操作类型只有：\n"
    "- chapter.replace：替换指定节点正文，必须提供完整、非空的 markdown。\n"
    "- outline.updateTitle：修改指定节点标题，标题必须非空且不超过 120 个字符。\n"
    "- outline.updateSummary：修改指定节点摘要，摘要必须非空且不超过 600 个字符。\n"
    "\n"
    "规则：\n"
    "- 修改范围可能是全局、首页、当前模块、当前功能或当前场景；只能处理范围下列出的节点。\n"
    "- 只能修改下面列出的节点。\n"
    "- 不得新增、删除、移动或重排目录节点。\n"
    "- 章节正文中引用的截图（例如 `![截图](207.assets/xxx.png)`）会作为附件按顺序提供；修改这些章节前必须先查看附件，不要因为正文只有图片引用就判定缺少信息。\n"
    "- 附件可能是用户本轮新粘贴的截图，也可能是章节正文引用的截图；附件清单会注明来源。\n"
    "- 不得编造页面事实。只有在附件和现有正文都没有所需信息时才保持原样，并在 summary 中说明原因。\n"
    "- 输出必须是合法 JSON，字符串中的换行需要正确转义。\n";

// Counts entries, not characters, so one very long message still goes into the prompt whole.
constexpr std::size_t kHistoryEntries = 12;

// Both texts are taken by value and moved on, so a caller that passes a temporary avoids a copy.
// The system message has to be pushed first, as both chat builders promise that order.
std::vector<LlmMessage> message_pair(std::string system, std::string user) {
    std::vector<LlmMessage> out;
    out.push_back(llm_system_message(std::move(system)));
    out.push_back(llm_user_message({LlmTextPart{std::move(user)}}));
    return out;
}

// The module rules are joined on after the template has been rendered, so braces inside them would
// reach the model as written and not be taken for slots.
std::string system_with_module_rules(std::string_view system_template, std::string_view language) {
    return render_prompt_template(system_template,
                                  {{"DOCUMENT_LANGUAGE_RULES", agent::render_language_rules_block(language)}}) +
           "\n\n" + agent::module_content_rules_block();
}

}  // namespace

std::string render_chat_history(const std::vector<docs_store::ChapterChatMessage>& history) {
    if (history.empty()) return "(none)";
    // The size is compared before subtracting because the type is unsigned: 5 - 12 would wrap to a
    // huge index and the loop would print nothing. With 15 entries the loop starts at index 3 and
    // shows the last 12.
    const std::size_t first = history.size() > kHistoryEntries ? history.size() - kHistoryEntries : 0;
    std::string out;
    for (std::size_t i = first; i < history.size(); ++i) {
        const auto& entry = history[i];
        // The line break goes before an entry, not after it, so the text has no trailing one. From
        // the second entry on, the output is never empty, as each entry writes at least its dash.
        if (!out.empty()) out += '\n';
        out += "- " + entry.role + ": " + entry.text;
        if (entry.images.empty()) continue;
        // Only the labels are written, not the image data: two images labelled a and b give "
        // [附件：a, b]".
        out += " [附件：";
        for (std::size_t j = 0; j < entry.images.size(); ++j) {
            if (j > 0) out += ", ";
            out += entry.images[j].label;
        }
        out += "]";
    }
    return out;
}

std::string chapter_writer_system_prompt(std::string_view language) {
    return render_prompt_template(kChapterWriter,
                                  {{"DOCUMENT_LANGUAGE_RULES", agent::render_language_rules_block(language)},
                                   {"MODULE_CONTENT_RULES", agent::module_content_rules_block()}});
}

// A missing node summary and an empty one give the same prompt, with nothing after the label. The
// history is cut to its latest entries here, so callers can pass the full chat.
std::vector<LlmMessage> chapter_revision_prompts(const ChapterRevisionInput& input) {
    const std::string user = render_prompt_template(kRevisionUser, {{"NODE_ID", std::to_string(input.node_id)},
                                                                   {"NODE_TITLE", input.node_title},
                                                                   {"NODE_SUMMARY", input.node_summary.value_or("")},
                                                                   {"CHAPTER_MARKDOWN", input.chapter_markdown},
                                                                   {"EXPLORATION_SUMMARY", input.exploration_summary},
                                                                   {"CHILD_NODE_CONTEXT", input.child_node_context},
                                                                   {"HISTORY", render_chat_history(input.history)},
                                                                   {"INSTRUCTION", input.instruction}});
    return message_pair(system_with_module_rules(kRevisionSystem, input.language), user);
}

std::vector<LlmMessage> outline_chat_prompts(std::string_view scope, std::string_view outline,
                                             const std::vector<docs_store::ChapterChatMessage>& history,
                                             std::string_view instruction, std::string_view mode,
                                             std::string_view language) {
    // The mode test is exact and sensitive to case, so "Quick" or an empty mode is shown to the
    // model as "深度".
    const std::string user = render_prompt_template(kOutlineChatUser, {{"SCOPE", std::string(scope)},
                                                                       {"MODE", mode == "quick" ? "快捷" : "深度"},
                                                                       {"OUTLINE", std::string(outline)},
                                                                       {"HISTORY", render_chat_history(history)},
                                                                       {"INSTRUCTION", std::string(instruction)}});
    return message_pair(system_with_module_rules(kOutlineChatSystem, language), user);
}

}  // namespace qorva::outline
