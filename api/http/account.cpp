/*
 * Puts sign-in, account status and platform user administration behind HTTP routes. Handlers
 * decode the body or header they need, hand it to the cloud services and turn the result into
 * JSON. The two admin handlers also run their platform call inside with_platform_errors.
 * Registration shares one platform gate among the routes that wait for the platform.
 */
#include "api/http/account.hpp"

#include "api/http/lanes.hpp"
#include "http/json_body.hpp"
#include "services/cloud/account.hpp"
#include "services/cloud/client/operations.hpp"
#include "services/cloud/views/platform_error.hpp"

namespace qorva {
namespace {

}  // namespace

HttpResponse request_email_code_route(const AppState& state, HttpRequest& request) {
    return json_response(request_email_code(state, decode_json_body(request, EmailCodeInput::read)).to_json());
}

HttpResponse login_route(const AppState& state, HttpRequest& request) {
    // The reply to a login belongs to one user, so no-store forbids browsers and proxies to keep a
    // copy.
    return json_response(login_with_email_code(state, decode_json_body(request, LoginInput::read)).to_json())
        .set_header("Cache-Control", "no-store");
}

HttpResponse account_status_route(const AppState& state, HttpRequest& request) {
    return json_response(get_account_status(state, request.header("authorization")).to_json());
}

HttpResponse logout_route(const AppState& state, HttpRequest&) {
    logout_account(state);
    return HttpResponse::empty(204);
}

HttpResponse proxy_admin_users(const AppState& state, HttpRequest&) {
    const auto users = with_platform_errors([&] { return fetch_admin_users(platform_of(state)); });
    // Starting from an array makes an empty user list answer [] and not null.
    Json views = Json::array();
    for (const auto& user : users) views.push_back(user.to_json());
    return json_response(views);
}

HttpResponse proxy_admin_user_update(const AppState& state, HttpRequest& request) {
    const std::string& id = path_param(request, "id");
    // The body is decoded before the platform is called, so a malformed update changes nothing
    // there.
    const auto input = decode_json_body(request, UpdateUserInput::read);
    const auto user = with_platform_errors([&] { return update_admin_user(platform_of(state), id, input.status); });
    return json_response(user.to_json());
}

void register_account_routes(RouteTable& routes) {
    // Each of these waits for the platform, which may accept and never answer.
    const auto platform = platform_gate();
    // The same gate value goes to all five gated routes, so they wait under one common gate.
    routes.post("/account/email-code", request_email_code_route, {.gate = platform});
    routes.post("/account/login", login_route, {.gate = platform});
    routes.get("/account/status", account_status_route, {.gate = platform});
    // Signing out ends locally whatever the platform does; its call is bounded.
    routes.post("/account/logout", logout_route);
    routes.get("/admin/users", proxy_admin_users, {.gate = platform});
    routes.patch("/admin/users/{id}", proxy_admin_user_update, {.gate = platform});
}

}  // namespace qorva
