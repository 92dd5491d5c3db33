// The tool servers of the MCP endpoints, with the guard in front of each:
// the list start-up mounts beside the routes.
#pragma once

#include "http/mcp/endpoints.hpp"

namespace qorva {

McpEndpointParts mcp_tool_servers();

}  // namespace qorva
