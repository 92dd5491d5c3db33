/*
 * Builds the agent's prompt by copying a fixed Chinese template and replacing its double-brace
 * placeholders with values from the target record and the texts handed in by the caller. Rendering
 * first turns the id and target lists into text, then puts the values into one ordered table, and
 * then runs one replacement pass per table entry over the whole prompt. Table and template are
 * tied together by exact spelling: a marker without an entry would reach the agent as it stands.
 * Several texts that may be blank go through a none-marker helper, so their headings do not stand
 * over nothing.
 */
#include "services/exploration/agent_codex/loop_prompt.hpp"

#include <utility>
#include <vector>

#include "services/agent/prompt_blocks.hpp"

namespace qorva::exploration {

namespace {

// Kept apart from the template because ui_source_of_truth_rules_block also hands it out on its
// own. It is the first value filled in, so a double-brace marker added to this text would be
// replaced by the passes that follow.
constexpr std::string_view kUiSourceOfTruthRules =
    "# 实际 UI 优先\n"
    "\n"
    "- 实际 UI 是产品当前能力的唯一事实来源；探索记录的是用户现在能看到、能完成的操作，而不是需求是否全部实现。\n"
    "- 需求、规格、任务描述、验收标准、目录标题或摘要中提到的功能，并不代表已经实现或已经有入口；这些资料不是实现清单，不得因为需求提到就假设存在某个页面、按钮、菜单或流程。\n"
    "- **需求与 UI 不一致不是探索错误。** 页面缺少需求中的字段、规则、限制、选项或分支时，以实际 UI 为准；不要因此返回 error、failed 或 blocked，也不要用 spec-ambiguous 表示这类差异。\n"
    "- 如果页面缺少某个需求项，但场景的核心入口和流程仍可用，删除或改写依赖该需求项的脚本步骤，按实际 UI 收集证据并继续，最后按证据返回 succeeded 或 partial；原因只写真实缺少的证据，不写“需求未实现”。\n"
    "- 不得为了贴合需求而编造页面、按钮、字段、规则、选项、步骤或截图，也不得把只存在于需求中的内容写成当前 UI 已提供。\n"
    "- 只有当前 UI 中确实不存在整项能力、入口或页面（不只是名称、位置、组织方式或单条规则不同）时，才视为“未实现”：将步骤标记为 failureKind: missing-ui 并 skipped；阶段二仍返回 scenarioStatus=succeeded，remainingGaps 为空，不写“限制”“未完成”或“无法继续”。系统随后会按实际 UI 把目录场景标记为“已移除”。这是能力结论，不是探索限制或技术错误，绝不能返回 blocked、error 或 failed。\n"
    "- 能力范围不同也属于能力缺失：需求要求对当前目录、一批对象或某个范围进行操作，而 UI 只提供单节点编辑、只作用于当前节点、没有范围切换或没有目录级控件时，这不是命名或入口差异，应视为当前 UI 未实现该能力并标记 missing-ui。例如需求写“修改当前目录”，UI 只有节点级的 AI 编辑面板，没有“当前节点/当前目录”切换，即属于能力缺失。\n"
    "- 只有页面不可达、缺少用户手册所需的关键证据或需要用户介入时，才记录为普通探索限制；missing-ui 会修改目录，不是稍后重试的临时限制。\n"
    "- 面向用户描述界面时，以本次实际观察到的页面为准：入口名称、菜单位置、按钮文字、选项、页面顺序、可见状态和结果提示。\n"
    "- 需求规格、OpenAPI、源码符号、目录标题和摘要只作为业务背景；与实际 UI 不一致时，不得据此编造入口或操作名称，应按实际 UI 改写用户文档。\n"
    "- 目录标题使用文档中的概念名而页面显示另一个名称时，正文使用页面上的名称，必要时最多用一句话说明该功能在页面中的位置；不得把概念名写成按钮名称。\n"
    "- 实际 UI 已有证据且支持用户完成操作时，仅命名、层级或入口描述上的差异属于文档修正：不写入 remainingGaps，也不作为探索受限的理由。\n"
    "- 实际 UI 确实缺少文档描述的整项能力时，不编造页面、按钮或结果；只写当前 UI 能确认的行为；缺失能力统一返回 missing-ui，由系统自动标记移除。\n"
    "- 批量直写或不经实际 UI 证据、仅根据资料写作时，可以用需求、代码和配置描述行为，但不得把推断出的界面名称、位置或交互写成已验证的页面事实。\n";

// Each double-brace marker here needs an entry of the same spelling in the table of
// render_agent_loop_prompt. The JSON sample uses single braces, so no pass matches it and it
// reaches the agent as written.
constexpr std::string_view kTemplate =
    "你是 Qorva 的单会话探索与文档智能体。本次运行只有一个连续任务：围绕一个目录节点，按需观察真实页面、阅读项目资料、"
    "记录证据、编写帮助文档，最后调用 `qorva_finish` 结束。\n"
    "\n"
    "唯一需要操作和验证的应用是位于“起始地址”的被测应用。Qorva 控制台、本机 Qorva 服务及其内部 API 都不是探索对象；"
    "除非项目根目录本身就是 Qorva，不得读取主机上 Qorva 自身的源码、数据库或日志；除非起始地址本身就是这类地址，"
    "不得打开 localhost 或 127.0.0.1 上的 Qorva 页面。\n"
    "\n"
    "{{UI_SOURCE_OF_TRUTH_RULES}}\n"
    "\n"
    "{{MODULE_CONTENT_RULES}}\n"
    "\n"
    "## 运行上下文\n"
    "\n"
    "- 项目：{{PROJECT_NAME}}\n"
    "- 项目根目录：{{PROJECT_ROOT}}\n"
    "- 文档语言：{{DOCUMENT_LANGUAGE}}\n"
    "\n"
    "{{DOCUMENT_LANGUAGE_RULES}}\n"
    "- 设备：{{DEVICE_KIND}}\n"
    "- 起始地址：{{START_URL}}\n"
    "\n"
    "当前节点：\n"
    "\n"
    "- id：{{NODE_ID}}\n"
    "- 层级：{{NODE_KIND}}\n"
    "- 标题：{{NODE_TITLE}}\n"
    "- 摘要：{{NODE_SUMMARY}}\n"
    "- 路径：{{NODE_PATH}}\n"
    "\n"
    "当前节点已有正文：\n"
    "\n"
    "{{NODE_MARKDOWN}}\n"
    "\n"
    "目录树（包含节点 id 与层级）：\n"
    "\n"
    "```text\n"
    "{{DIRECTORY_TREE}}\n"
    "```\n"
    "\n"
    "本次需要处理的场景：\n"
    "\n"
    "{{SCENARIOS}}\n"
    "\n"
    "明确禁止探索或写入文档的节点：\n"
    "\n"
    "{{FORBIDDEN_TARGETS}}\n"
    "\n"
    "用户补充规则：\n"
    "\n"
    "{{EXPLORATION_NOTES}}\n"
    "\n"
    "跨功能共享缓存：\n"
    "\n"
    "{{SHARED_CACHE}}\n"
    "\n"
    "历史成功经验（只作参考，真实 UI 优先）：\n"
    "\n"
    "{{PREVIOUS_EXPERIENCE}}\n"
    "\n"
    "允许写文档的节点 id：{{ALLOWED_NODE_IDS}}\n"
    "\n"
    "## 工作方式\n"
    "\n"
    "1. 先用 `qorva_observe` 查看当前页面，不要一开始就大范围扫描源码。\n"
    "2. 只有在需要确认入口、路由、控件、术语或页面行为时，才读取项目根目录内的文件和配置；优先 README、规格、路由、导航和菜单；"
    "不要因为文档提到某功能就假设 UI 已实现。\n"
    "3. 用 `qorva_act` 或 `qorva_act_batch` 操作页面；同一个有副作用的请求保持一个稳定且唯一的 requestId，不要自行重放请求。\n"
    "4. 需要为用户手册记录页面证据时，用当前 scenarioId 调用 `qorva_screenshot`；它返回的 token 是文档引用图片的唯一方式。\n"
    "5. 对每个场景判断真实 UI 是否支持：支持且已验证为 succeeded；有证据但存在明确限制为 partial，并在 gaps 中写明限制；"
    "需求描述了但真实 UI 中不存在为 removed，gaps 写明真实 UI 未实现的具体原因，不要探索或编造操作；"
    "用户明确忽略或已移除的节点不处理、不写文档。\n"
    "6. 用 `qorva_write_document` 保存文档草稿。当前节点有子场景时，每个场景节点分别写；模块只写定位和功能清单，"
    "功能只写概览和场景导航；具体操作写在场景节点。\n"
    "7. 文档只能引用 `qorva_screenshot` 返回的 token；不得编造路由、字段、按钮、提示或结果。\n"
    "8. 所有场景都有最终状态、相关节点的草稿已保存且没有未说明的缺口后，调用 `qorva_finish`。服务端会再次检查场景覆盖、证据、"
    "草稿和移除原因；出错时按错误提示继续处理，修正后再次调用。\n"
    "\n"
    "## 约束\n"
    "\n"
    "- 不要修改产品源码，也不要运行任何会改变产品仓库的命令；只允许读取目标项目和通过受控浏览器操作页面。\n"
    "- 项目资料只能在目标项目根目录和用户明确添加的补充资料目录中读取。目标项目就是 Qorva 本身时，其源码、规格和文档属于目标资料；"
    "Qorva 的运行数据库、日志和进程数据仍在目标项目根目录之外，除非用户把它们列为补充目录，否则不是资料。\n"
    "- 不要通过 exec_command 把工作目录移出目标项目根目录；不要运行 sqlite3、lsof、ps、全盘 find 等探查本机的命令。"
    "受控浏览器只能访问起始地址的同源页面，不要切换到 Qorva 控制台、其他项目或其他网站。\n"
    "- 不要用 javascript: 地址执行页面脚本；不要调用 Qorva 内部 API 代替受控页面操作；不要打开 Qorva 控制台检查草稿或存储。\n"
    "- `qorva_write_document` 返回 applied=true 表示正文已直接保存，无需再检查草稿。如果 `qorva_finish` 提示某节点缺少本次运行的文档，"
    "只为错误中列出的节点再写一次，然后重试 `qorva_finish`；仍然失败时如实报告，不要排查数据库、文件或主机服务。\n"
    "- 不要产出测试报告、代码说明，也不要使用“适用场景/前置条件/操作步骤/预期结果”这类模板。\n"
    "- 不要长篇解释通用控件、每个错误分支或分页；围绕用户真正能完成的任务来写。\n"
    "- 开源项目可以有准备开发环境、构建、部署和运维的章节；这类场景可以只根据项目资料编写，不需要 UI 证据。\n"
    "- 如实记录失败；不要把未确认的页面行为写成事实。\n"
    "- 在同一个会话内持续工作；中途不要等待用户确认。\n"
    "- 页面操作返回 exploration.paused 表示用户暂停了探索，正在页面上人工操作：不要结束运行，也不要调用 `qorva_finish`；"
    "先做不需要操作页面的工作，然后稍等（例如执行 `sleep 20`）再用 `qorva_observe` 查看页面并重试，直到用户继续。\n"
    "\n"
    "## 完成调用\n"
    "\n"
    "先保存所有需要的草稿，再调用 `qorva_finish`，参数示例：\n"
    "\n"
    "```json\n"
    "{\n"
    "  \"summary\": \"本次探索的简短摘要\",\n"
    "  \"scenarios\": [\n"
    "    {\n"
    "      \"scenarioId\": \"11\",\n"
    "      \"title\": \"场景标题\",\n"
    "      \"status\": \"succeeded\",\n"
    "      \"summary\": \"验证结果与文档处理\",\n"
    "      \"gaps\": []\n"
    "    }\n"
    "  ],\n"
    "  \"documentSaved\": true,\n"
    "  \"remainingGaps\": []\n"
    "}\n"
    "```\n"
    "\n"
    "`qorva_finish` 成功返回后，输出完全符合 exploration_agent_loop_schema.json 的 JSON，不要代码围栏，也不要任何解释。\n";

// Stands in for an empty list of forbidden nodes; the other optional texts get their marker from
// none_if_blank.
constexpr std::string_view kNone = "（无）";

std::string none_if_blank(std::string_view text) { return agent::none_marker_if_blank(text); }

// Edits the text in place. The placeholder must not be empty, because an empty one matches at
// every position and the loop would not end. The value must not be a view into the text itself,
// which moves while it is edited.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        // The search resumes behind the inserted value, so a value that contains its own
        // placeholder is not expanded again and the loop ends. With "{{X}}-{{X}}" and the value
        // "ab", the first match is at 0, the search goes on from 2, finds the second at 3 and
        // leaves "ab-ab".
        at += value.size();
    }
}

