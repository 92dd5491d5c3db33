// The prompt and the answer schema of the batch notes analysis.
#include "services/exploration/batch/notes_analysis.hpp"

namespace qorva::exploration {
namespace {

// The names in double braces must match those passed by render_batch_notes_analysis_prompt letter
// for letter, since an unmatched one reaches the agent as plain text. The limits stated here (20
// rules of 500 characters, 50 targets with titles of 200) also stand in the schema below, so
// change both together.
constexpr std::string_view kPromptTemplate = R"PROMPT(你是 Qorva 批量探索的补充信息分析器。用户的补充信息可能是在批量探索开始前填写的，也可能是在批量探索暂停时补充的。本阶段只分析补充信息：不要操作浏览器，不要修改项目，也不要新增或删除目录节点。

## 当前功能
- 节点 ID：{{CURRENT_NODE_ID}}
- 精确标题：{{CURRENT_NODE_TITLE}}

## 本次批量探索清单
按实际执行顺序列出。`*` 表示当前功能；`skipped` 表示已经跳过。
{{BATCH_ITEMS}}

## 当前目录树
每行格式为 `缩进 + 节点 ID + 标题 + (kind)`。标题和 ID 是唯一权威来源。
{{DIRECTORY_TREE}}

## 用户补充信息
{{USER_NOTES}}

## 任务
从用户补充信息中提取两类内容：
1. `rules`：需要传给当前功能以及后续每个功能探索会话的要求；
2. `ignoredTargets`：用户明确要求不要探索、忽略、跳过或排除的目录目标。

### rules
- 只保留可以在后续功能会话中复用的约束，例如：登录账号不存在时先注册测试账号；不要尝试 Google 登录；不要使用真实支付；遇到验证码时记录为限制并继续；每个功能开始前先切换到指定项目。
- 能对应到目录树中某个模块或功能的否定要求，写入 `ignoredTargets`，不要同时写入 `rules`。
- 把每条规则改写为一行简短、明确、可执行的要求；不要包含寒暄、操作过程或一次性的导航。
- 带有“探索时、全程、每个功能、后续、始终、一直、保持”等范围词的约束属于跨功能规则。例如“探索时一直停留在演示项目，录制后切换回来”必须改写为一条写明项目名称的规则。
- 只有限定在“这一次、当前场景、当前页面”的导航或点击才是一次性操作；用户希望保持或恢复的项目、组织、租户约束，即使提到切换，也属于规则。
- 只针对当前场景的一次性指令不是规则。
- 没有持续有效的规则时返回空数组。
- 最多 20 条，每条不超过 500 字符。

### ignoredTargets
- 只有当用户明确表示要忽略、跳过、排除、不要探索、不要生成、无需生成、不必生成某个目标时才填写。
- “不生成某个模块的内容”“不输出某个页面”之类的说法也算忽略；否定词可以在目标之前，也可以在目标之后；只提到目标而没有任何否定的，不算忽略。
- “展示、内容、页面、功能、模块”等泛称，要落到目录树中最接近的明确模块或功能，并给出准确的 `nodeId` 和 `title`。
- 以“忽略：”开头时，它作用于后面列出的全部目标。
- 点名的模块或功能默认使用 `subtree`；点名的场景使用 `node`，不要上卷到它所属的功能；只给出场景标题、没有给出功能或模块时，也要准确忽略这个场景。
- 不要只写“这个功能”或“该模块”。
- 优先使用目录树中的 `nodeId`，并给出与之完全一致的 `title`；用户指的是当前功能时，写出当前功能的准确标题和 ID。
- 无法根据目录树确认具体节点时，不要猜测，直接不写这个目标。
- `scope` 只能是 `subtree`（节点及其全部子孙；用户放弃某个模块或功能时的默认值）或 `node`（只有该节点本身；仅当用户明确只指单个节点时使用）。
- 目录节点和批量清单都是只读输入：不要提议新增、删除、重命名或移动节点，也不要为了实现忽略而重新规划场景。
- 没有需要忽略的目标时返回空数组。
- 最多 50 条，每个标题不超过 200 字符。

## 输出
只输出符合 schema 的 JSON：
```json
{
  "rules": ["规则要求"],
  "ignoredTargets": [
    {"nodeId": 12, "title": "订单管理", "scope": "subtree"}
  ]
}
```
)PROMPT";

// `name` includes the braces, as in "{{USER_NOTES}}". It is a view and must outlive the fill,
// which string literals do; `value` is an owned copy.
struct Placeholder {
    std::string_view name;
    std::string value;
};

// One pass over the template: the values go in verbatim and are never
// searched again, so a title or note that holds a placeholder's text
// cannot pull another value into the prompt.
std::string fill_template(std::string_view text, const std::vector<Placeholder>& placeholders) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const Placeholder* hit = nullptr;
        // The names are compared only where two opening braces stand, and other text is copied
        // straight through.
        if (text.compare(at, 2, "{{") == 0) {
            for (const auto& placeholder : placeholders) {
                // No name is the beginning of another, because each closes with its own braces, so
                // at most one can match and the order of the list does not matter.
                if (text.substr(at).starts_with(placeholder.name)) hit = &placeholder;
            }
        }
        if (hit == nullptr) {
            // Copying goes byte by byte, which leaves multi-byte characters intact. Braces that
            // match no name, such as those in the JSON sample, are kept as they are.
            out += text[at++];
            continue;
        }
        out += hit->value;
        // Moves on by the length of the name, not of the value: `at` is a position in the
        // template, never in the output.
        at += hit->name.size();
    }
    return out;
}

}  // namespace

