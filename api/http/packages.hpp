// The install package routes: "/products/{id}/packages" and
// "/products/{id}/packages/{package_id}".
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

// Reads the body through request.read_body, so its route must be registered with streamed_body.
HttpResponse upload_package_handler(const AppState& state, HttpRequest& request);
HttpResponse list_packages_handler(const AppState& state, HttpRequest& request);
HttpResponse select_package_handler(const AppState& state, HttpRequest& request);
HttpResponse delete_package_handler(const AppState& state, HttpRequest& request);

// The patterns must use "id" and "package_id", the names the handlers look up.
void register_packages_routes(RouteTable& routes);

}  // namespace qorva
