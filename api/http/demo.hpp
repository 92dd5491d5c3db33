// The demo project route: "/demo/projects".
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

HttpResponse create_demo_project_handler(const AppState& state, HttpRequest& request);

void register_demo_routes(RouteTable& routes);

}  // namespace qorva
