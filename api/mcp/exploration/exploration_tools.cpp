/*
 * Builds the two tool catalogues of the exploration and the endpoints that publish them. Each
 * catalogue entry pairs a name, a description for the agent and an input schema with a handler,
 * and the handler runs against a copy of the application state that the whole catalogue shares.
 * The schemas are only published here; what a tool accepts is settled by the reader its handler
 * calls, so schema and reader have to change together.
 */
#include "api/mcp/exploration/exploration_tools.hpp"

#include <string>

#include "api/mcp/exploration/token_guard.hpp"
#include "api/mcp/exploration/tool_handlers.hpp"
#include "api/mcp/exploration/tool_inputs.hpp"
#include "services/exploration/agent_loop/finish_record.hpp"
#include "services/exploration/bridge/bridge_inputs.hpp"
#include "services/exploration/actions/identifier_edit.hpp"
#include "services/exploration/bridge/intent_verify.hpp"

namespace qorva::exploration {
namespace {

using Handler = Json (*)(const AppState&, const McpToolCall&);

// Binds a plain handler function to the state. The closure holds the shared_ptr by value, so the
// state lives as long as any tool made from it, whatever happens to the caller's reference.
McpTool entry(const std::shared_ptr<const AppState>& state, std::string name, std::string description, Json schema,
              Handler handler) {
    return McpTool{std::move(name), std::move(description), std::move(schema),
                   [state, handler](const McpToolCall& call) { return handler(*state, call); }};
}

// Used by observe and resume, whose handlers never look at the arguments they are sent.
Json empty_schema() { return Json{{"type", "object"}, {"properties", Json::object()}}; }

// The progress tool appears in both catalogues with one handler and one schema; only this wording
// differs, to suit exploring or writing the help document.
const std::string kProgressDescription = "上报当前探索或写作进度，detail 只写单行自然语言。";
const std::string kDocumentProgressDescription = "上报帮助文档写作进度，detail 只写单行自然语言。";

}  // namespace

std::vector<McpTool> build_exploration_tool_router(const AppState& app) {
    // One copy per catalogue, not per tool: the twelve closures below share it through the
    // pointer.
    const auto state = std::make_shared<const AppState>(app);
    // A std::string is needed here, because the descriptions join it to literals with +, which two
    // character pointers do not allow.
    const std::string server = kServerWord;
    std::vector<McpTool> tools;
    tools.push_back(entry(state, "qorva_observe",
                          "观察当前受控页面或移动应用，返回 deviceKind、地址、可见文本、可交互元素、validationErrors、messages 和 formState。",
                          empty_schema(), qorva_observe_handler));
    tools.push_back(entry(state, "qorva_resume",
                          "读取会话恢复摘要：最后完成 sequence、irRevision、场景/步骤、页面签名、uncertain requestId、证据高水位。"
                          "浏览器仍存活时会重新观察当前页面；浏览器已关闭时明确提示需要重新启动探索。",
                          empty_schema(), qorva_resume_handler));
    // The descriptions are instructions the agent works by, such as no screenshot unless asked for
    // and no replay of a repeated requestId. They enforce nothing themselves, so a change of
    // behaviour behind the handler needs the matching change of text.
    tools.push_back(entry(state, "qorva_act",
                          "在当前受控页面或移动应用执行一个动作。" + server +
                              " 负责动作账本、页面稳定等待、反馈和按需证据采集。默认不截图；用 screenshot 参数决定这次动作是否截图："
                              "none（默认）、before、after、both，只在该动作到达需要写进用户指南的画面时才截。assert 只采集观察结果，"
                              "不比较 expected；deliveryStatus 只表示送达和页面状态，assertionStatus 初始恒为 not_evaluated，"
                              "业务成败必须由 Codex 判断。同一个 requestId 只返回持久化结果，不会重放有副作用动作。",
                          bridge_act_input_schema(), qorva_act_handler));
    tools.push_back(entry(state, "qorva_act_batch",
                          "按顺序执行一组互不联动的表单动作（最多 8 个），每个动作仍由 " + server +
                              " 观察、检查反馈；批量动作不自动截图。assert 只采集观察结果，不比较 expected。"
                              "遇到失败、不确定、新验证错误、页面提示或表单结构变化时立即停止。同一个子请求不会重放有副作用动作。",
                          batch_act_bridge_input_schema(), qorva_act_batch_handler));
    tools.push_back(entry(state, "qorva_verify",
                          "由 Codex 更新业务断言：assertionStatus 为 not_evaluated、passed、failed 或 inconclusive，并可同时给出 scenarioDecision。",
                          verify_input_json_schema(), qorva_verify_handler));
    tools.push_back(entry(state, "qorva_screenshot", "补充截取当前受控页面或移动应用截图。移动端忽略 fullPage。",
                          bridge_screenshot_input_schema(), qorva_screenshot_handler));
    // This tool and qorva_finish depend on each other in the agent's work: the finish description
    // demands drafts for the required nodes, and this is the tool that saves them.
    tools.push_back(entry(state, "qorva_write_document",
                          "保存单个目录节点的帮助文档草稿。nodeId 必须在本项目前探索范围内；markdown 只能引用本会话 qorva_screenshot "
                          "返回的 token；被忽略或已移除的节点会被拒绝。父级节点和每个场景节点分别调用。",
                          write_document_tool_input_schema(), qorva_write_document_handler));
    tools.push_back(entry(state, "qorva_finish",
                          "提交并校验单会话探索结果。服务器会检查本次范围内的所有场景是否都有终态、用户场景是否有页面证据、"
                          "所需节点是否有本次草稿，以及 removed 场景是否说明原因。校验失败会返回可修复的错误，请继续工作后重试。",
                          agent_loop_finish_input_schema(), qorva_finish_handler));
    tools.push_back(entry(state, "qorva_progress", kProgressDescription, bridge_progress_input_schema(),
                          qorva_progress_handler));
    tools.push_back(entry(state, "qorva_edit_identifier",
                          "在目标项目源码中同步新增或修改稳定标识。path 必须是项目内相对路径；before 必须是文件中唯一出现的完整起始标签；"
                          "after 只能是 before 增加或修改 data-testid、aria-label、role。" + server +
                              " 会校验、原子写入并做语法检查，失败不会改文件。",
                          identifier_edit_input_schema(), qorva_edit_identifier_handler));
    tools.push_back(entry(state, "qorva_cache",
                          "读写本探索计划内跨功能共享缓存。action=get 读取 key；action=put 写入 key 和任意 JSON value；action=list 只列出 key。"
                          "注册或生成账号成功后立即用 key=account 保存 {email,password,loginUrl,...}；创建可复用项目、订单、商品、客户等对象后"
                          "保存其 ID/URL/关键字段；也可保存 seed 数据或固定输入。不要缓存截图、请求 ID、步骤编号或一次性中间状态。",
                          cache_input_schema(), qorva_cache_handler));
    tools.push_back(entry(state, "qorva_reset", "回到本次探索的初始地址并重放 setup。仅在需要从场景开头重来时使用。",
                          reset_tool_input_schema(), qorva_reset_handler));
    return tools;
}

// An agent connected here can report progress and do nothing else through this server, since no
// page, source or draft tool is entered in its list.
std::vector<McpTool> build_document_tool_router(const AppState& app) {
    const auto state = std::make_shared<const AppState>(app);
    std::vector<McpTool> tools;
    tools.push_back(entry(state, "qorva_progress", kDocumentProgressDescription, bridge_progress_input_schema(),
                          qorva_progress_handler));
    return tools;
}

// Both servers give the same name and version, so a client can tell them apart only by the tools
// they list.
std::shared_ptr<const McpToolServer> exploration_tool_server(const AppState& state) {
    return std::make_shared<McpToolServer>("qorva", "0.1.0", build_exploration_tool_router(state));
}

std::shared_ptr<const McpToolServer> document_tool_server(const AppState& state) {
    return std::make_shared<McpToolServer>("qorva", "0.1.0", build_document_tool_router(state));
}

std::vector<McpEndpoint> exploration_mcp_endpoints() {
    // Each entry is path, guard, server builder. The guard does not look at the path, so the path
    // alone decides which catalogue a caller sees.
    return {{"/explore/mcp", bridge_token_guard, exploration_tool_server},
            {"/explore/mcp/document", bridge_token_guard, document_tool_server}};
}

}  // namespace qorva::exploration
