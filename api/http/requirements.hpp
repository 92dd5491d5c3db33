// The requirement listing route: "/products/{id}/requirements".
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

HttpResponse list_product_requirements_handler(const AppState& state, HttpRequest& request);

void register_requirements_routes(RouteTable& routes);

}  // namespace qorva
