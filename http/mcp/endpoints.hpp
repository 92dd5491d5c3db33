// The four MCP endpoints of the API and the guards in front of them.
//
// Each endpoint is its own McpService with its own session store; a new
// session's server object is made from the state its request carries. The tool
// sets and their guards are the tool servers of api/mcp/; start-up fills the
// slots of McpEndpointParts with them.
#pragma once

#include <any>
#include <functional>
#include <memory>

#include "core/app_state.hpp"
#include "http/types.hpp"
#include "http/mcp/transport.hpp"

namespace qorva {

class RouteTable;

// Checks the peer and the bearer token of a request to a guarded endpoint.
// Returns the access record handed on to the tools, or throws ApiError
// (400 for a peer off the loopback interface, 401 for a missing or unknown token).
using McpGuard = std::function<std::any(const AppState&, const HttpRequest&)>;

struct McpEndpointParts {
    // Guards: one for both exploration endpoints, one each for the others.
    // An empty guard refuses every request.
    McpGuard bridge_token_guard;
    McpGuard direct_write_auth_middleware;
    McpGuard authoring_screenshot_auth_middleware;
    // Server objects per session; an empty factory serves no tools.
    McpServerFactory exploration_tools;
    McpServerFactory document_tools;
    McpServerFactory direct_write_tools;
    McpServerFactory authoring_screenshot_tools;
};

std::shared_ptr<McpService> build_explore_mcp_service(McpServerFactory tools);
std::shared_ptr<McpService> build_explore_document_mcp_service(McpServerFactory tools);
std::shared_ptr<McpService> build_direct_write_mcp_service(McpServerFactory tools);
std::shared_ptr<McpService> build_authoring_screenshot_mcp_service(McpServerFactory tools);

// A handler that runs `guard` and then hands the request to `service`.
Handler guarded_mcp_handler(McpGuard guard, std::shared_ptr<McpService> service);

// Registers "/explore/mcp", "/explore/mcp/document", "/direct-write/mcp" and
// "/authoring/screenshot/mcp" (relative to "/api/v1") for every method at
// exactly those paths; paths below them stay with the API fallback.
void mount_mcp_endpoints(RouteTable& api, const McpEndpointParts& parts = {});

}  // namespace qorva
