// The product website routes: "/products/{id}/website", its "assets" and its
// "assistant".
#pragma once

#include "http/route_table.hpp"
#include "http/types.hpp"

namespace qorva {

HttpResponse get_website_handler(const AppState& state, HttpRequest& request);
HttpResponse save_website_handler(const AppState& state, HttpRequest& request);
HttpResponse upload_website_asset(const AppState& state, HttpRequest& request);
HttpResponse website_assistant_handler(const AppState& state, HttpRequest& request);
HttpResponse render_website_draft_handler(const AppState& state, HttpRequest& request);

void register_website_routes(RouteTable& routes);

}  // namespace qorva
