// The direct-write MCP endpoint: the access guard in front of it and the
// three tools through which the agent reports progress, saves each node's
// chapter and finishes its run.
#pragma once

#include <any>
#include <memory>
#include <string>

#include "http/mcp/endpoints.hpp"
#include "http/mcp/transport.hpp"
#include "http/types.hpp"

namespace qorva {
struct AppState;
}  // namespace qorva

namespace qorva::direct_write {

// What the guard hands to the tools: the run the presented token belongs to.
struct DirectWriteAccess {
    std::string run_id;
};

// Loopback peers with a live run token only: 400 "directWrite.localOnly",
// 401 "directWrite.tokenMissing" or "directWrite.tokenInvalid". Throws ApiError.
std::any direct_write_auth_middleware(const AppState& state, const HttpRequest& request);

// The tool server of one MCP session.
std::shared_ptr<const McpToolServer> build_direct_write_tool_router(const AppState& state);

// Fills the endpoint's guard and tool slots.
// "/direct-write/mcp" behind the run-token guard.
McpEndpoint direct_write_mcp_endpoint();

}  // namespace qorva::direct_write
