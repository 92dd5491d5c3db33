// Chapter routes under "/generation": chapters of a product and of a node,
// their generation, saving, copying, images, sessions and batches.
#pragma once

#include "http/route_table.hpp"

namespace qorva {

void register_chapters_routes(RouteTable& routes);

}  // namespace qorva
