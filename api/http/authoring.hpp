// Authoring assistant routes: proposals, drafts, chapter and document chat.
#pragma once

#include "http/route_table.hpp"

namespace qorva {

struct McpEndpointParts;

void register_authoring_routes(RouteTable& routes);
// The screenshot endpoint's guard and tool set.
void add_authoring_mcp_parts(McpEndpointParts& parts);

}  // namespace qorva
