// The JSON API nested under "/api/v1": every area registers its routes here.
#pragma once

#include "http/route_table.hpp"

namespace qorva {

// The API route table with the routes of every area that exists.
RouteTable api_router();

}  // namespace qorva
