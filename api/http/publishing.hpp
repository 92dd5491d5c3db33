// Account-level publishing routes: "/publishing/device",
// "/publishing/capabilities", "/publishing/subdomains",
// "/publishing/certificate" and "/publishing/certificate/renew".
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

// The device handler describes the local client, while the other four may wait for the platform.
// None of them takes a product id, since the answers belong to the account.
// register_publishing_routes decides which of them are gated.
HttpResponse get_publishing_device(const AppState& state, HttpRequest& request);
HttpResponse get_publishing_capabilities(const AppState& state, HttpRequest& request);
HttpResponse list_platform_subdomains(const AppState& state, HttpRequest& request);
HttpResponse get_platform_certificate(const AppState& state, HttpRequest& request);
HttpResponse renew_platform_certificate(const AppState& state, HttpRequest& request);

void register_publishing_routes(RouteTable& routes);

}  // namespace qorva
