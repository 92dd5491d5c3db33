// The demo project route: "/demo/projects".
#pragma once

#include "server/http_types.hpp"
#include "server/route_table.hpp"

namespace qorva {

HttpResponse create_demo_project_handler(const AppState& state, HttpRequest& request);

void register_demo_routes(RouteTable& routes);

}  // namespace qorva
