// The two exploration MCP endpoints' tool sets and the slots they fill: the
// twelve tools of "/explore/mcp", the progress tool alone on
// "/explore/mcp/document", and the token guard in front of both.
#pragma once

#include <memory>
#include <vector>

#include "http/mcp/endpoints.hpp"
#include "http/mcp/transport.hpp"

namespace qorva::exploration {

// The server word inside the act, batch and identifier-edit descriptions.
inline constexpr const char* kServerWord = "Qorva";

// The entries in catalogue order; each new MCP session gets its own copy of `state`.
std::vector<McpTool> build_exploration_tool_router(const AppState& state);
std::vector<McpTool> build_document_tool_router(const AppState& state);

std::shared_ptr<const McpToolServer> exploration_tool_server(const AppState& state);
std::shared_ptr<const McpToolServer> document_tool_server(const AppState& state);

// The exploration's two endpoints, "/explore/mcp" and "/explore/mcp/document",
// behind one guard: the run's bridge token.
std::vector<McpEndpoint> exploration_mcp_endpoints();

}  // namespace qorva::exploration
