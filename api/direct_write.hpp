// Direct-write routes: POST "/generation/direct-writes/{task_id}/cancel".
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

HttpResponse cancel_direct_write_route(const AppState& state, HttpRequest& request);

void register_direct_write_routes(RouteTable& routes);

}  // namespace qorva
