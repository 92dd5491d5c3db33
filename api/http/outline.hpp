// Outline routes: "/generation/products/{id}/outline" and below.
#pragma once

#include "http/route_table.hpp"

namespace qorva {

void register_outline_routes(RouteTable& routes);

}  // namespace qorva
