// Direct-write routes: POST "/generation/direct-writes/{task_id}/cancel",
// and the guard and tools of the "/direct-write/mcp" endpoint.
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

struct McpEndpointParts;

HttpResponse cancel_direct_write_route(const AppState& state, HttpRequest& request);

void register_direct_write_routes(RouteTable& routes);
void add_direct_write_mcp_endpoint(McpEndpointParts& parts);

}  // namespace qorva
