// The exploration routes: the live session (start, state, recording,
// automatic exploration, stop, finish, steering, mission, events), its
// screenshots, saved configurations, node gaps and the mobile device list.
#pragma once

#include "http/route_table.hpp"

namespace qorva {

void register_explore_routes(RouteTable& routes);

}  // namespace qorva
