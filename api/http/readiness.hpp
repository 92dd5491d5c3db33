// Readiness routes: "/settings/readiness" and its install routes.
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

HttpResponse get_readiness_route(const AppState& state, HttpRequest& request);
HttpResponse install_dependency_route(const AppState& state, HttpRequest& request);
HttpResponse install_progress_route(const AppState& state, HttpRequest& request);

void register_readiness_routes(RouteTable& routes);

}  // namespace qorva
