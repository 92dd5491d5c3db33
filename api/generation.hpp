// Generation routes: "/generation/ai-plan".
#pragma once

#include "server/http_types.hpp"
#include "server/route_table.hpp"

namespace qorva {

// Has the signature that RouteTable handlers share, so registration can pass it by name.
HttpResponse create_ai_plan(const AppState& state, HttpRequest& request);

void register_generation_routes(RouteTable& routes);

}  // namespace qorva
