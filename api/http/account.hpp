// Account routes: "/account/email-code", "/account/login", "/account/status",
// "/account/logout", and the platform user administration "/admin/users"
// and "/admin/users/{id}".
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

HttpResponse request_email_code_route(const AppState& state, HttpRequest& request);
HttpResponse login_route(const AppState& state, HttpRequest& request);
HttpResponse account_status_route(const AppState& state, HttpRequest& request);
HttpResponse logout_route(const AppState& state, HttpRequest& request);
HttpResponse proxy_admin_users(const AppState& state, HttpRequest& request);
HttpResponse proxy_admin_user_update(const AppState& state, HttpRequest& request);

void register_account_routes(RouteTable& routes);

}  // namespace qorva
