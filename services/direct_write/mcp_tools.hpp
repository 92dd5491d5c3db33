// The direct-write MCP endpoint: the access guard in front of it and the
// three tools through which the agent reports progress, saves each node's
// chapter and finishes its run.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/types.hpp"
#include "core/json.hpp"
#include "http/mcp/transport.hpp"

namespace qorva {
struct AppState;
struct McpEndpointParts;
}  // namespace qorva

namespace qorva::direct_write {

// What the guard hands to the tools: the run the presented token belongs to.
struct DirectWriteAccess {
    std::string run_id;
};

struct ProgressToolInput {
    std::int64_t feature_id = 0;
    std::optional<std::string> scenario_title;
    std::optional<std::string> message;
};

struct SaveToolInput {
    std::int64_t feature_id = 0;
    std::int64_t node_id = 0;
    std::optional<std::string> scenario_title;
    std::string markdown;
};

// Saved bodies above this many bytes (after trimming) are refused.
inline constexpr std::size_t kMaxSavedMarkdownBytes = 1'000'000;

// Loopback peers with a live run token only: 400 "directWrite.localOnly",
// 401 "directWrite.tokenMissing" or "directWrite.tokenInvalid". Throws ApiError.
std::any direct_write_auth_middleware(const AppState& state, const HttpRequest& request);

// Each returns the tool's JSON value or throws ApiError.
Json direct_write_progress_tool(const AppState& state, const std::string& run_id, const ProgressToolInput& input);
Json direct_write_save_tool(const AppState& state, const std::string& run_id, const SaveToolInput& input);
Json direct_write_finish_tool(const AppState& state, const std::string& run_id);

// The tool server of one MCP session.
std::shared_ptr<const McpToolServer> build_direct_write_tool_router(const AppState& state);

// Fills the endpoint's guard and tool slots.
void add_direct_write_mcp_parts(McpEndpointParts& parts);

}  // namespace qorva::direct_write