std::string_view batch_notes_analysis_schema() {
    // Static storage keeps the returned view valid after the call. Every property of a target is
    // required, so an answer without a known id has to send a null `nodeId` and cannot leave the
    // field out.
    static constexpr std::string_view kSchema = R"({
  "type": "object",
  "additionalProperties": false,
  "required": ["rules", "ignoredTargets"],
  "properties": {
    "rules": {
      "type": "array",
      "maxItems": 20,
      "items": {"type": "string", "minLength": 1, "maxLength": 500}
    },
    "ignoredTargets": {
      "type": "array",
      "maxItems": 50,
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["nodeId", "title", "scope"],
        "properties": {
          "nodeId": {"type": ["integer", "null"]},
          "title": {"type": "string", "minLength": 1, "maxLength": 200},
          "scope": {"type": "string", "enum": ["node", "subtree"]}
        }
      }
    }
  }
}
)";
    return kSchema;
}

std::vector<std::string> render_batch_items_list(const std::vector<BatchPromptItem>& items) {
    std::vector<std::string> lines;
    lines.reserve(items.size());
    for (const auto& item : items) {
        // An item that is not current starts with a dash, for example "- 2. · 15 `Login`
        // (pending)". The prompt text explains the star and the "skipped" status to the agent, so
        // a change of this format needs a matching change there.
        lines.push_back(std::string(item.current ? "* " : "- ") + std::to_string(item.position) + ". · " +
                        std::to_string(item.node_id) + " `" + item.title + "` (" + item.status + ")");
    }
    return lines;
}

std::string render_batch_notes_analysis_prompt(const BatchNotesAnalysisInput& input) {
    std::string items;
    for (const auto& line : render_batch_items_list(input.items)) {
        if (!items.empty()) items += '\n';
        items += line;
    }
    // An empty batch list is stated outright, so that the section does not reach the agent blank.
    if (items.empty()) items = "（无）";
    // Title, tree and notes go in exactly as given, neither trimmed nor shortened here.
    const std::string prompt = fill_template(kPromptTemplate, {{"{{CURRENT_NODE_ID}}", std::to_string(input.current_node_id)},
                                                               {"{{CURRENT_NODE_TITLE}}", input.current_node_title},
                                                               {"{{BATCH_ITEMS}}", items},
                                                               {"{{DIRECTORY_TREE}}", input.tree_text},
                                                               {"{{USER_NOTES}}", input.notes}});
    return prompt;
}

}  // namespace qorva::exploration
