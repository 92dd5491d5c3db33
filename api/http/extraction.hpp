// The requirement extraction routes: "/generation/products/{id}/extractions".
#pragma once

#include "http/route_table.hpp"
#include "http/types.hpp"

namespace qorva {

void register_extraction_routes(RouteTable& routes);

}  // namespace qorva
