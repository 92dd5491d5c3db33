// Outline routes: "/generation/products/{id}/outline" and below.
#pragma once

#include "server/route_table.hpp"

namespace qorva {

void register_outline_routes(RouteTable& routes);

}  // namespace qorva
