#include "services/authoring/revision_prompt.hpp"

#include "core/text.hpp"
#include "services/chapters/context/chapter_context.hpp"
#include "services/chapters/context/requirements.hpp"
#include "services/llm/prompt_template.hpp"
#include "services/agent/prompt_blocks.hpp"
#include "services/outline/jobs/prompt_blocks.hpp"
#include "services/requirements/chat_images.hpp"

namespace qorva::authoring {
namespace {

// This text is appended to the prompt as it stands and does not pass through
// render_prompt_template, so a {{NAME}} written here would reach the agent unfilled. It fixes the
// reply to one JSON object with "summary" and "markdown", where the markdown is the complete new
// chapter and not a diff. Its rules also refer to parts of the user template, such as the child
// node index that serves when the chapter is empty, so the two texts have to change together.
constexpr std::string_view kTask =
    "你负责根据用户指令修订一篇 Markdown 产品帮助文档的当前章节。\n"
    "\n"
    "你可以在项目根目录内进行只读检索。先理解当前节点上下文，再按需使用文件检索工具（例如 `rg`、`sed`、`cat`）或 "
    "CodeGraph 查询与当前节点直接相关的需求、规格、设计、实现、页面和配置。只有确认过的事实才可以写入正文。\n"
    "\n"
    "只返回一个 JSON 对象，不要返回 Markdown 代码围栏、解释或额外文字：\n"
    "{\"summary\":\"一句话说明修改\",\"markdown\":\"完整的新正文\"}\n"
    "\n"
    "规则：\n"
    "- `markdown` 必须是当前节点的完整新正文，不是 diff、摘要或操作说明。\n"
    "- 当前正文非空时保留原有 Markdown 结构，除非用户明确要求调整；不要新增目录节点或修改其他章节。\n"
    "- 当前正文为空时，应根据节点标题、摘要、探索目标、关联需求和项目资料起草完整的新正文；提供了子节点索引时可据此概括当前节点，"
    "但不要直接拼接或照抄子章节全文。\n"
    "- 当前正文中引用的截图会作为图片附件提供；修订前必须先查看这些附件，不要因为正文只有图片引用就判定缺少信息。\n"
    "- 用户要求为本节点配图、截屏或补充图片时，优先使用可用的文章配图工具生成真实页面截图；不要凭文字编造图片或图片地址。\n"
    "- 配图优先通过 mock 接口准备目标状态，避免为了截图创建、修改、支付、删除或发布真实业务数据。无法安全取得目标状态时，"
    "退回只读查看既有页面。\n"
    "- 用户要求“内容模拟/模拟一个……”时，先用接口 mock 替换页面数据再截图；截图后要验证页面确实已变成模拟内容，"
    "不符合时允许调整并重试。\n"
    "- 可用 `authoring_browser_network` 读取当前页面的数据请求，用 `authoring_browser_capture` 一次提交 mock、URL "
    "和截图说明来减少工具往返；需要时仍可继续分步验证和重试。\n"
    "- 只把工具返回的 `src` 写入 Markdown；一张图能说明问题时不要堆图。截图不可用时省略图片，并在 `summary` 中说明。\n"
    "- 子章节文件只作为当前节点的概括依据，不得修改任何子章节。\n"
    "- 只修改当前节点范围内有助于最终用户使用产品的内容，不要扩散到兄弟节点或其他模块。\n"
    "- 不得编造页面、入口、状态、限制或错误信息。缺少依据时只写已确认内容，并在 `summary` 中说明不确定之处。\n"
    "- 不要提及需求 ID、源码路径、检索过程、提示词、模型、Codex 或本指令。\n"
    "- 输出必须是合法 JSON，字符串中的换行和引号需要正确转义。\n";

// Each {{NAME}} needs an entry of the same name in the list that codex_revision_prompt passes; a
// slot added here must be added there too. The heading of the outline tree tells the agent that an
// arrow mark shows the node to revise, so the tree in the context has to use that same mark.
constexpr std::string_view kUserTemplate =
    "产品：{{PRODUCT_NAME}}\n"
    "项目根目录：{{PROJECT_ROOT}}\n"
    "文档语言：{{DOCUMENT_LANGUAGE}}\n"
    "\n"
    "{{DOCUMENT_LANGUAGE_RULES}}\n"
    "\n"
    "当前节点路径：{{NODE_PATH}}\n"
    "节点标题：{{NODE_TITLE}}\n"
    "节点摘要：{{NODE_SUMMARY}}\n"
    "探索目标：{{EXPLORATION_GOAL}}\n"
    "\n"
    "当前目录结构（`← 当前章节` 标出本次修改的节点）：\n"
    "{{OUTLINE_TREE}}\n"
    "\n"
    "当前章节背景：\n"
    "{{BACKGROUND}}\n"
    "\n"
    "已有上下文摘要：\n"
    "{{CHAPTER_CONTEXT_SUMMARY}}\n"
    "\n"
    "关联需求：\n"
    "{{REQUIREMENTS}}\n"
    "\n"
    "当前正文：\n"
    "{{CHAPTER_MARKDOWN}}\n"
    "\n"
    "子节点索引（仅当当前正文为空时用于概括当前节点；路径相对项目根目录，可按需只读）：\n"
    "{{CHILD_NODE_INDEX}}\n"
    "\n"
    "最近对话：\n"
    "{{HISTORY}}\n"
    "\n"
    "用户本轮修改要求：\n"
    "{{INSTRUCTION}}\n"
    "\n"
    "配图能力：\n"
    "{{SCREENSHOT_TOOLS}}\n"
    "\n"
    "请先判断现有上下文是否足够；不足时在项目内检索必要资料，确认事实后起草或改写当前节点。只返回规定的 JSON 对象。\n";

// The general guide to the browser tools, used whether or not mocked content was asked for. The
// tool names are plain text here, so renaming a tool means changing this paragraph,
// mocks_paragraph and the task as well.
std::string tools_paragraph() {
    // The link is a string_view, which cannot be joined to a string with +, hence the copy. It
    // stands between backticks because the agent is told to repeat it unchanged at the end of the
    // summary, and only when no picture could be made.
    return std::string(
               "本轮可以使用 `authoring_browser_*` 工具：\n"
               "- `authoring_browser_set_mocks`：为页面数据接口设置模拟响应。优先 mock 列表、详情、订单、账号等数据，"
               "不要通过真实提交造数据。可同时传 `url`，工具会先安装 mock 再打开页面，避免首屏加载真实数据。\n"
               "- `authoring_browser_open` / `authoring_browser_navigate`：打开项目访问地址或同源页面。\n"
               "- `authoring_browser_network`：读取当前页面最近的数据请求（URL、方法、状态、响应片段）。"
               "用它确认接口，不要为了看接口而导航到 API 地址。\n"
               "- `authoring_browser_observe` / `authoring_browser_act`：观察页面并执行 "
               "click、fill、select、press、scroll、wait、assert。\n"
               "- `authoring_browser_screenshot`：保存当前页面截图，返回可直接写入 Markdown 的 `src`。\n"
               "- `authoring_browser_capture`：可选加速工具，一次完成 mock、打开目标页面和截图。传 `url`、`routes`、"
               "`caption` 后由工具按固定顺序执行；需要时也可以继续分步操作和重试。\n"
               "\n"
               "当用户要求配图、截屏或补充页面图片时：\n"
               "1. 目标页面明确时先打开一次；需要确认接口时用 `authoring_browser_network` "
               "读取当前页面的数据请求，不必为了看接口而导航到 API 或图片地址。\n"
               "2. 能从路由、源码、已有正文或网络响应确认接口时，先准备 mock，避免截真实数据页。\n"
               "3. mock 准备好后，可以用 `authoring_browser_capture` 一次完成 mock → 打开 → 截图；也可以分步 "
               "`set_mocks` → `navigate` → `screenshot`。\n"
               "4. 不得为了截图创建真实订单、账号、支付、删除、发布或其他副作用。\n"
               "5. 截图后要验证页面标题、名称和正文是否符合目标；不符合时允许继续调整 mock、重新打开并重试，"
               "但不要无目的地反复 observe、click、scroll。\n"
               "6. 截图工具失败或无法安全到达状态时，不写图片地址，改为补充可靠的文字说明，并在 `summary` 说明未配图原因。\n"
               "7. 如果页面必须经过登录、多次跳转或大量交互才能到达可截屏状态，不要强行无限尝试；在 `summary` "
               "末尾原样追加：\n"
               "`") +
           std::string(kExploreLink) + "`\n配图成功后不要追加这个链接。";
}

// Extra rules for a request to simulate page content. The order they ask for, mocks first, then
// opening the page again, then the screenshot, is the one take_page_screenshot insists on when a
// session has mock_required set.
std::string mocks_paragraph() {
    return std::string(
               "本轮用户明确要求“模拟页面内容”。这里的“模拟”不是只改文字，而是必须用接口 mock 替换页面的真实数据：\n"
               "1. 先打开目标页面，用 `authoring_browser_network` 读取真实接口和响应结构；"
               "不要为了看接口而导航到图片或 API 地址。已经知道接口时可以直接构造 mock。\n"
               "2. 构造中文 mock 时保留原响应字段，只把标题、名称、描述、规格等改成用户要求的内容。mock 的 `url` "
               "要匹配页面真实请求的接口（例如 `**/products/01M...*`），不要 mock 页面 HTML 路由。\n"
               "3. 可以用 `authoring_browser_capture` 一次提交 `url + routes + caption`，也可以分步 `set_mocks` → "
               "`navigate` → `screenshot`。\n"
               "4. 截图后要验证页面标题、名称和正文是否已经变成中文模拟内容；不对就调整 mock "
               "并重试。未 mock 并重新打开前不要截图，截到真实英文页面视为失败。\n"
               "5. 连续尝试仍无法确认接口或页面未变成模拟内容时，停止反复打开页面，在 `summary` 末尾追加下面的 UI "
               "探索链接，不写图片地址。\n"
               "`") +
           std::string(kExploreLink) + "`\n配图成功后不要追加这个链接。";
}

constexpr std::string_view kToolsDisabled = "本轮未启用浏览器配图工具。不要编造、猜测或引用工具没有返回的图片地址。";

}  // namespace

// With tools off the mocks flag has no effect, so the agent is not told about tools it lacks. With
// both flags on, the mock rules follow the general guide and add to it instead of replacing it.
std::string screenshot_tools_paragraph(bool tools_enabled, bool mocks) {
    if (!tools_enabled) return std::string(kToolsDisabled);
    if (mocks) return tools_paragraph() + "\n\n" + mocks_paragraph();
    return tools_paragraph();
}

std::string codex_revision_prompt(const RevisionPromptInput& input) {
    // Empty objects that live as long as the process, so a null context or history can be read
    // through a reference like a real one, without a copy and without null checks further down.
    static const std::vector<docs_store::ChapterChatMessage> kNoHistory;
    static const chapters::ChapterContext kNoContext;
    const auto& context = input.context ? *input.context : kNoContext;
    // Trimmed and copied into a string of its own within one statement, so nothing refers to the
    // formatted text once that temporary is gone.
    const std::string requirements(trim_white_space(chapters::format_related_requirements(context.requirements)));
    // An optional value that is not set becomes an empty text while its heading in the template
    // stays. Without chapter_markdown, for example, the section for the current text is blank,
    // which is the case where the task asks for a complete first draft.
    const std::string user = render_prompt_template(
        kUserTemplate,
        {{"PRODUCT_NAME", input.product_name},
         {"PROJECT_ROOT", input.project_root},
         {"DOCUMENT_LANGUAGE", input.document_language},
         {"DOCUMENT_LANGUAGE_RULES", agent::render_language_rules_block(input.document_language)},
         {"NODE_PATH", context.outline_path},
         {"NODE_TITLE", input.node_title},
         {"NODE_SUMMARY", input.node_summary.value_or("")},
         {"EXPLORATION_GOAL", input.exploration_goal},
         {"OUTLINE_TREE", context.outline_tree},
         {"BACKGROUND", context.text},
         {"CHAPTER_CONTEXT_SUMMARY", input.context_summary.value_or("")},
         {"REQUIREMENTS", requirements},
         {"CHAPTER_MARKDOWN", input.chapter_markdown.value_or("")},
         {"CHILD_NODE_INDEX", input.child_node_index},
         {"HISTORY", outline::render_chat_history(input.history ? *input.history : kNoHistory)},
         {"INSTRUCTION", input.instruction},
         {"SCREENSHOT_TOOLS", screenshot_tools_paragraph(input.tools_enabled, input.mocks)}});
    std::string prompt;
    // The extra 16 bytes cover the separators, which take 2 + 7 = 9, so the appends below need no
    // further allocation.
    prompt.reserve(kTask.size() + agent::module_content_rules_block().size() + user.size() + 16);
    // The task and the rules come first, and the rule line keeps them apart from the filled
    // template with the user's own words.
    prompt.append(kTask).append("\n\n").append(agent::module_content_rules_block()).append("\n\n---\n\n").append(user);
    return prompt;
}

// The text is taken by value and extended in place; without a list it comes back unchanged, with
// no trailing blank lines. codex_revision_prompt inserts its instruction as given, so attachments
// show up in the prompt only if this was done beforehand.
std::string instruction_with_attachments(std::string text, const std::vector<ChatImageAttachment>& attachments) {
    if (const auto list = attachment_list_prompt(attachments)) text += "\n\n" + *list;
    return text;
}

}  // namespace qorva::authoring
