// The MCP endpoints of the API, each with its guard and tool server: the
// list start-up mounts beside the routes.
#pragma once

#include <vector>

#include "http/mcp/endpoints.hpp"

namespace qorva {

std::vector<McpEndpoint> mcp_endpoints();

}  // namespace qorva
