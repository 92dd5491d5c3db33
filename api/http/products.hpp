// The product routes: "/products", "/products/page", "/products/{id}" and
// its name, profile, publishing, credential, related-info and
// language-alternate-url routes.
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

// The product handlers share one signature, so a route table can store any of them and call it
// without knowing which operation it performs. Application state comes in by const reference,
// while the request is mutable because a handler may consume parts of it. Handlers return the
// finished response by value and keep nothing between calls in these declarations.
// register_products_routes ties them to their paths, so a new handler needs both a declaration
// here and an entry there.
HttpResponse list_all_products_handler(const AppState& state, HttpRequest& request);
HttpResponse list_products_handler(const AppState& state, HttpRequest& request);
HttpResponse create_product_handler(const AppState& state, HttpRequest& request);
HttpResponse get_product(const AppState& state, HttpRequest& request);
HttpResponse update_product_handler(const AppState& state, HttpRequest& request);
HttpResponse delete_product_handler(const AppState& state, HttpRequest& request);
HttpResponse update_product_name_handler(const AppState& state, HttpRequest& request);
HttpResponse update_product_profile_handler(const AppState& state, HttpRequest& request);
HttpResponse update_publishing_site_handler(const AppState& state, HttpRequest& request);
HttpResponse update_publishing_preferences_handler(const AppState& state, HttpRequest& request);
HttpResponse get_language_alternate_url(const AppState& state, HttpRequest& request);
HttpResponse get_product_credential_handler(const AppState& state, HttpRequest& request);
HttpResponse save_product_credential_handler(const AppState& state, HttpRequest& request);
HttpResponse get_related_info_handler(const AppState& state, HttpRequest& request);
HttpResponse save_related_info_handler(const AppState& state, HttpRequest& request);

void register_products_routes(RouteTable& routes);

}  // namespace qorva
