/*
 * Gives an agent three MCP tools for one direct-write run: report progress, save a node's
 * Markdown, and finish. For each request the middleware turns the bearer token into a run id and
 * returns it as DirectWriteAccess. The tools take the run from that access value, decode their
 * arguments, and call the service inside run_tool_body. The endpoint record joins path, middleware
 * and tool builder, which depend on each other through the access type.
 */
#include "api/mcp/direct_write/direct_write_tools.hpp"

#include "api/mcp/tool_frame.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "http/mcp/endpoints.hpp"
#include "services/direct_write/agent_reports.hpp"
#include "services/direct_write/service.hpp"
#include "services/exploration/bridge/bridge_access.hpp"

namespace qorva::direct_write {
namespace {

std::string run_of_call(const McpToolCall& call) {
    // The pointer form of any_cast yields null on a type mismatch instead of throwing, so the
    // failure can be reported as an RPC error. The type must be exactly the one the middleware
    // returns.
    const auto* access = std::any_cast<DirectWriteAccess>(&call.access);
    if (access == nullptr) throw McpRpcError(kMcpInternalError, "缺少批量直写上下文");
    return access->run_id;
}

// Accepts null as well as text and defaults to null, matching the arguments that the tools read
// with optional.
Json nullable_text_schema() { return Json{{"type", Json::array({"string", "null"})}, {"default", nullptr}}; }
Json int64_schema() { return Json{{"type", "integer"}, {"format", "int64"}}; }

// The schema only describes the arguments to the agent; the reader in each tool decodes them. A
// change to a member or to the required list must be made in both places.
Json record_schema(const char* title, Json properties, Json required) {
    return Json{{"$schema", "https://json-schema.org/draft/2020-12/schema"},
                {"title", title},
                {"type", "object"},
                {"properties", std::move(properties)},
                {"required", std::move(required)}};
}

}  // namespace

std::any direct_write_auth_middleware(const AppState& state, const HttpRequest& request) {
    // The peer address is checked before the token, so a caller on another machine gets
    // directWrite.localOnly whatever token it sends.
    if (!exploration::is_loopback_peer(request.remote_addr)) throw bad_request("directWrite.localOnly");
    const auto token = bearer_token(request);
    if (!token) throw unauthorized("directWrite.tokenMissing");
    auto run_id = direct_write_service(state).run_for_token(*token);
    // A token that belongs to no run is refused here, so a tool can count on receiving a run id
    // that the service supplied.
    if (!run_id) throw unauthorized("directWrite.tokenInvalid");
    return DirectWriteAccess{std::move(*run_id)};
}

// The tool lambdas capture state by value, because they are called after this function has
// returned and its reference parameter may no longer be valid.
std::shared_ptr<const McpToolServer> build_direct_write_tool_router(const AppState& state) {
    std::vector<McpTool> tools;
    tools.push_back(McpTool{
        "direct_write_progress",
        "上报当前正在直写的首页、模块、功能或场景。开始首页/模块/功能概览时只传 featureId；开始场景时同时传 scenarioTitle。",
        record_schema("ProgressToolInput",
                      Json{{"featureId", int64_schema()},
                           {"scenarioTitle", nullable_text_schema()},
                           {"message", nullable_text_schema()}},
                      Json::array({"featureId"})),
        [state](const McpToolCall& call) {
            // The run comes from the authenticated access and is not an argument, so a call cannot
            // choose another run by naming it.
            const auto run_id = run_of_call(call);
            const auto input = read_tool_arguments(call.arguments, [](const Json& arguments) {
                const RecordReader r(arguments, "ProgressToolInput");
                return ProgressToolInput{r.required<std::int64_t>("featureId"),
                                         r.optional<std::string>("scenarioTitle"), r.optional<std::string>("message")};
            });
            return run_tool_body([&] { return direct_write_progress_tool(state, run_id, input); });
        }});
    // One call saves one body. With featureId 7, nodeId 12 and no scenarioTitle it carries an
    // overview; adding a title makes it the text of that scenario. The title may be left out, but
    // the Markdown may not.
    tools.push_back(McpTool{
        "direct_write_save",
        "保存一个目标节点的完整 Markdown 正文。首页/模块/功能概览和每个场景分别调用一次，不要合并。",
        record_schema("SaveToolInput",
                      Json{{"featureId", int64_schema()},
                           {"nodeId", int64_schema()},
                           {"scenarioTitle", nullable_text_schema()},
                           {"markdown", Json{{"type", "string"}}}},
                      Json::array({"featureId", "nodeId", "markdown"})),
        [state](const McpToolCall& call) {
            const auto run_id = run_of_call(call);
            const auto input = read_tool_arguments(call.arguments, [](const Json& arguments) {
                const RecordReader r(arguments, "SaveToolInput");
                return SaveToolInput{r.required<std::int64_t>("featureId"), r.required<std::int64_t>("nodeId"),
                                     r.optional<std::string>("scenarioTitle"), r.required<std::string>("markdown")};
            });
            return run_tool_body([&] { return direct_write_save_tool(state, run_id, input); });
        }});
    // Finishing needs nothing beyond the run id, so the schema has no properties and
    // call.arguments is never read.
    tools.push_back(McpTool{"direct_write_finish", "所有目标节点都已保存后调用，结束本次批量直写。",
                            Json{{"type", "object"}, {"properties", Json::object()}},
                            [state](const McpToolCall& call) {
                                const auto run_id = run_of_call(call);
                                return run_tool_body([&] { return direct_write_finish_tool(state, run_id); });
                            }});
    // The server is shared as const, so its set of tools stays fixed once it is built.
    return std::make_shared<const McpToolServer>("qorva-direct-write", "1.0.0", std::move(tools));
}

McpEndpoint direct_write_mcp_endpoint() {
    return {"/direct-write/mcp", direct_write_auth_middleware, build_direct_write_tool_router};
}

}  // namespace qorva::direct_write
