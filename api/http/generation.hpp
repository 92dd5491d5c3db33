// Generation routes: "/generation/ai-plan".
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

HttpResponse create_ai_plan(const AppState& state, HttpRequest& request);

void register_generation_routes(RouteTable& routes);

}  // namespace qorva
