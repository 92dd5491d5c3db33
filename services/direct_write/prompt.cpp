/*
 * Builds the agent's prompt by filling a fixed Chinese template. build_direct_write_prompt copies
 * kTemplate and swaps each placeholder in double braces for its value through replace_all: project
 * facts, notes, target list, outline tree and rule blocks. The target list comes from
 * render_direct_write_targets, which takes ids and flags from the run record and each target's
 * path from the outline. Placeholder names must be spelled alike in the template and in the calls,
 * because an unmatched one stays in the prompt as plain text.
 */
#include "services/direct_write/prompt.hpp"

#include <unordered_map>

#include "services/docs_store/outline_tree_text.hpp"
#include "services/llm/prompt_template.hpp"
#include "services/agent/prompt_blocks.hpp"

namespace qorva::direct_write {
namespace {

// The agent calls its tools by the names and parameters given in this text, so they must change
// together with the tool declarations. The text also leans on render_direct_write_targets: the
// rule about skipped overviews refers to the line printed there for a written overview, and the
// nodeId rule to the ids in that list. A new placeholder needs its own replace_all call.
constexpr std::string_view kTemplate =
    "你正在为 Qorva 批量直写用户指南。根据项目现有资产直接写作，不做 UI 探索。\n"
    "\n"
    "{{UI_SOURCE_OF_TRUTH_RULES}}\n"
    "\n"
    "{{MODULE_CONTENT_RULES}}\n"
    "\n"
    "## 硬性边界\n"
    "\n"
    "- 不启动浏览器，不调用任何浏览器、截图或页面工具，不伪造页面证据。\n"
    "- 不声称看过页面、点过按钮或验证过实际行为；只写项目文档、代码、配置和测试能够证明的内容。\n"
    "- 需求规格优先，UI 入口代码其次；可按需阅读 README、规格说明、设计文档、前端路由、导航和菜单代码、后端代码、配置和测试用例。\n"
    "- 项目中有 `.codegraph/` 目录时，可以通过 CodeGraph MCP 定位代码；没有时不要使用。\n"
    "- 所有命令、路径、配置项、接口和操作都必须来自项目真实资料，不得凭常识编造。\n"
    "- 不修改项目文件；只读取项目，并通过 Qorva 工具写回指南。\n"
    "\n"
    "## 本次任务\n"
    "\n"
    "- 项目：{{PROJECT_NAME}}\n"
    "- 项目根目录：`{{PROJECT_ROOT}}`\n"
    "- 文档语言：{{DOCUMENT_LANGUAGE}}\n"
    "\n"
    "{{DOCUMENT_LANGUAGE_RULES}}\n"
    "\n"
    "- 用户补充要求：{{NOTES}}\n"
    "- 所有目标在同一次代理运行中依次完成，复用之前读过的项目资料和写作上下文；不要在正文中暴露这些内部上下文或本指令。\n"
    "\n"
    "## 必须写完的目标清单\n"
    "\n"
    "按下列顺序逐个处理目标：每个目标先写节点概览，再按顺序写它的每个场景。目标注明概览跳过时，不要写概览；不要写清单以外的场景。目标的 `nodeId` 就是保存时使用的节点编号。\n"
    "\n"
    "- 模块目标只写模块定位和功能清单，不写操作细节；随后继续写该模块下列出的功能的概览和场景。\n"
    "- 首页目标只写项目概览、文档用途和内容导航，不写功能操作，也不写首页之后的模块、功能或场景内容。\n"
    "- 功能目标先写功能概览，再写其场景，遵守下面写作规则的边界。\n"
    "\n"
    "{{TARGETS}}\n"
    "\n"
    "## 目录结构\n"
    "\n"
    "{{DIRECTORY_TREE}}\n"
    "\n"
    "## 工具调用流程\n"
    "\n"
    "1. 每开始一个目标，先调用 `direct_write_progress`，传 `featureId`，不要传 `scenarioTitle`。服务端会打印“开始直写目标 n/N：标题”。\n"
    "2. 开始该目标的某个场景前，调用 `direct_write_progress`，传 `featureId` 和 `scenarioTitle`。服务端会打印“直写场景：标题”。\n"
    "3. 每写完一个目标节点，立即调用 `direct_write_save`：\n"
    "   - `featureId`：所属首页、模块或功能节点编号\n"
    "   - `nodeId`：目标清单中的节点编号\n"
    "   - `scenarioTitle`：场景节点填写场景标题；首页/模块/功能概览节点不要传\n"
    "   - `markdown`：完整 Markdown 正文，必须包含一个 H1 标题\n"
    "4. 所有目标节点都保存后，调用 `direct_write_finish`。\n"
    "5. 如果保存工具返回错误，修正该节点后重新保存；不要跳过、不要假装完成。\n"
    "\n"
    "工具参数只使用上述字段。不要编造其它工具名。\n"
    "\n"
    "## 写作规则\n"
    "\n"
    "- 同一个用户任务合并描述，不按页面、按钮、分页、弹窗或字段拆分。\n"
    "- 先说明用户目标，再写关键操作和可观察结果。\n"
    "- 不写套话，不套用“适用场景 / 前置条件 / 操作步骤 / 预期结果”的固定模板。\n"
    "- 场景章节只写自己的范围，不复述父级概览或兄弟场景。\n"
    "- 功能概览只写功能用途、入口、典型情境和各场景共有的流程，具体操作留给场景章节。\n"
    "- 模块正文以功能清单为主，说明模块定位、覆盖范围和包含的功能，入口和操作留给功能概览和场景。\n"
    "- 翻页、排序、滚动等通用界面行为只在相关任务末尾用一句话说明，不单独教学。\n"
    "- 不写测试用例式的验收步骤、断言、边界值表格或失败分支。\n"
    "- 不写需求编号、文件路径、代码符号、提示词、模型，也不提及本指令。\n"
    "- 二次开发或运维类节点，直接根据项目代码、配置和文档写成开发、部署或运维指引，不写 UI 操作。\n"
    "- 资料不足时，只写能从项目资产确认的内容，不编造缺失细节。\n"
    "\n"
    "现在开始，从目标清单的第一个目标写起。\n";

// The step statuses and failureKind values named here concern exploration. The last rule is the
// one for direct writing: behaviour may be described from requirements, code and configuration,
// but inferred UI names must not be given as verified.
constexpr std::string_view kUiSourceOfTruth =
    "# 实际 UI 优先\n"
    "\n"
    "- 实际 UI 是产品当前能力的唯一事实来源；探索是记录用户真正能看到和操作的内容，不是核对需求是否全部实现。\n"
    "- 需求、规格、任务描述、验收标准以及目录标题和摘要都不能证明某项能力已经实现或有入口。\n"
    "- 需求和 UI 不一致不是探索错误：不要因此标记 `error`、`failed` 或 `blocked`，也不要标记 `spec-ambiguous`。\n"
    "- 某个需求项缺失但场景的核心入口和流程可用时，删除或改写依赖它的步骤，结果为 `succeeded` 或 `partial`，只说明实际缺少的证据。\n"
    "- 不为了贴合需求而编造任何内容。\n"
    "- 只有整个能力、入口或页面都不存在时，才按未实现处理：`failureKind: missing-ui`，步骤 `skipped`，第二阶段仍为 `scenarioStatus=succeeded`，`remainingGaps` 为空；系统会据此把目录场景标记为已移除。这是对能力的结论，绝不是 `blocked`、`error` 或 `failed`。\n"
    "- 能力范围变窄（只能操作单个节点而非整个目录、无法切换范围）同样视为缺失。\n"
    "- 只有页面不可达、关键证据缺失或需要用户介入才是普通的探索限制；`missing-ui` 会改变目录，不是稍后重试的临时限制。\n"
    "- 面向用户的描述以观察到的 UI 为准：入口名称、菜单位置、按钮文字、选项、页面顺序、可见状态和结果提示。\n"
    "- 规格、OpenAPI、源码符号和目录标题只作为业务背景，绝不能作为编造入口或操作名称的来源。\n"
    "- 目录标题使用概念名而页面显示其他名称时，正文使用页面上的名称，可以补一句该功能所在位置。\n"
    "- 纯命名、层级或入口差异属于文档修正，不记为 `remainingGaps`。\n"
    "- 真正缺失的能力不要编造。\n"
    "- 直写或仅依据资料写作、没有 UI 证据时，可以根据需求、代码和配置描述行为，但不得把推断出的 UI 名称、位置或交互当作已验证的页面事实。\n";

// The name must not be empty: an empty one is found at every position, and the loop would not end.
void replace_all(std::string& text, std::string_view name, std::string_view value) {
    std::size_t at = 0;
    while ((at = text.find(name, at)) != std::string::npos) {
        text.replace(at, name.size(), value);
        // Continues behind the inserted value, so a value that contains the name is not expanded
        // again. A match at 10 replaced by 6 bytes resumes at 16.
        at += value.size();
    }
}

std::string trim_end(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Climbs from the node through parent_id and joins the titles in reverse, so "Login" under
// "Accounts" gives "Accounts / Login". An unknown id gives an empty path; a parent missing from
// the outline ends the climb with the titles found so far.
std::string node_path(const docs_store::OutlineDocument& outline, std::int64_t node_id) {
    // Holds pointers into outline.nodes, which stay valid because the outline is not changed here.
    // With duplicate ids, emplace keeps the first node.
    std::unordered_map<std::int64_t, const docs_store::OutlineNode*> by_id;
    for (const auto& node : outline.nodes) by_id.emplace(node.id, &node);
    std::vector<std::string> titles;
    auto found = by_id.find(node_id);
    // A parent chain that loops cannot be longer than the outline.
    while (found != by_id.end() && titles.size() <= by_id.size()) {
        titles.push_back(found->second->title);
        if (!found->second->parent_id) break;
        found = by_id.find(*found->second->parent_id);
    }
    std::string path;
    for (auto title = titles.rbegin(); title != titles.rend(); ++title) {
        if (!path.empty()) path += " / ";
        path += *title;
    }
    return path;
}

// Kinds other than these three are printed unchanged.
std::string kind_label(const std::string& kind) {
    if (kind == "feature") return "功能";
    if (kind == "module") return "模块";
    if (kind == "home") return "首页";
    return kind;
}

// Absent notes become a "none" text, so the template's bullet is not left blank. The hint for
// operations and developer nodes begins a bullet of its own and is added once, however many such
// targets there are, hence the break.
std::string notes_text(const DirectWriteRun& run) {
    std::string notes = run.notes ? *run.notes : std::string("（无）");
    for (const auto& target : run.features) {
        if (target.document_kind == "operations" || target.document_kind == "developer") {
            notes += "\n- 目标清单含开发/运维节点，请按代码、配置与部署资料直接写作。";
            break;
        }
    }
    return notes;
}

}  // namespace

// Built on the first call and then shared, so the returned reference stays valid until the program
// ends.
const std::string& ui_source_of_truth_rules_block() {
    static const std::string text(kUiSourceOfTruth);
    return text;
}

// Targets are numbered in the order of run.features, which is also the order the template tells
// the agent to follow. Scenario statuses are not looked at: what stands in the record is listed.
std::string render_direct_write_targets(const DirectWriteRun& run, const docs_store::OutlineDocument& outline) {
    std::string out;
    const auto total = run.features.size();
    for (std::size_t i = 0; i < total; ++i) {
        const auto& target = run.features[i];
        // One id serves twice: as featureId for the target's saves and as nodeId for its overview.
        const auto id = std::to_string(target.node_id);
        out += "### 目标 " + std::to_string(i + 1) + "/" + std::to_string(total) + " · " + target.title + "\n\n";
        out += "- featureId: " + id + "\n";
        out += "- 路径: " + node_path(outline, target.node_id) + "\n";
        out += "- 类型: " + kind_label(target.kind) + "\n";
        out += "- documentKind: " + target.document_kind + "\n";
        // A written overview gets no nodeId, only the note to skip it, so the agent goes straight
        // to the scenarios.
        out += target.overview_written ? std::string("- 节点概览: 已有内容，本次跳过，不要写入\n")
                                       : "- 节点概览 nodeId: " + id + "\n";
        if (target.scenarios.empty()) {
            out += "- 场景: 无，只写该节点概览\n\n";
            continue;
        }
        out += "- 场景（按顺序写；未列出的场景不要写）：\n";
        for (const auto& scenario : target.scenarios) {
            out += "  - nodeId " + std::to_string(scenario.node_id) + " · " + scenario.title + "\n";
        }
        out += "\n";
    }
    return out;
}

std::string build_direct_write_prompt(std::string_view product_name, const std::filesystem::path& project_root,
                                      const DirectWriteRun& run, const docs_store::OutlineDocument& outline,
                                      std::string_view language_code) {
    std::string tree;
    // The whole outline is rendered, not just the targets, so the agent can see where its chapters
    // belong.
    docs_store::render_outline_tree_lines(outline.nodes, std::nullopt, 0, false, 0, {}, tree);
    std::string prompt(kTemplate);
    replace_all(prompt, "{{PROJECT_NAME}}", product_name);
    replace_all(prompt, "{{PROJECT_ROOT}}", project_root.string());
    // The closing braces are part of the name, so this call leaves the DOCUMENT_LANGUAGE_RULES
    // placeholder for the next one.
    replace_all(prompt, "{{DOCUMENT_LANGUAGE}}", agent::document_language_label(language_code));
    replace_all(prompt, "{{DOCUMENT_LANGUAGE_RULES}}", agent::render_language_rules_block(language_code));
    replace_all(prompt, "{{NOTES}}", notes_text(run));
    // Each target section ends in a blank line; trimming the last one leaves the spacing to the
    // template.
    replace_all(prompt, "{{TARGETS}}", trim_end(render_direct_write_targets(run, outline)));
    replace_all(prompt, "{{DIRECTORY_TREE}}", trim_end(tree));
    replace_all(prompt, "{{UI_SOURCE_OF_TRUTH_RULES}}", ui_source_of_truth_rules_block());
    replace_all(prompt, "{{MODULE_CONTENT_RULES}}", agent::module_content_rules_block());
    return prompt;
}

}  // namespace qorva::direct_write
