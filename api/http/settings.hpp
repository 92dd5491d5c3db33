// Settings routes: "/settings/model/test" and "/settings/app".
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

// Both app settings handlers answer with the same record, so a client can replace its copy with
// the result of an update.
HttpResponse test_model_connection_route(const AppState& state, HttpRequest& request);
HttpResponse get_app_settings(const AppState& state, HttpRequest& request);
HttpResponse update_app_settings(const AppState& state, HttpRequest& request);

void register_settings_routes(RouteTable& routes);

}  // namespace qorva
