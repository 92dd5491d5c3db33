// The screenshot MCP endpoint: its access guard and the nine
// "authoring_browser_" tools, each a thin layer over a session operation.
#pragma once

#include <any>
#include <memory>
#include <string_view>

#include "http/mcp/endpoints.hpp"
#include "core/json.hpp"

namespace qorva {
struct AppState;
struct HttpRequest;
class McpToolServer;
}  // namespace qorva

namespace qorva::authoring {

// Admits loopback peers that present a registered token; returns the
// AuthoringScreenshotAccess for the tools. Throws 400
// "authoring.screenshotLocalOnly", 401 "authoring.screenshotTokenMissing" or
// "authoring.screenshotTokenInvalid".
std::any authoring_screenshot_auth_middleware(const AppState& state, const HttpRequest& request);

// The tool server of one MCP session.
std::shared_ptr<const McpToolServer> authoring_screenshot_tool_router(const AppState& state);

// Fills the endpoint's guard and tool slots.
// "/authoring/screenshot/mcp" behind the screenshot session's token.
McpEndpoint authoring_screenshot_mcp_endpoint();

// The input schema of the named tool (for the tool list); null when unknown.
Json screenshot_tool_schema(std::string_view tool_name);

}  // namespace qorva::authoring