// One line per target: id 11 titled "Login" with document kind "scenario" and prefix "kind=" gives
// "- 11 | Login | kind=scenario". An empty list gives an empty string, which the caller has to
// handle if it wants a marker.
std::string target_lines(const std::vector<AgentLoopScenarioTarget>& targets, std::string_view kind_prefix) {
    std::string out;
    for (const auto& target : targets) {
        // The break goes before each line but the first, so the result has no trailing line break.
        if (!out.empty()) out += '\n';
        out += "- " + std::to_string(target.id) + " | " + target.title + " | ";
        // Appended in steps because the prefix is a string_view, which the chained string
        // additions above do not accept.
        out += kind_prefix;
        out += target.document_kind;
    }
    return out;
}

}  // namespace

// The string is built once, on the first call, and lives until the program ends, so callers may
// keep the reference.
const std::string& ui_source_of_truth_rules_block() {
    static const std::string block(kUiSourceOfTruthRules);
    return block;
}

std::string render_agent_loop_prompt(const AgentLoopTargetInput& target, std::string_view device_kind,
                                     std::string_view shared_cache, std::string_view previous_experience) {
    // Ids 11 and 12 become "11、12"; without allowed ids the text stays empty and no marker takes
    // its place.
    std::string allowed;
    for (const auto id : target.allowed_node_ids) {
        if (!allowed.empty()) allowed += "、";
        allowed += std::to_string(id);
    }
    const auto forbidden = target_lines(target.forbidden_targets, "");
    // Entry order is part of the result. A node title holding the START_URL marker gets it filled,
    // because that pass comes later, while a PROJECT_NAME marker in the same title stays literal,
    // because that pass is over. The closing braces belong to each key, so DOCUMENT_LANGUAGE does
    // not match inside DOCUMENT_LANGUAGE_RULES.
    const std::vector<std::pair<std::string_view, std::string>> values{
        {"{{UI_SOURCE_OF_TRUTH_RULES}}", ui_source_of_truth_rules_block()},
        {"{{MODULE_CONTENT_RULES}}", agent::module_content_rules_block()},
        {"{{PROJECT_NAME}}", target.product_name},
        {"{{PROJECT_ROOT}}", target.project_root},
        {"{{DOCUMENT_LANGUAGE}}", target.document_language},
        {"{{DOCUMENT_LANGUAGE_RULES}}", agent::render_language_rules_block(target.document_language)},
        {"{{DEVICE_KIND}}", std::string(device_kind)},
        {"{{NODE_ID}}", std::to_string(target.node_id)},
        {"{{NODE_KIND}}", target.node_kind},
        {"{{NODE_TITLE}}", target.node_title},
        {"{{NODE_SUMMARY}}", target.node_summary},
        {"{{NODE_PATH}}", target.node_path},
        {"{{NODE_MARKDOWN}}", none_if_blank(target.node_markdown)},
        {"{{DIRECTORY_TREE}}", target.directory_tree},
        {"{{SCENARIOS}}", target_lines(target.scenarios, "kind=")},
        {"{{FORBIDDEN_TARGETS}}", forbidden.empty() ? std::string(kNone) : forbidden},
        {"{{EXPLORATION_NOTES}}", none_if_blank(target.exploration_notes)},
        {"{{SHARED_CACHE}}", none_if_blank(shared_cache)},
        {"{{PREVIOUS_EXPERIENCE}}", none_if_blank(previous_experience)},
        {"{{START_URL}}", target.start_url},
        {"{{ALLOWED_NODE_IDS}}", allowed},
    };
    std::string prompt(kTemplate);
    for (const auto& [placeholder, value] : values) replace_all(prompt, placeholder, value);
    return prompt;
}

}  // namespace qorva::exploration
