// The observation side of the HTTP bridge: observe, verify and screenshot
// under "/explore/bridge/{session_id}/".
#pragma once

#include "http/route_table.hpp"

namespace qorva {

void register_explore_bridge_capture_routes(RouteTable& routes);

}  // namespace qorva
