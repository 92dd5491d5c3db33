// Context sessions: open one on a product's spec scope, read or end it, and
// call its tools.
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

HttpResponse start_context_session_route(const AppState& state, HttpRequest& request);
HttpResponse get_context_session(const AppState& state, HttpRequest& request);
HttpResponse delete_context_session(const AppState& state, HttpRequest& request);
HttpResponse call_context_session_tool(const AppState& state, HttpRequest& request);

void register_context_routes(RouteTable& routes);

}  // namespace qorva
