/*
 * Joins the MCP endpoints of three areas into one list, returned by value on each call.
 */
#include "app/mcp_tools.hpp"

#include "api/mcp/direct_write/direct_write_tools.hpp"
#include "api/mcp/exploration/exploration_tools.hpp"
#include "api/mcp/screenshots/screenshot_tools.hpp"

namespace qorva {

std::vector<McpEndpoint> mcp_endpoints() {
    // Exploration gives a whole list, so its endpoints come first.
    auto endpoints = exploration::exploration_mcp_endpoints();
    endpoints.push_back(direct_write::direct_write_mcp_endpoint());
    endpoints.push_back(authoring::authoring_screenshot_mcp_endpoint());
    return endpoints;
}

}  // namespace qorva
