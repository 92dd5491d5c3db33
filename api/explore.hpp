// The exploration routes built so far: POST "/explore/session/stage/retry".
#pragma once

#include "server/http_types.hpp"
#include "server/route_table.hpp"

namespace qorva {

HttpResponse retry_exploration_stage_route(const AppState& state, HttpRequest& request);

void register_explore_routes(RouteTable& routes);

}  // namespace qorva
