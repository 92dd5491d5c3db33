// Mounting MCP endpoints on the API and the guard in front of each.
//
// Each endpoint is its own McpService with its own session store; a new
// session's server object is made from the state its request carries. Which
// endpoints the API has, with their guards and tool servers, is the list of
// app/mcp_tools.cpp; each area of api/mcp/ describes its own.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "http/types.hpp"
#include "http/mcp/transport.hpp"

namespace qorva {

class RouteTable;

// Checks the peer and the bearer token of a request to a guarded endpoint.
// Returns the access record handed on to the tools, or throws ApiError
// (400 for a peer off the loopback interface, 401 for a missing or unknown token).
using McpGuard = std::function<std::any(const AppState&, const HttpRequest&)>;

// One endpoint: its path relative to "/api/v1", its guard (an empty guard
// refuses every request) and the server object of each of its sessions (an
// empty factory serves no tools).
struct McpEndpoint {
    std::string path;
    McpGuard guard;
    McpServerFactory tools;
};

// A handler that runs `guard` and then hands the request to `service`.
Handler guarded_mcp_handler(McpGuard guard, std::shared_ptr<McpService> service);

// Registers each endpoint for every method at exactly its path; paths below
// it stay with the API fallback. Endpoints never share sessions, also when
// they share a guard.
void mount_mcp_endpoints(RouteTable& api, const std::vector<McpEndpoint>& endpoints);

}  // namespace qorva
