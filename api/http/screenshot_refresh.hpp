// The screenshot refresh routes under "/api/v1".
#pragma once

#include "http/route_table.hpp"

namespace qorva {

void register_screenshot_refresh_routes(RouteTable& routes);

}  // namespace qorva
