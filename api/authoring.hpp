// Authoring assistant routes: proposals, drafts, chapter and document chat.
#pragma once

#include "http/route_table.hpp"

namespace qorva {

void register_authoring_routes(RouteTable& routes);

}  // namespace qorva
