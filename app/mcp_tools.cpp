#include "app/mcp_tools.hpp"

#include "api/mcp/direct_write/direct_write_tools.hpp"
#include "api/mcp/exploration/exploration_tools.hpp"
#include "api/mcp/screenshots/screenshot_tools.hpp"

namespace qorva {

McpEndpointParts mcp_tool_servers() {
    McpEndpointParts parts;
    authoring::add_authoring_screenshot_mcp_parts(parts);
    exploration::add_exploration_mcp_parts(parts);
    direct_write::add_direct_write_mcp_parts(parts);
    return parts;
}

}  // namespace qorva
